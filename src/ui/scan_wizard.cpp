/*
 * A scan-configuration wizard: a stack of pages (welcome, reason, format, data, performance,
 * drives, finish) driven by Next and Back, where Next is enabled only while the current page has
 * an answer. The checked radio buttons become WizardAnswers, recommendScan turns them into a best
 * and a good scan kind shown on the finish page, and finishing reloads the settings, applies the
 * chosen kind with applyScanChoice and saves them. Drive checkboxes write straight into the shared
 * DriveList, and the welcome checkbox saves WizardAtStartup as soon as it is clicked. Pages are
 * addressed by their stack index, so they must be added in the order of the page constants.
 */
#include "ui/scan_wizard.h"

#include "common/display_names.h"
#include "common/drive_info.h"
#include "config/messages.h"
#include "smartscan/smart_filters.h"
#include "smartscan/smart_formats.h"
#include "ui/pictures.h"
#include "ui/texts.h"
#include "ui/widgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace rtv::ui {

// ---- The recommendation ----

ScanRecommendation recommendScan(const WizardAnswers& a) {
    // Returns a (best, good) pair. For a formatted drive the data answer picks the order and the
    // format answer picks deep or raw: Formatted, Pictures and a changed filesystem gives (Smart,
    // Raw); all data on the same filesystem gives (Deep, Smart). An unknown format counts as a
    // changed one. Formatted and Damaged ignore the performance answer.
    const bool all = a.Data == WizardData::All;
    const bool sameFs = a.Format == WizardFormat::Same;
    switch (a.Reason) {
    case WizardReason::Formatted:
        if (all) return {sameFs ? ScanDeep : ScanRaw, ScanSmart};
        return {ScanSmart, sameFs ? ScanDeep : ScanRaw};
    case WizardReason::Damaged:
        return all ? ScanRecommendation{ScanDeep, ScanSmart} : ScanRecommendation{ScanSmart, ScanDeep};
    case WizardReason::Deleted:
    case WizardReason::Unknown:
        break;
    }
    // Deleted and Unknown reasons land here. Pictures always get (Smart, Default); another single
    // type gets Default first only when the fastest scan was asked; all data with fastest gives
    // (Default, None), which hides the good choice.
    const bool fastest = a.Performance == WizardPerformance::Fastest;
    if (a.Data == WizardData::Pictures) return {ScanSmart, ScanDefault};
    if (!all) return fastest ? ScanRecommendation{ScanDefault, ScanSmart} : ScanRecommendation{ScanSmart, ScanDefault};
    return fastest ? ScanRecommendation{ScanDefault, ScanNone} : ScanRecommendation{ScanDeep, ScanDefault};
}

// WizardData::All and any value not listed fall back to every smart format.
SmartMask wizardFormatMask(WizardData data) {
    switch (data) {
    case WizardData::Pictures: return SmartMaskImages;
    case WizardData::Office: return SmartMaskMsOffice;
    case WizardData::OpenOffice: return SmartMaskOpenOffice;
    case WizardData::OtherDocuments: return SmartMaskDocuments;
    case WizardData::Archives: return SmartMaskArchives;
    case WizardData::Video: return SmartMaskVideo;
    case WizardData::Audio: return SmartMaskAudio;
    case WizardData::RawPhotos: return SmartMaskRawPhotos;
    case WizardData::All: break;
    }
    return AllSmartFormats;
}

// Only the fields of the given kind are written; the rest keep their loaded values. Smart, for
// example, leaves KeepFolders, RestoreTimestamps and DeepScanTuning as they were, and ScanNone or
// an unknown kind changes nothing.
void applyScanChoice(TProgramSettings& s, int kind, const WizardAnswers& a) {
    switch (kind) {
    case ScanDefault:
        s.KeepFolders = true;
        s.RestoreTimestamps = true;
        s.FatOptimization = false;
        s.CheckFileType = false;
        s.DeepScan = false;
        s.SmartScan = false;
        s.RawScan = false;
        break;
    case ScanDeep:
    case ScanRaw:
        s.KeepFolders = true;
        s.RestoreTimestamps = true;
        // A deep or raw scan checks file types only when the answer was pictures, and looks for
        // existing files unless the reason was deletion; Quality sets tuning 0, the other two
        // answers 3.
        s.CheckFileType = a.Data == WizardData::Pictures;
        s.DeepScan = true;
        s.DetectExisting = a.Reason != WizardReason::Deleted;
        s.DeepScanTuning = a.Performance == WizardPerformance::Quality ? 0 : 3;
        s.RawScan = kind == ScanRaw;
        s.SmartScan = false;
        break;
    case ScanSmart:
        s.DeepScan = false;
        s.DetectExisting = false;
        s.RawScan = false;
        s.SmartScan = true;
        s.SmartScanMask = wizardFormatMask(a.Data);
        break;
    default:
        break;
    }
}

