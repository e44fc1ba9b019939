// The filter dialog, the summaries and the FAT copy-choice dialog.
#include "common/records.h"
#include "common/raw_reader.h"
#include "fat/fat_volume.h"
#include "scan/categorization.h"
#include "scan/filter.h"
#include "ui/dialogs.h"
#include "ui/filter_dialog.h"
#include "ui/summaries.h"
#include "ui/user_choice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>

using namespace rtv;
using namespace rtv::ui;

// Each step runs the dialog through the modal hook: showFor opens it, the hook reads and sets the
// controls, and the test then checks the global FilterState. Clearing the filter first makes the
// hook's fresh-state checks hold.
TEST(FilterDialog, SetStoresEveryControlAndClearEmptiesThem) {
    clearFilter();
    FilterDialog d;
    int changed = 0;
    // Counts filterChanged: Set adds one, Cancel adds none, Clear adds one more, hence 1, 1, then
    // 2.
    QObject::connect(&d, &FilterDialog::filterChanged, [&] { ++changed; });
    setModalHook([](QDialog& dlg) {
        auto& f = static_cast<FilterDialog&>(dlg);
        // A fresh filter shows empty controls and today's date.
        EXPECT_FALSE(f.NameHTMLCheckBox->isChecked());
        // With the name box unticked, its edit is disabled.
        EXPECT_FALSE(f.NameAdvEdit->isEnabled());
        EXPECT_EQ(f.FromDateDBAdvSpinEdit->date(), QDate::currentDate());
        f.NameHTMLCheckBox->setChecked(true);
        f.NameAdvEdit->setText("doc");
        f.DateHTMLCheckBox->setChecked(true);
        f.DateALComboBox->setCurrentIndex(1);
        f.FromDateDBAdvSpinEdit->setDate(QDate(2020, 5, 1));
        f.ToDateDBAdvSpinEdit->setDate(QDate(2020, 5, 3));
        f.SizeHTMLCheckBox->setChecked(true);
        f.SizeALComboBox->setCurrentIndex(1);
        f.SizeDBAdvSpinEdit->setValue(300);
        f.OverwrittenHTMLCheckBox->setChecked(true);
        f.tbSetClick();
        // The hook hands back the result that tbSetClick left, as the dialog's own run would.
        return f.result();
    });
    d.showFor(nullptr);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(FilterState.FilterName);
    EXPECT_EQ(FilterState.FilterNameText, "doc");
    EXPECT_TRUE(FilterState.FilterDate);
    EXPECT_EQ(FilterState.FilterDateKind, 1);
    EXPECT_EQ(FilterState.FilterDateFrom, dayNumber(QDate(2020, 5, 1)));
    // 1 May to 3 May 2020 is two days apart, so To is From + 2 in day numbers.
    EXPECT_EQ(FilterState.FilterDateTo, FilterState.FilterDateFrom + 2);
    EXPECT_EQ(dateOfDayNumber(FilterState.FilterDateFrom), QDate(2020, 5, 1));
    EXPECT_TRUE(FilterState.FilterSize);
    EXPECT_EQ(FilterState.FilterSizeKind, 1);
    // The size field is in KiB: 300 becomes 307200 bytes.
    EXPECT_EQ(FilterState.FilterSizeBytes, 300 * 1024);
    EXPECT_TRUE(FilterState.HideOverwritten);
    // HideTemporary was never ticked, so it stays off.
    EXPECT_FALSE(FilterState.HideTemporary);
    EXPECT_TRUE(FilterIsOn());

    // Opening again loads the state; Cancel keeps it; Clear empties it.
    setModalHook([](QDialog& dlg) {
        auto& f = static_cast<FilterDialog&>(dlg);
        EXPECT_EQ(f.NameAdvEdit->text(), "doc");
        EXPECT_EQ(f.ToDateDBAdvSpinEdit->date(), QDate(2020, 5, 3));
        EXPECT_EQ(f.SizeDBAdvSpinEdit->value(), 300);
        f.NameAdvEdit->setText("changed");
        // Rejecting drops the edit to "changed", so FilterNameText stays "doc" and no change is
        // signalled.
        f.reject();
        return f.result();
    });
    d.showFor(nullptr);
    EXPECT_EQ(FilterState.FilterNameText, "doc");
    EXPECT_EQ(changed, 1);
    setModalHook([](QDialog& dlg) {
        static_cast<FilterDialog&>(dlg).tbClearClick();
        return dlg.result();
    });
    d.showFor(nullptr);
    EXPECT_FALSE(FilterIsOn());
    EXPECT_EQ(changed, 2);
    // Reset so later tests' dialogs are not answered by this lambda.
    setModalHook(nullptr);
}

TEST(FilterDialog, EarlyDatesTurnRedButDoNotBlock) {
    // 1 January 1980 is the boundary: the day before looks wrong, that day does not.
    EXPECT_TRUE(FilterDialog::dateLooksWrong(QDate(1979, 12, 31)));
    EXPECT_FALSE(FilterDialog::dateLooksWrong(QDate(1980, 1, 1)));
    FilterDialog d;
    // Setting the date alone restyles the field; a later date clears the red again.
    d.FromDateDBAdvSpinEdit->setDate(QDate(1975, 1, 1));
    EXPECT_TRUE(d.FromDateDBAdvSpinEdit->styleSheet().contains("red"));
    d.FromDateDBAdvSpinEdit->setDate(QDate(1999, 1, 1));
    EXPECT_FALSE(d.FromDateDBAdvSpinEdit->styleSheet().contains("red"));
}

