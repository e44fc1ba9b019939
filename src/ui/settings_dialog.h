// The settings dialog: three pages (General, DeepScan, SmartScan) over the
// program settings, the rule that only one of DeepScan and SmartScan is on,
// the SmartScan format boxes with their "All ..." and category boxes, and
// the choice of an empty NTFS volume as the encrypted-file workspace.
#pragma once

#include "common/drive_info.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QTabWidget;
class QWidget;

namespace rtv::ui {

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr);

    // Reads the settings again and sets every control from them; shows the
    // first page.
    void loadControls();
    // "OK": every control into the settings, saved, dialog closed.
    void tbSetClick();
    // "Cancel": closes, nothing stored.
    void cancelClick();

    // The scan the current choices lead to: "Using: SmartScan" and so on.
    QString scanModeText() const;
    // The text of the balloon shown last (line breaks as '\n'); empty when
    // none shows.
    QString balloonText() const { return m_balloon; }
    // The admin "Test ..." link: raises a test error for the crash reporter.
    // Whoever owns crash reporting points this at it; without it the text
    // goes to the status list as an error.
    std::function<void(const QString& text)> onTestBugReport;

    // Controls, named as the dialog knows them (also their object names).
    QTabWidget* pcSettings;
    QCheckBox* UpdateHTMLCheckBox;
    QComboBox* UpdatePeriod;
    QCheckBox* LogHTMLCheckBox;
    QCheckBox* DisablePopupHTMLCheckBox;
    QCheckBox* WizardHTMLCheckBox;
    QCheckBox* KeepFolderHTMLCheckBox;
    QCheckBox* TimeStampHTMLCheckBox;
    QCheckBox* OptimizeFatHTMLCheckBox;
    QCheckBox* CheckFileTypeHTMLCheckBox;
    QCheckBox* DetectZeroSizedFilesHTMLCheckBox;
    QCheckBox* EnableEfsHTMLCheckBox;
    QLabel* lWorkspaceDrive;
    QComboBox* cbDrive;
    QLabel* ltest;
    QCheckBox* DeepScanHTMLCheckBox;
    QGroupBox* gbTuning;
    QSlider* tbTune;
    QLabel* lQuality;
    QLabel* lSpeed;
    QCheckBox* RAWscanHTMLCheckBox;
    QCheckBox* DetectExistingHTMLCheckBox;
    QCheckBox* ContentHTMLCheckBox;
    QCheckBox* chkSmartDetectExisting;
    QScrollArea* scContentTree;
    QLabel* lScanMode;
    QPushButton* tbSet;
    QPushButton* tbCancel;
    // The format boxes, chkAll and the category boxes.
    QCheckBox* chkAll;
    QCheckBox* formatBox(int format) const; // by format number; nullptr for none
    QCheckBox* categoryBox(int group) const; // 0 images, 1 Office, 2 OpenOffice, 3 archives, 4 PDF,
                                             // 5 video, 6 audio, 7 RAW photos
    QCheckBox* allBox(int group) const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    struct FormatGroup {
        QCheckBox* category = nullptr;
        QCheckBox* all = nullptr;
        QList<QCheckBox*> items;
    };
    void buildGeneralPage(QWidget* page);
    void buildDeepScanPage(QWidget* page);
    void buildSmartScanPage(QWidget* page);
    void applyTexts();
    void smartScanRule();
    void deepScanRule();
    void efsRule();
    void updateScanMode();
    void itemClicked(int group);
    void allClicked(int group);
    void categoryClicked(int group);
    void chkAllClicked();
    void syncChkAll();
    void showBalloon(QCheckBox* box);
    void hideBalloon();
    void moveModeBar(int page);

    QList<FormatGroup> m_groups; // images, Office, OpenOffice, archives, PDF
    std::array<QCheckBox*, 64> m_formats = {}; // by format number, the bit in SmartScanMask
    QWidget* m_modeBar = nullptr;
    QCheckBox* m_balloonFor = nullptr;
    QString m_balloon;
};

// The mounted NTFS volumes that can serve as the encrypted-file workspace:
// those whose root folder holds no file with data (folders do not count).
// Named by their mount point, or by letter and colon where they have one;
// sorted.
QStringList efsWorkspaceCandidates(const TDriveInfoArray& drives);

// The scan a set of switches leads to: "Using: SmartScan", "Using: DefaultScan",
// "Using: RawScan" or "Using: DeepScan".
QString scanModeText(bool smartScan, bool deepScan, bool rawScan);

} // namespace rtv::ui