// Empty for ScanNone and any other kind, which the finish page uses for the hidden good choice.
QString scanKindName(int kind) {
    switch (kind) {
    case ScanDefault: return msg(MsgDefaultScanName);
    case ScanDeep: return msg(MsgDeepScanName);
    case ScanRaw: return msg(MsgRawScanName);
    case ScanSmart: return msg(MsgSmartScanName);
    default: return {};
    }
}

namespace {
// Gives 0 for a kind without a description; fillFinishPage asks only for kinds recommendScan
// returned, skipping ScanNone.
int descriptionMessage(int kind) {
    switch (kind) {
    case ScanDefault: return MsgDefaultScanDescription;
    case ScanDeep: return MsgDeepScanDescription;
    case ScanRaw: return MsgRawScanDescription;
    case ScanSmart: return MsgSmartScanDescription;
    default: return 0;
    }
}

// Labels are rich text, so the titles and hints may carry markup.
QLabel* wrapped(const QString& text, QWidget* parent, const char* style = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setTextFormat(Qt::RichText);
    if (style) l->setStyleSheet(style);
    return l;
}

QRadioButton* radio(const char* name, const QString& text, QWidget* parent) {
    auto* r = new QRadioButton(text, parent);
    r->setObjectName(name);
    return r;
}

const char* kTitleStyle = "font-size:12pt; font-weight:bold; color:#1d3557;";

// The data answers carry the same format hints as the settings' categories.
const char* kPictureHint = "Supported Formats: BMP, GIF, JPEG/JPG, PNG, TIF/TIFF (partial support)";
const char* kOfficeHint = "Supported types: DOC/DOCX, PPT/PPTX, XLS/XLSX";
const char* kOpenOfficeHint = "Supported types: ODT, ODS, ODP";
const char* kOtherHint = "Supported types: PDF";
const char* kArchiveHint = "Supported archive types: 7z, ARJ, RAR, ZIP/ZIPX";

// Each drive item keeps its index into DriveList under this role, read back when its check state
// changes.
enum { RoleDriveIndex = Qt::UserRole + 1 };
} // namespace

// ---- The window ----

