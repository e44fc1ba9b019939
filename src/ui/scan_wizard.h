// The scan wizard: a few questions (what happened, how the drive was
// formatted, which files matter, speed or depth, which drives), a
// recommended scan with a second choice, and on Finish the chosen scan turned
// into settings for the one scan the main window then starts.
#pragma once

#include "config/settings.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;

namespace rtv::ui {

// The scans the wizard recommends, as the choice labels carry them.
enum ScanKind : int { ScanNone = -1, ScanDefault = 0, ScanDeep = 1, ScanRaw = 2, ScanSmart = 3 };

enum class WizardData { Pictures, Office, OpenOffice, OtherDocuments, Archives, Video, Audio, RawPhotos, All };
enum class WizardReason { Deleted, Formatted, Damaged, Unknown };
enum class WizardFormat { Same, Changed, Unknown };
enum class WizardPerformance { Fastest, Quality, Balanced };

struct WizardAnswers {
    WizardData Data = WizardData::All;
    WizardReason Reason = WizardReason::Deleted;
    WizardFormat Format = WizardFormat::Unknown;
    WizardPerformance Performance = WizardPerformance::Balanced;
};

struct ScanRecommendation {
    int Best = ScanDefault;
    int Good = ScanNone;
};
// The recommendation table.
ScanRecommendation recommendScan(const WizardAnswers& a);
// The SmartScan formats of a data answer.
SmartMask wizardFormatMask(WizardData data);
// Turns the chosen scan into settings for the one scan.
void applyScanChoice(TProgramSettings& s, int kind, const WizardAnswers& a);
// "Default Scan", "DeepScan", "RawScan", "SmartScan".
QString scanKindName(int kind);

class ScanWizard : public QDialog {
    Q_OBJECT
public:
    explicit ScanWizard(QWidget* parent = nullptr);

    // Next (Finish on the last page), Back.
    void btnNextClick();
    void btnBackClick();
    // Whether the wizard ended with Finish.
    bool finished() const { return m_finished; }
    // The answers as the radio buttons give them now.
    WizardAnswers answers() const;
    // The kind of the selected choice (Best unless Good is selected).
    int chosenKind() const;
    // Rebuilds the wizard's drive tree from DriveList.
    void buildDriveTree();
    // Called whenever the wizard changed the drive selection or rebuilt its
    // tree: the main window rebuilds its own.
    std::function<void()> onDrivesChanged;

    // Controls, named as the wizard knows them.
    QStackedWidget* pcWizard;
    QLabel* lHeader;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QPushButton* btnCancel;
    QCheckBox* WizardHTMLCheckBox;
    QRadioButton *rbReasonDel, *rbReasonFmt, *rbReasonDmg, *rbReasonUnkn;
    QRadioButton *rbFS_Same, *rbFS_Changed, *rbFS_Unknown;
    QRadioButton *rbDataPictures, *rbDataDocuments, *rbDataOpenOffice, *rbDataOtherDocuments, *rbDataArchives, *rbDataVideo,
        *rbDataAudio, *rbDataRaw, *rbDataAll;
    QRadioButton *rbPerfSpeed, *rbPerfQuality, *rbPerfBalance;
    QTreeWidget* SelectDriveHTMLTreeview;
    QRadioButton *rbBestChoice, *rbGoodChoice;
    QLabel *lBestChoice, *lBestChoiceDescription, *lGoodChoice, *lGoodChoiceDescription;

    enum Page { tsWelcome, tsReason, tsFormat, tsData, tsPerformance, tsSelectDrives, tsFinish };
    int page() const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QWidget* addPage(const QString& title);
    void showPage(int page);
    void fillFinishPage();
    void evaluateNext();
    bool pageHasSelection(int page) const;
    void finish();

    bool m_finished = false;
};

} // namespace rtv::ui
