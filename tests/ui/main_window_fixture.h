// The main window's test fixture: an empty drive list without the machine's
// own disks, settings in the test folder, and every modal dialog answered
// by the test.
#pragma once

#include "common/drive_discovery.h"
#include "common/drive_info.h"
#include "common/records.h"
#include "config/settings.h"
#include "net/crash_report.h"
#include "scan/engine_state.h"
#include "scan/filter.h"
#include "scan/result_list.h"
#include "scan/scan_control.h"
#include "common/status.h"
#include "ui/dialogs.h"
#include "ui/file_list_model.h"
#include "ui/filter_dialog.h"
#include "ui/main_window.h"
#include "ui/scan_wizard.h"
#include "ui/settings_dialog.h"
#include "ui/summaries.h"
#include "ui_support.h"
#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBox>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace rtv;
using namespace rtv::ui;

namespace uitest {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        ShuttingDown = false; // a window closed by an earlier test ended its "session"
        DriveSources.System = false; // the machine's own disks stay out of the tests
        DriveImages.clear();
        resetEngineState();
        Settings = TProgramSettings{};
        ShuttingDown = false; // each test starts the program anew
        m_out = m_tmp.path() + "/out";
        QDir().mkpath(m_out);
        Settings.DestinationPath = m_out.toStdString();
        Settings.DisableExitPopup = true;
        Settings.NetworkAsked = true; // a user who has been through the first start
        SaveSettings();
        setModalHook([this](QDialog& d) { return answer(d); });
    }
    void TearDown() override { setModalHook(nullptr); }

    int answer(QDialog& d) {
        if (auto* box = qobject_cast<QMessageBox*>(&d)) {
            m_boxes << box->text();
            return m_boxAnswer;
        }
        if (auto* filter = qobject_cast<FilterDialog*>(&d)) {
            if (m_filterAction) m_filterAction(*filter);
            return filter->result();
        }
        if (auto* wizard = qobject_cast<ScanWizard*>(&d)) {
            if (m_wizardAction) m_wizardAction(*wizard);
            return wizard->result();
        }
        if (auto* summary = qobject_cast<SummaryWindow*>(&d)) {
            m_summaries << summary->allText();
            m_settingsAtSummary = Settings;
            if (!m_shots.isEmpty()) {
                summary->show();
                QTest::qWait(30);
                summary->grab().save(m_shots + QString("/summary_%1.png").arg(m_summaries.size()));
            }
            return QDialog::Accepted;
        }
        m_others << d.windowTitle();
        return m_otherAnswer;
    }

    QString statusText(const MainWindow& w) const {
        QStringList lines;
        for (int i = 0; i < w.statusList()->count(); ++i) lines << w.statusList()->item(i)->text();
        return lines.join('\n');
    }

    QStringList listedNames(const MainWindow& w) const {
        QStringList names;
        for (int r = 0; r < w.fileModel()->rowCount(); ++r) names << w.fileModel()->index(r, 0).data().toString();
        names.sort();
        return names;
    }

    QString unpackUiImage() { return uitest::unpack(uitest::fixturePath("ui/ui-deleted.img.zst"), m_tmp.path()); }

    // Shows `w`, adds the test image and scans it, as most window tests
    // begin; call it under ASSERT_NO_FATAL_FAILURE.
    void showAndScan(MainWindow& w) {
        const QString image = unpackUiImage();
        ASSERT_FALSE(image.isEmpty());
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        ASSERT_TRUE(w.addImage(image));
        w.startScan();
    }

    QTemporaryDir m_tmp;
    QString m_out;
    QString m_shots; // when set, summaries are photographed too
    QStringList m_boxes, m_summaries, m_others;
    int m_boxAnswer = QMessageBox::Yes;
    int m_otherAnswer = QDialog::Rejected;
    std::function<void(FilterDialog&)> m_filterAction;
    std::function<void(ScanWizard&)> m_wizardAction;
    TProgramSettings m_settingsAtSummary;
};

inline QTreeWidgetItem* childNamed(QTreeWidgetItem* parent, const QString& prefix) {
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0).startsWith(prefix)) return parent->child(i);
    return nullptr;
}

} // namespace uitest