ScanWizard::ScanWizard(QWidget* parent) : QDialog(parent) {
    setObjectName("fmWizard");
    const QString title = QString::fromStdString(ProductName);
    setWindowTitle(title + " Wizard");
    setMinimumSize(648, 396);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* top = new PictureBand("bar", this);
    top->setObjectName("imgTop");
    top->setFixedHeight(40);
    auto* th = new QHBoxLayout(top);
    th->setContentsMargins(16, 0, 16, 0);
    lHeader = new QLabel("This Wizard will help you configure the scan to better fit your needs.", top);
    lHeader->setObjectName("lHeader");
    lHeader->setStyleSheet("color:white; font-weight:bold; background:transparent;");
    th->addWidget(lHeader);
    outer->addWidget(top);

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    auto* left = new PictureBand("band", this);
    left->setObjectName("imgLeft");
    left->setFixedWidth(150);
    auto* lv = new QVBoxLayout(left);
    auto* logo = new QLabel(left);
    logo->setPixmap(picture("app", QSize(96, 96)));
    logo->setStyleSheet("background:transparent;");
    lv->addStretch(1);
    lv->addWidget(logo, 0, Qt::AlignCenter);
    lv->addStretch(2);
    middle->addWidget(left);
    pcWizard = new QStackedWidget(this);
    pcWizard->setObjectName("pcWizard");
    middle->addWidget(pcWizard, 1);
    outer->addLayout(middle, 1);

    auto* bottom = new PictureBand("bar", this);
    bottom->setObjectName("imgBottom");
    bottom->setFixedHeight(46);
    auto* bh = new QHBoxLayout(bottom);
    bh->setContentsMargins(16, 0, 16, 0);
    bh->addStretch(1);
    btnBack = new QPushButton("<< &Back", bottom);
    btnBack->setObjectName("btnBack");
    btnNext = new QPushButton("&Next >>", bottom);
    btnNext->setObjectName("btnNext");
    // Next starts disabled; showPage(tsWelcome) at the end of the constructor enables it.
    btnNext->setEnabled(false);
    btnNext->setDefault(true);
    btnCancel = new QPushButton("Cancel", bottom);
    btnCancel->setObjectName("btnCancel");
    bh->addWidget(btnBack);
    bh->addWidget(btnNext);
    bh->addSpacing(12);
    bh->addWidget(btnCancel);
    outer->addWidget(bottom);
    connect(btnNext, &QPushButton::clicked, this, &ScanWizard::btnNextClick);
    connect(btnBack, &QPushButton::clicked, this, &ScanWizard::btnBackClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Welcome.
    QWidget* p = addPage(QString());
    auto* v = static_cast<QVBoxLayout*>(p->layout());
    auto* welcome = wrapped("Welcome to the " + title + " Wizard", p, kTitleStyle);
    welcome->setObjectName("lWelcome");
    v->addWidget(welcome);
    v->addWidget(wrapped("This Wizard will help you configure the scan to better fit your needs.", p));
    auto* just = wrapped("Just answer a few simple questions and the " + title +
                             " Wizard will select the optimal  scan settings based upon your answers.",
                         p);
    just->setObjectName("lJustAnswer");
    v->addWidget(just);
    v->addWidget(wrapped("Click \"Next\" to begin.", p));
    auto* prefer = wrapped("If you prefer not to use the " + title +
                               " Wizard you can bypass it at any time by clicking the \"Cancel\" button.",
                           p);
    prefer->setObjectName("lPrefer");
    v->addWidget(prefer);
    v->addStretch(1);
    WizardHTMLCheckBox = new QCheckBox("Don't display this Wizard on startup", p);
    WizardHTMLCheckBox->setObjectName("WizardHTMLCheckBox");
    v->addWidget(WizardHTMLCheckBox);
    // The setting is saved at once, whether the wizard is then finished or cancelled.
    connect(WizardHTMLCheckBox, &QCheckBox::clicked, this, [](bool on) {
        Settings.WizardAtStartup = !on;
        SaveSettings();
    });

    // Each page gets its own button group, so its radios exclude one another only within the page;
    // every click re-checks whether Next may be enabled.
    auto addRadios = [&](QWidget* page, std::initializer_list<QRadioButton*> radios) {
        auto* group = new QButtonGroup(page);
        auto* pv = static_cast<QVBoxLayout*>(page->layout());
        for (QRadioButton* r : radios) {
            group->addButton(r);
            pv->addWidget(r);
            connect(r, &QRadioButton::clicked, this, &ScanWizard::evaluateNext);
        }
        pv->addStretch(1);
    };
    p = addPage("What happened to the lost files?");
    rbReasonDel = radio("rbReasonDel", "My files were accidentally deleted", p);
    rbReasonFmt = radio("rbReasonFmt", "My drive was accidentally formatted", p);
    rbReasonDmg = radio("rbReasonDmg", "One or more partitions on my harddisk were accidentally deleted or damaged", p);
    rbReasonUnkn = radio("rbReasonUnkn", "I don't know (other reason)", p);
    addRadios(p, {rbReasonDel, rbReasonFmt, rbReasonDmg, rbReasonUnkn});

    p = addPage("How did you format your drive?");
    rbFS_Same = radio("rbFS_Same", "Formatted using existing filesystem (FAT->FAT, NTFS->NTFS)", p);
    rbFS_Changed = radio("rbFS_Changed", "Formatted using different filesystem (FAT->NTFS, NTFS->FAT)", p);
    rbFS_Unknown = radio("rbFS_Unknown", "I don't know (other)", p);
    addRadios(p, {rbFS_Same, rbFS_Changed, rbFS_Unknown});

    p = addPage("What type of files do you want to recover?");
    rbDataPictures = radio("rbDataPictures", "Just my pictures (photos, images, etc)", p);
    rbDataDocuments = radio("rbDataDocuments", "Just my MS Office documents, worksheets, presentations", p);
    rbDataOpenOffice = radio("rbDataOpenOffice", "Just my OpenOffice documents, worksheets, presentations", p);
    rbDataOtherDocuments = radio("rbDataOtherDocuments", "Just my other documents (Portable Document Format)", p);
    rbDataArchives = radio("rbDataArchives", "Just my archives (compressed files, compressed folders, etc)", p);
    rbDataVideo = radio("rbDataVideo", "Just my videos (camera and phone recordings, movies)", p);
    rbDataAudio = radio("rbDataAudio", "Just my audio (music, voice recordings)", p);
    rbDataRaw = radio("rbDataRaw", "Just my RAW photos (straight from the camera)", p);
    rbDataAll = radio("rbDataAll", "All available file types", p);
    rbDataAll->setStyleSheet("color: navy;");
    rbDataPictures->setToolTip(kPictureHint);
    rbDataDocuments->setToolTip(kOfficeHint);
    rbDataOpenOffice->setToolTip(kOpenOfficeHint);
    rbDataOtherDocuments->setToolTip(kOtherHint);
    rbDataArchives->setToolTip(kArchiveHint);
    rbDataVideo->setToolTip(qs("Supported types: " + smartGroupExtensions(GroupVideo)));
    rbDataAudio->setToolTip(qs("Supported types: " + smartGroupExtensions(GroupAudio)));
    rbDataRaw->setToolTip(qs("Supported types: " + smartGroupExtensions(GroupRawPhotos)));
    addRadios(p, {rbDataPictures, rbDataDocuments, rbDataOpenOffice, rbDataOtherDocuments, rbDataArchives, rbDataVideo,
                  rbDataAudio, rbDataRaw, rbDataAll});

    p = addPage("Scan performance tuning");
    rbPerfSpeed = radio("rbPerfSpeed", "( A )  Optimize for the fastest scan", p);
    rbPerfQuality = radio("rbPerfQuality", "( B )  Optimize for scan quality (the longest, most in depth scan)", p);
    rbPerfBalance = radio("rbPerfBalance", "( C )  Balanced (combination of A and B)", p);
    addRadios(p, {rbPerfSpeed, rbPerfQuality, rbPerfBalance});

    p = addPage("Select the drives to scan");
    v = static_cast<QVBoxLayout*>(p->layout());
    v->addWidget(wrapped("Please select the drive or drives where your files were originally stored.", p));
    SelectDriveHTMLTreeview = new QTreeWidget(p);
    SelectDriveHTMLTreeview->setObjectName("SelectDriveHTMLTreeview");
    SelectDriveHTMLTreeview->setHeaderHidden(true);
    SelectDriveHTMLTreeview->setRootIsDecorated(false);
    v->addWidget(SelectDriveHTMLTreeview, 1);
    v->addWidget(wrapped("Don't see your drive in the list? It is likely that drive is not turned on or connected. Please "
                         "connect the drive now and ensure that it is turned on. When you see your drive in the list, "
                         "select it if necessary.",
                         p, "color:#51607a;"));
    v->addWidget(wrapped("Then click \"Next\" to continue to the next step.", p));
    // The index is checked against the current DriveList before writing Selected back; the
    // callback is told before Next is re-evaluated.
    connect(SelectDriveHTMLTreeview, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        int i = item->data(0, RoleDriveIndex).toInt();
        if (i < 0 || i >= static_cast<int>(DriveList.size())) return;
        DriveList[i].Selected = item->checkState(0) == Qt::Checked;
        if (onDrivesChanged) onDrivesChanged();
        evaluateNext();
    });

    p = addPage("Ready to go!");
    v = static_cast<QVBoxLayout*>(p->layout());
    v->addWidget(wrapped("Based upon your selections we have chosen the best scan settings to optimize the "
                         "recoverability of your files.",
                         p));
    // Builds one finish-page row: a radio, a bold scan name and a description below it. The event
    // filter on the description lets a click on its text select the row's radio.
    auto choice = [&](const char* caption, QRadioButton*& rb, const char* rbName, QLabel*& name, const char* nameName,
                      QLabel*& desc, const char* descName) {
        auto* row = new QHBoxLayout;
        rb = radio(rbName, caption, p);
        name = new QLabel(p);
        name->setObjectName(nameName);
        name->setStyleSheet("font-weight:bold; color:#0b4f9c;");
        row->addWidget(rb);
        row->addWidget(name, 1);
        v->addLayout(row);
        desc = wrapped(QString(), p, "color:#333a45; margin-left:22px;");
        desc->setObjectName(descName);
        desc->installEventFilter(this); // clicking a description selects its choice
        v->addWidget(desc);
        connect(rb, &QRadioButton::clicked, this, &ScanWizard::evaluateNext);
    };
    choice("Best Choice: ", rbBestChoice, "rbBestChoice", lBestChoice, "lBestChoice", lBestChoiceDescription,
           "lBestChoiceDescription");
    choice("Good Choice: ", rbGoodChoice, "rbGoodChoice", lGoodChoice, "lGoodChoice", lGoodChoiceDescription,
           "lGoodChoiceDescription");
    // The two choice radios share one group, so exactly one stays checked once either is set.
    auto* choices = new QButtonGroup(p);
    choices->addButton(rbBestChoice);
    choices->addButton(rbGoodChoice);
    v->addStretch(1);
    v->addWidget(wrapped("Review your scan selection and click \"Finish\" to begin your scan.", p));

    // Shows the welcome page, which also syncs the checkbox with the stored setting and enables
    // Next.
    showPage(tsWelcome);
}