TEST(Summaries, CountsAndWording) {
    // 10 files, 4 of them still present: 3 in a photo category, 2 in a
    // document category. The program's own tables come back afterwards for
    // the other tests.
    const auto savedCategories = CategoryList;
    // Files 0, 3, 6 and 9 have i % 3 == 0, so 4 are present and 6 deleted.
    ClearResults();
    for (int i = 0; i < 10; ++i) {
        FileInfo* f = AddFoundFile();
        f->FileName = "f" + std::to_string(i);
        f->Exists = i % 3 == 0;
        ++FoundCount;
    }
    CategoryList.clear();
    // Misc is Total minus Photos minus Documents, 10 - 3 - 2 = 5; the Music count of 4 does not
    // enter it.
    CategoryList.push_back({"Digital Photos", {3, {}}});
    CategoryList.push_back({"Office Documents", {2, {}}});
    CategoryList.push_back({"Music", {4, {}}});
    ScanSummaryCounts c = scanSummaryCounts();
    EXPECT_EQ(c.Total, 10);
    EXPECT_EQ(c.Deleted, 6);
    EXPECT_EQ(c.Photos, 3);
    EXPECT_EQ(c.Documents, 2);
    EXPECT_EQ(c.Misc, 5);
    EXPECT_EQ(scanSummaryText(c), "Successfully found <b>10</b> files. <b>3</b> are PHOTO related files.<br><b>2</b> "
                                  "are DOCUMENT related files. <b>5</b> are miscellaneous files.<br><b>4</b> are still present "
                                  "on the drive, not deleted.");

    QStringList shown;
    setModalHook([&](QDialog& d) {
        // Collects each summary's text, one entry per ShowScanSummary call.
        shown << static_cast<SummaryWindow&>(d).allText();
        return int(QDialog::Accepted);
    });
    ShowScanSummary(nullptr);
    ClearResults();
    FileInfo* one = AddFoundFile();
    one->FileName = "x";
    ++FoundCount;
    ShowScanSummary(nullptr);
    setModalHook(nullptr);
    ASSERT_EQ(shown.size(), 2);
    // The headline counts the deleted files only.
    EXPECT_TRUE(shown[0].contains("We have found\n6\n")) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(">deleted files<"));
    // A single found file takes the singular wording.
    EXPECT_TRUE(shown[1].contains(">deleted file<"));
    EXPECT_FALSE(shown[1].contains(">deleted files<"));
    ClearResults();
    // Restores the categories replaced above.
    CategoryList = savedCategories;
}

TEST(UserChoice, AskedFromTheWorkerAnsweredOnTheMainThread) {
    struct Case {
        const char* what;
        bool pickPrimary, untickDontAsk, closeBySystemMenu;
        bool wantSecondary, wantDontAsk;
    } cases[] = {
        {"defaults", false, false, false, true, true},
        {"primary, ask again", true, true, false, false, false},
        {"closed by the system menu", true, false, true, false, false},
    };
    QWidget owner;
    // Routes ChooseFatValue's question to `owner`; setFatCopyQuestion(nullptr) at the end removes
    // it.
    installFatCopyQuestion(&owner);
    for (const Case& c : cases) {
        QString info;
        bool onMainThread = false;
        setModalHook([&](QDialog& d) {
            auto& u = static_cast<TfmUserChoice&>(d);
            onMainThread = QThread::currentThread() == qApp->thread();
            info = u.InfoHTMLabel->text();
            // Both cases that press Set start from these defaults: the "defaults" case changes
            // nothing and so gets the secondary copy with Don't ask kept.
            EXPECT_TRUE(u.hrbSecondary->isChecked());
            EXPECT_TRUE(u.hcbDontAsk->isChecked());
            if (c.pickPrimary) u.hrbPrimary->setChecked(true);
            if (c.untickDontAsk) u.hcbDontAsk->setChecked(false);
            // Closing without Set keeps the primary value and leaves FatCopyDecided false, even
            // though Don't ask is still ticked.
            if (c.closeBySystemMenu) return int(QDialog::Rejected);
            u.tbSet->click();
            return u.result();
        });
        // The engine asks from its worker while the main thread keeps
        // handling events, as during a scan.
        RawReader.FatCopyDecided = false;
        // 7 matches neither expected value (0 or 0x123), so a result that is never written shows
        // up.
        uint32_t value = 7;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            // FAT1 holds 0x123 and FAT2 holds 0. The label shows each as 8 hex digits, and the
            // call returns 0 when the secondary copy is chosen.
            value = ChooseFatValue(0x123, 0);
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        worker.join();
        EXPECT_TRUE(onMainThread) << c.what;
        EXPECT_EQ(info, "Additional info: FAT1 value = 00000123 , FAT2 value = 00000000") << c.what;
        EXPECT_EQ(value, c.wantSecondary ? 0u : 0x123u) << c.what;
        EXPECT_EQ(RawReader.UseSecondaryFat, c.wantSecondary) << c.what;
        EXPECT_EQ(RawReader.FatCopyDecided, c.wantDontAsk) << c.what;
    }
    setModalHook(nullptr);
    setFatCopyQuestion(nullptr);
}