// A page's stack index is the order of its addPage call; untitled pages start directly with their
// content.
QWidget* ScanWizard::addPage(const QString& title) {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(20, 16, 20, 12);
    if (!title.isEmpty()) {
        auto* t = new QLabel(title, page);
        t->setStyleSheet(kTitleStyle);
        v->addWidget(t);
        v->addSpacing(6);
    }
    pcWizard->addWidget(page);
    return page;
}

int ScanWizard::page() const { return pcWizard->currentIndex(); }

// Pages not listed, such as the welcome page, always count as answered. The drives page counts as
// answered while any drive in DriveList is selected.
bool ScanWizard::pageHasSelection(int page) const {
    switch (page) {
    case tsReason: return rbReasonDel->isChecked() || rbReasonFmt->isChecked() || rbReasonDmg->isChecked() || rbReasonUnkn->isChecked();
    case tsFormat: return rbFS_Same->isChecked() || rbFS_Changed->isChecked() || rbFS_Unknown->isChecked();
    case tsData:
        return rbDataPictures->isChecked() || rbDataDocuments->isChecked() || rbDataOpenOffice->isChecked() ||
               rbDataOtherDocuments->isChecked() || rbDataArchives->isChecked() || rbDataVideo->isChecked() ||
               rbDataAudio->isChecked() || rbDataRaw->isChecked() || rbDataAll->isChecked();
    case tsPerformance: return rbPerfSpeed->isChecked() || rbPerfQuality->isChecked() || rbPerfBalance->isChecked();
    case tsSelectDrives:
        return std::any_of(DriveList.begin(), DriveList.end(), [](const DriveInfo& d) { return d.Selected; });
    case tsFinish: return rbBestChoice->isChecked() || rbGoodChoice->isChecked();
    default: return true;
    }
}

void ScanWizard::evaluateNext() { btnNext->setEnabled(pageHasSelection(page())); }

// Next ignores pageHasSelection on the welcome page. The drive tree is rebuilt on every visit so
// it reflects the current DriveList, and the finish page is refilled on every visit so changed
// answers change the recommendation.
void ScanWizard::showPage(int p) {
    pcWizard->setCurrentIndex(p);
    lHeader->setVisible(p != tsWelcome);
    btnBack->setEnabled(p != tsWelcome);
    btnNext->setText(p == tsFinish ? "&Finish" : "&Next >>");
    if (p == tsWelcome) {
        WizardHTMLCheckBox->setChecked(!Settings.WizardAtStartup);
        btnNext->setEnabled(true);
        return;
    }
    if (p == tsSelectDrives) {
        buildDriveTree();
        if (onDrivesChanged) onDrivesChanged();
    }
    if (p == tsFinish) fillFinishPage();
    evaluateNext();
}

void ScanWizard::btnNextClick() {
    switch (page()) {
    case tsWelcome: showPage(tsReason); break;
    // The format page is shown only when the drive was formatted; Back from the data page follows
    // the same rule.
    case tsReason: showPage(rbReasonFmt->isChecked() ? tsFormat : tsData); break;
    case tsFormat: showPage(tsData); break;
    case tsData: showPage(tsPerformance); break;
    case tsPerformance: showPage(tsSelectDrives); break;
    case tsSelectDrives: showPage(tsFinish); break;
    case tsFinish: finish(); break;
    }
}

void ScanWizard::btnBackClick() {
    switch (page()) {
    case tsReason: showPage(tsWelcome); break;
    case tsFormat: showPage(tsReason); break;
    case tsData: showPage(rbReasonFmt->isChecked() ? tsFormat : tsReason); break;
    case tsPerformance: showPage(tsData); break;
    case tsSelectDrives: showPage(tsPerformance); break;
    case tsFinish: showPage(tsSelectDrives); break;
    default: break;
    }
}

// A question left unanswered takes a default: data All, reason Deleted, format Unknown,
// performance Balanced. A format answer stays checked after the reason changes, but recommendScan
// reads it only for Formatted.
WizardAnswers ScanWizard::answers() const {
    WizardAnswers a;
    a.Data = rbDataPictures->isChecked()         ? WizardData::Pictures
             : rbDataDocuments->isChecked()      ? WizardData::Office
             : rbDataOpenOffice->isChecked()     ? WizardData::OpenOffice
             : rbDataOtherDocuments->isChecked() ? WizardData::OtherDocuments
             : rbDataArchives->isChecked()       ? WizardData::Archives
             : rbDataVideo->isChecked()          ? WizardData::Video
             : rbDataAudio->isChecked()          ? WizardData::Audio
             : rbDataRaw->isChecked()            ? WizardData::RawPhotos
                                                 : WizardData::All;
    a.Reason = rbReasonFmt->isChecked()    ? WizardReason::Formatted
               : rbReasonDmg->isChecked()  ? WizardReason::Damaged
               : rbReasonUnkn->isChecked() ? WizardReason::Unknown
                                           : WizardReason::Deleted;
    a.Format = rbFS_Same->isChecked()      ? WizardFormat::Same
               : rbFS_Changed->isChecked() ? WizardFormat::Changed
                                           : WizardFormat::Unknown;
    a.Performance = rbPerfSpeed->isChecked()     ? WizardPerformance::Fastest
                    : rbPerfQuality->isChecked() ? WizardPerformance::Quality
                                                 : WizardPerformance::Balanced;
    return a;
}

// The scan kind is stored as a property on its label for chosenKind. The best choice is checked
// unless the user had picked the good one; when there is no good choice its row is hidden and the
// selection moves to best.
void ScanWizard::fillFinishPage() {
    ScanRecommendation r = recommendScan(answers());
    lBestChoice->setProperty("kind", r.Best);
    lBestChoice->setText(scanKindName(r.Best));
    lBestChoiceDescription->setText(msg(descriptionMessage(r.Best)));
    if (!rbGoodChoice->isChecked()) rbBestChoice->setChecked(true);
    const bool good = r.Good != ScanNone;
    lGoodChoice->setProperty("kind", r.Good);
    lGoodChoice->setText(good ? scanKindName(r.Good) : QString());
    lGoodChoiceDescription->setText(good ? msg(descriptionMessage(r.Good)) : QString());
    for (QWidget* w : std::initializer_list<QWidget*>{rbGoodChoice, lGoodChoice, lGoodChoiceDescription}) w->setVisible(good);
    if (!good && rbGoodChoice->isChecked()) rbBestChoice->setChecked(true);
}

// Reads the kind stored by fillFinishPage, not the label text.
int ScanWizard::chosenKind() const {
    return (rbGoodChoice->isChecked() ? lGoodChoice : lBestChoice)->property("kind").toInt();
}

// Settings are reloaded so the choice is applied over the stored values, then saved; m_finished
// records that the wizard ended by Finish rather than Cancel.
void ScanWizard::finish() {
    LoadSettings();
    applyScanChoice(Settings, chosenKind(), answers());
    SaveSettings();
    m_finished = true;
    accept();
}

// Signals are blocked so that setting each item's check state while rebuilding does not fire
// itemChanged and write back into DriveList.
void ScanWizard::buildDriveTree() {
    QSignalBlocker block(SelectDriveHTMLTreeview);
    SelectDriveHTMLTreeview->clear();
    for (size_t i = 0; i < DriveList.size(); ++i) {
        const DriveInfo& d = DriveList[i];
        auto* it = new QTreeWidgetItem(SelectDriveHTMLTreeview, {qs(driveDisplayName(d, NameStyle::Full))});
        it->setIcon(0, icon("drive"));
        it->setToolTip(0, it->text(0));
        it->setData(0, RoleDriveIndex, static_cast<int>(i));
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(0, d.Selected ? Qt::Checked : Qt::Unchecked);
    }
    // Next is re-evaluated only when the drives page is current, since the tree may also be
    // rebuilt while it is hidden.
    if (page() == tsSelectDrives) evaluateNext();
}

// click() emits clicked, so selecting through a description also re-evaluates Next; the event
// still goes on to the label.
bool ScanWizard::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonRelease) {
        if (watched == lBestChoiceDescription) rbBestChoice->click();
        else if (watched == lGoodChoiceDescription) rbGoodChoice->click();
    }
    return QDialog::eventFilter(watched, e);
}

} // namespace rtv::ui
