/*
 * Builds the three-tab settings dialog, fills its controls from Settings and writes them back on
 * OK. Every control is created once in the constructor. loadControls reloads the settings, resets
 * the texts and recomputes the dependent enabled states and the SmartScan format boxes. The
 * SmartScan tab keeps one box per format id in m_formats and one FormatGroup per group in
 * m_groups. Click handlers keep each group's item boxes, its "all" box, its category box and
 * chkAll in step. A bar naming the effective scan moves to whichever tab is current. Hovering the
 * DeepScan or SmartScan box shows an explanatory balloon.
 */
#include "ui/settings_dialog.h"

#include "common/display_names.h"
#include "config/settings.h"
#include "common/status.h"
#include "smartscan/smart_filters.h"
#include "ui/texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QToolTip>
#include <QVBoxLayout>

namespace rtv::ui {

namespace {

// The SmartScan formats as the dialog shows them; the number is the format's
// bit in SmartScanMask.
struct FormatRow {
    const char* name;
    const char* caption;
    int format;
};
// Each row makes one box with object name `name`, stored in m_formats at index `format`. So JPG
// (1) maps to bit 1<<1 = 2 of SmartScanMask, and PDF (19) to bit 1<<19.
constexpr FormatRow kFormats[] = {
    {"chkJpg", "JPG images", 1},
    {"chkBmp", "BMP images", 2},
    {"chkPng", "PNG images", 3},
    {"chkGif", "GIF images", 4},
    {"chkTif", "TIF images", 5},
    {"chkDoc", "MS Word 97-2003 Documents", 6},
    {"chkXls", "MS Excel 97-2003 Worksheets", 7},
    {"chkPpt", "MS PowerPoint 97-2003 Presentations", 8},
    {"chkDocx", "MS Word 2007+ Documents", 9},
    {"chkXlsx", "MS Excel 2007+ Worksheets", 10},
    {"chkPptx", "MS PowerPoint 2007+ Presentations", 11},
    {"chkOdt", "OpenOffice Text Documents", 12},
    {"chkOds", "OpenOffice Spreadsheets", 13},
    {"chkOdp", "OpenOffice Presentations", 14},
    {"chkZip", "ZIP/ZIPX archives", 15},
    {"chkArj", "ARJ archives", 16},
    {"chkRar", "RAR archives", 17},
    {"chk7z", "7z archives", 18},
    {"chkPdf", "Portable Document Format", 19},
};

// The five groups, in the order their rules run when the dialog loads.
struct GroupRow {
    const char* categoryName;
    const char* categoryCaption;
    // Tooltip of the category box; when null, it is built from smartGroupExtensions.
    const char* hint;
    const char* allName;
    const char* allCaption;
    std::initializer_list<int> formats; // in the order shown
};
// The row index is the group index used by m_groups, groupRowOf, kDerivedGroups and kShownOrder. A
// row's category and "all" boxes act on its listed formats plus any boxes added later from the
// format tables.
const GroupRow kGroups[] = {
    {"chkPictures", "Pictures (photos, images, etc)", "Supported Formats: BMP, GIF, JPEG/JPG, PNG, TIF/TIFF (partial support)",
     "chkAllImages", "All Supported Image Types", {2, 4, 1, 3, 5}},
    {"chkMSOffice", "MS Office documents, worksheets, presentations", "Supported types: DOC/DOCX, PPT/PPTX, XLS/XLSX",
     "chkAllMSO", "All Supported MS Office Documents", {6, 7, 8, 9, 10, 11}},
    {"chkOpenOffice", "OpenOffice documents, worksheets, presentations", "Supported types: ODT, ODS, ODP", "chkAllOO",
     "All Supported OpenOffice Documents", {12, 13, 14}},
    {"chkArchives", "Archives (compressed files, compressed folders, etc)", "Supported archive types: 7z, ARJ, RAR, ZIP/ZIPX",
     "chkAllArchives", "All Supported Archive Types", {18, 16, 17, 15}},
    {"chkOther", "Other documents (Portable Document Format)", "Supported types: PDF", "chkAllOther",
     "All Other Supported Documents", {19}},
    // The groups whose formats and hint come from the format tables alone.
    {"chkVideo", "Videos (camera and phone recordings, movies)", nullptr, "chkAllVideo", "All Supported Video Types", {}},
    {"chkAudio", "Audio (music, voice recordings)", nullptr, "chkAllAudio", "All Supported Audio Types", {}},
    {"chkRawPhotos", "RAW photos (straight from the camera)", nullptr, "chkAllRawPhotos", "All Supported RAW Photo Types", {}},
};
// Indexed as row minus 5 when the tooltips of those rows are built.
constexpr int8_t kDerivedGroups[] = {GroupVideo, GroupAudio, GroupRawPhotos}; // rows 5, 6 and 7
// The order the dialog shows them in: archives, pictures, RAW photos, videos,
// audio, Office, OpenOffice, other.
constexpr int kShownOrder[] = {3, 0, 7, 5, 6, 1, 2, 4};

// The row of kGroups a format table's group stands in.
int groupRowOf(int8_t group) {
    // Any group id without a row of its own, unknown ids included, falls to row 4, the "Other
    // documents" group.
    switch (group) {
    case GroupImages: return 0;
    case GroupMsOffice: return 1;
    case GroupOpenOffice: return 2;
    case GroupArchives: return 3;
    case GroupVideo: return 5;
    case GroupAudio: return 6;
    case GroupRawPhotos: return 7;
    default: return 4;
    }
}

QCheckBox* makeBox(QWidget* parent, const char* name) {
    auto* b = new QCheckBox(parent);
    b->setObjectName(name);
    return b;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setStyleSheet("font-weight:bold; color:#1d3557;");
    return l;
}

// True when the folder holds no file with data directly in it.
bool rootHoldsNoData(const QString& root) {
    QDir dir(root);
    // A folder that does not exist is never offered as a workspace.
    if (!dir.exists()) return false;
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Subfolders and zero-length files do not count, and hidden and system entries are included.
    // The first non-empty file decides.
    for (const QFileInfo& e : entries)
        if (!e.isDir() && e.size() != 0) return false;
    return true;
}

} // namespace

// Lists NTFS volumes whose root holds no non-empty file, as the names the drive combo shows and
// settings store. A lettered drive appears as "C:" and is checked at "C:\". A mounted volume with
// no device path appears as its mount point. Duplicate names are dropped and the list is sorted.
QStringList efsWorkspaceCandidates(const TDriveInfoArray& drives) {
    QStringList out;
    for (const DriveInfo& d : drives) {
        if (d.FsKind != FsNtfs) continue;
        QString name, root;
        // '?' marks a drive without a letter.
        if (d.DriveLetter != '?') {
            name = QString(QChar(d.DriveLetter).toUpper()) + ":";
            root = name + "\\";
        } else if (d.DevicePath.empty() && d.DisplayName.size() > 0 && d.DisplayName[0] == '/') {
            // A mounted volume: its mount point is its name.
            name = root = qs(d.DisplayName);
        } else {
            continue;
        }
        // The name, not the root, is kept, so a saved EfsWorkspaceDrive can be matched by findText
        // in loadControls.
        if (rootHoldsNoData(root) && !out.contains(name)) out << name;
    }
    out.sort();
    return out;
}

// Each tab is built by the addPage lambda, which first gives its page an empty QVBoxLayout; the
// build functions cast page->layout() to it. The connections further down use controls those build
// functions create, so the tabs must be built first.
SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
    setObjectName("fmSettings");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(485, 422);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(10, 10, 10, 10);

    m_modeBar = new QWidget(this);
    m_modeBar->setObjectName("ModeShape");
    m_modeBar->setStyleSheet("#ModeShape { background:#e6f0fb; border:1px solid #9dbde3; border-radius:9px; }");
    auto* mb = new QHBoxLayout(m_modeBar);
    mb->setContentsMargins(10, 3, 10, 3);
    lScanMode = new QLabel(m_modeBar);
    lScanMode->setObjectName("lScanMode");
    lScanMode->setStyleSheet("font-weight:bold; color:#0b4f9c; background:transparent;");
    mb->addWidget(lScanMode, 1, Qt::AlignCenter);

    pcSettings = new QTabWidget(this);
    pcSettings->setObjectName("pcSettings");
    auto addPage = [&](const char* name, void (SettingsDialog::*build)(QWidget*)) {
        auto* page = new QWidget;
        page->setObjectName(name);
        auto* pv = new QVBoxLayout(page);
        pv->setContentsMargins(10, 8, 10, 8);
        (this->*build)(page);
        // Tab texts stay empty until applyTexts sets them.
        pcSettings->addTab(page, QString());
    };
    addPage("tsGeneral", &SettingsDialog::buildGeneralPage);
    addPage("tsDeepScan", &SettingsDialog::buildDeepScanPage);
    addPage("tsSmartScan", &SettingsDialog::buildSmartScanPage);
    // The mode bar is a single widget, so it is reparented onto each tab as that tab becomes
    // current.
    connect(pcSettings, &QTabWidget::currentChanged, this, &SettingsDialog::moveModeBar);
    v->addWidget(pcSettings, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    tbSet = new QPushButton(this);
    tbSet->setObjectName("tbSet");
    tbSet->setDefault(true);
    tbCancel = new QPushButton(this);
    tbCancel->setObjectName("tbCancel");
    buttons->addWidget(tbSet);
    buttons->addWidget(tbCancel);
    v->addLayout(buttons);
    connect(tbSet, &QPushButton::clicked, this, &SettingsDialog::tbSetClick);
    connect(tbCancel, &QPushButton::clicked, this, &SettingsDialog::cancelClick);

    // The exclusive engines and the rules between the controls.
    connect(ContentHTMLCheckBox, &QCheckBox::clicked, this, [this](bool on) {
        if (on) DeepScanHTMLCheckBox->setChecked(false), deepScanRule();
        smartScanRule();
    });
    connect(DeepScanHTMLCheckBox, &QCheckBox::clicked, this, [this](bool on) {
        if (on) ContentHTMLCheckBox->setChecked(false), smartScanRule();
        deepScanRule();
    });
    // RawScan changes only the mode text.
    connect(RAWscanHTMLCheckBox, &QCheckBox::clicked, this, &SettingsDialog::updateScanMode);
    connect(UpdateHTMLCheckBox, &QCheckBox::clicked, this, [this](bool on) { UpdatePeriod->setEnabled(on); });
    connect(EnableEfsHTMLCheckBox, &QCheckBox::clicked, this, &SettingsDialog::efsRule);
    connect(ltest, &QLabel::linkActivated, this, [this] {
        QString text = windowTitle() + " bug reporting system test!";
        if (onTestBugReport) onTestBugReport(text);
        else AddStatus(text.toStdString(), KindError, false);
    });
    // Only boxes that exist at this point get the filter, which covers every checkbox the three
    // build functions made, including the format boxes.
    for (QCheckBox* b : findChildren<QCheckBox*>()) b->installEventFilter(this);
    // Puts the bar on the General tab before any tab change has happened.
    moveModeBar(0);
}

void SettingsDialog::buildGeneralPage(QWidget* page) {
    auto* v = static_cast<QVBoxLayout*>(page->layout());
    auto* upd = new QHBoxLayout;
    UpdateHTMLCheckBox = makeBox(page, "UpdateHTMLCheckBox");
    // Its items are filled in by applyTexts.
    UpdatePeriod = new QComboBox(page);
    UpdatePeriod->setObjectName("UpdatePeriod");
    upd->addWidget(UpdateHTMLCheckBox);
    upd->addWidget(UpdatePeriod);
    upd->addStretch(1);
    v->addLayout(upd);
    LogHTMLCheckBox = makeBox(page, "LogHTMLCheckBox");
    DisablePopupHTMLCheckBox = makeBox(page, "DisablePopupHTMLCheckBox");
    WizardHTMLCheckBox = makeBox(page, "WizardHTMLCheckBox");
    KeepFolderHTMLCheckBox = makeBox(page, "KeepFolderHTMLCheckBox");
    TimeStampHTMLCheckBox = makeBox(page, "TimeStampHTMLCheckBox");
    OptimizeFatHTMLCheckBox = makeBox(page, "OptimizeFatHTMLCheckBox");
    CheckFileTypeHTMLCheckBox = makeBox(page, "CheckFileTypeHTMLCheckBox");
    DetectZeroSizedFilesHTMLCheckBox = makeBox(page, "DetectZeroSizedFilesHTMLCheckBox");
    EnableEfsHTMLCheckBox = makeBox(page, "EnableEfsHTMLCheckBox");
    for (QCheckBox* b : {LogHTMLCheckBox, DisablePopupHTMLCheckBox, WizardHTMLCheckBox, KeepFolderHTMLCheckBox,
                         TimeStampHTMLCheckBox, OptimizeFatHTMLCheckBox, CheckFileTypeHTMLCheckBox,
                         DetectZeroSizedFilesHTMLCheckBox, EnableEfsHTMLCheckBox})
        v->addWidget(b);
    lWorkspaceDrive = new QLabel(page);
    lWorkspaceDrive->setObjectName("lWorkspaceDrive");
    lWorkspaceDrive->setWordWrap(true);
    // Dark red, and paler while efsRule keeps it disabled.
    lWorkspaceDrive->setStyleSheet("QLabel { color: #800000; } QLabel:disabled { color: #b8a0a0; }");
    cbDrive = new QComboBox(page);
    cbDrive->setObjectName("cbDrive");
    cbDrive->setMinimumWidth(200);
    v->addWidget(lWorkspaceDrive);
    v->addWidget(cbDrive, 0, Qt::AlignLeft);
    v->addStretch(1);
    ltest = new QLabel(page);
    ltest->setObjectName("ltest");
    // A click on the link runs the test handler connected in the constructor. loadControls shows
    // the label only in AdminMode.
    ltest->setText("<a href=\"#test\">Test ...</a>");
    v->addWidget(ltest, 0, Qt::AlignRight);
}

void SettingsDialog::buildDeepScanPage(QWidget* page) {
    auto* v = static_cast<QVBoxLayout*>(page->layout());
    DeepScanHTMLCheckBox = makeBox(page, "DeepScanHTMLCheckBox");
    v->addWidget(DeepScanHTMLCheckBox);
    gbTuning = new QGroupBox(page);
    gbTuning->setObjectName("gbTuning");
    auto* g = new QHBoxLayout(gbTuning);
    lQuality = new QLabel(gbTuning);
    lQuality->setObjectName("lQuality");
    lSpeed = new QLabel(gbTuning);
    lSpeed->setObjectName("lSpeed");
    tbTune = new QSlider(Qt::Horizontal, gbTuning);
    tbTune->setObjectName("tbTune");
    // Eight positions, 0 to 7, the same range loadControls clamps DeepScanTuning into.
    tbTune->setRange(0, 7);
    tbTune->setPageStep(1);
    tbTune->setTickPosition(QSlider::TicksBelow);
    tbTune->setTickInterval(1);
    g->addWidget(lQuality);
    g->addWidget(tbTune, 1);
    g->addWidget(lSpeed);
    v->addWidget(gbTuning);
    RAWscanHTMLCheckBox = makeBox(page, "RAWscanHTMLCheckBox");
    DetectExistingHTMLCheckBox = makeBox(page, "DetectExistingHTMLCheckBox");
    v->addWidget(RAWscanHTMLCheckBox);
    v->addWidget(DetectExistingHTMLCheckBox);
    v->addStretch(1);
}

void SettingsDialog::buildSmartScanPage(QWidget* page) {
    auto* v = static_cast<QVBoxLayout*>(page->layout());
    ContentHTMLCheckBox = makeBox(page, "ContentHTMLCheckBox");
    chkSmartDetectExisting = makeBox(page, "chkSmartDetectExisting");
    v->addWidget(ContentHTMLCheckBox);
    v->addWidget(chkSmartDetectExisting);
    v->addWidget(new QLabel("Please select file types you want to recover:", page));

    scContentTree = new QScrollArea(page);
    scContentTree->setObjectName("scContentTree");
    scContentTree->setWidgetResizable(true);
    auto* inner = new QWidget;
    inner->setObjectName("scContentTreeInner");
    auto* iv = new QVBoxLayout(inner);
    iv->setSpacing(2);
    iv->addWidget(heading("Select By Category:", inner));
    chkAll = makeBox(inner, "chkAll");
    chkAll->setText("All Supported File Types");
    iv->addWidget(chkAll);
    for (const FormatRow& f : kFormats) {
        // The kFormats boxes are made first, so a format id listed there keeps that caption and
        // its place in its group.
        m_formats[f.format] = makeBox(inner, f.name);
        m_formats[f.format]->setText(f.caption);
        m_formats[f.format]->setProperty("format", f.format);
    }
    // A format the table above does not name yet gets a box of its own from
    // its format table, at the end of its group.
    QList<QCheckBox*> added[std::size(kGroups)];
    ensureSmartFormats();
    for (const TSmartFilterRec& r : SmartFilters) {
        // Ids outside m_formats' bounds, or ids that already have a box, are skipped. A new box is
        // named "chk" plus the table's extension and captioned with its description.
        if (r.FormatId < 1 || r.FormatId >= int(m_formats.size()) || m_formats[r.FormatId]) continue;
        const std::string name = "chk" + std::string(r.Extension);
        m_formats[r.FormatId] = makeBox(inner, name.c_str());
        m_formats[r.FormatId]->setText(QString::fromUtf8(r.Description.data(), int(r.Description.size())));
        m_formats[r.FormatId]->setProperty("format", r.FormatId);
        // groupRowOf puts the new box at the end of its group's row.
        added[groupRowOf(r.Group)] << m_formats[r.FormatId];
    }
    for (size_t gi = 0; gi < std::size(kGroups); ++gi) {
        const GroupRow& g = kGroups[gi];
        FormatGroup group;
        group.category = makeBox(inner, g.categoryName);
        group.category->setText(g.categoryCaption);
        // Only rows 5 to 7 have a null hint, so gi - 5 stays within kDerivedGroups.
        group.category->setToolTip(g.hint ? QString(g.hint)
                                          : qs("Supported types: " + smartGroupExtensions(kDerivedGroups[gi - 5])));
        group.all = makeBox(inner, g.allName);
        group.all->setText(g.allCaption);
        for (int f : g.formats) group.items << m_formats[f];
        group.items << added[gi];
        m_groups << group;
    }
    // Only the display order changes; m_groups keeps the row order of kGroups.
    for (int gi : kShownOrder) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(20, 0, 0, 0);
        row->addWidget(m_groups[gi].category);
        iv->addLayout(row);
    }
    iv->addSpacing(6);
    iv->addWidget(heading("Select By Individual File Types:", inner));
    // Each group's "all" box comes first, followed by its format boxes indented beneath it.
    for (int gi : kShownOrder) {
        iv->addWidget(m_groups[gi].all);
        for (QCheckBox* b : m_groups[gi].items) {
            auto* row = new QHBoxLayout;
            row->setContentsMargins(20, 0, 0, 0);
            row->addWidget(b);
            iv->addLayout(row);
        }
    }
    iv->addStretch(1);
    scContentTree->setWidget(inner);
    v->addWidget(scContentTree, 1);

    for (int gi = 0; gi < m_groups.size(); ++gi) {
        // gi is captured by value, so each lambda keeps its own group index.
        for (QCheckBox* b : m_groups[gi].items) connect(b, &QCheckBox::clicked, this, [this, gi] { itemClicked(gi); });
        connect(m_groups[gi].all, &QCheckBox::clicked, this, [this, gi] { allClicked(gi); });
        connect(m_groups[gi].category, &QCheckBox::clicked, this, [this, gi] { categoryClicked(gi); });
    }
    connect(chkAll, &QCheckBox::clicked, this, &SettingsDialog::chkAllClicked);
}

QCheckBox* SettingsDialog::formatBox(int format) const {
    // Ids outside 1 to size - 1 give nullptr, as does an id that never got a box.
    return format >= 1 && format < int(m_formats.size()) ? m_formats[format] : nullptr;
}
QCheckBox* SettingsDialog::categoryBox(int group) const {
    return group >= 0 && group < m_groups.size() ? m_groups[group].category : nullptr;
}
QCheckBox* SettingsDialog::allBox(int group) const {
    return group >= 0 && group < m_groups.size() ? m_groups[group].all : nullptr;
}

void SettingsDialog::applyTexts() {
    setWindowTitle(QString::fromStdString(ProductName) + " - " + msg(MsgSettings));
    pcSettings->setTabText(0, "General");
    pcSettings->setTabText(1, "DeepScan");
    pcSettings->setTabText(2, "SmartScan");
    UpdateHTMLCheckBox->setText(msg(MsgCheckForUpdates));
    {
        // Blocked so that clearing and refilling the combo sends no index-change signals. After
        // the refill, item 0 is current until loadControls sets the saved one.
        QSignalBlocker block(UpdatePeriod);
        UpdatePeriod->clear();
        UpdatePeriod->addItems({"Weekly", "Two-weeks", "Monthly"});
    }
    LogHTMLCheckBox->setText(msg(MsgSendBugReports));
    LogHTMLCheckBox->setToolTip(msg(MsgHelpUsImprove));
    DisablePopupHTMLCheckBox->setText(msg(MsgDisableExitPopup));
    WizardHTMLCheckBox->setText(msg(MsgWizardAtStartup));
    KeepFolderHTMLCheckBox->setText(msg(MsgKeepFolderStructure));
    TimeStampHTMLCheckBox->setText(msg(MsgRestoreTimestamps));
    OptimizeFatHTMLCheckBox->setText(msg(MsgEnableFatOptimization));
    CheckFileTypeHTMLCheckBox->setText(msg(MsgCheckFileType));
    DetectZeroSizedFilesHTMLCheckBox->setText(msg(MsgDetectZeroSized));
    EnableEfsHTMLCheckBox->setText(msg(MsgEnableEfsRestore));
    lWorkspaceDrive->setText(msg(MsgEfsWorkspaceDrive).simplified());
    DeepScanHTMLCheckBox->setText(msg(MsgEnableDeepScan));
    gbTuning->setTitle(" " + msg(MsgDeepScanTuning) + " ");
    lQuality->setText(msg(MsgQuality));
    lSpeed->setText(msg(MsgSpeed));
    RAWscanHTMLCheckBox->setText(msg(MsgIgnoreFileSystem));
    DetectExistingHTMLCheckBox->setText(msg(MsgDetectExisting));
    DetectExistingHTMLCheckBox->setToolTip(msg(MsgDetectExistingExplained));
    ContentHTMLCheckBox->setText("Enable SmartScan");
    chkSmartDetectExisting->setText(msg(MsgDetectExistingSlow));
    chkSmartDetectExisting->setToolTip(msg(MsgDetectExistingExplained));
    tbSet->setText("&OK");
    tbCancel->setText("&Cancel");
}

void SettingsDialog::loadControls() {
    // applyTexts has to come before UpdatePeriod->setCurrentIndex below, because it clears and
    // refills that combo.
    LoadSettings();
    applyTexts();
    const TProgramSettings& s = Settings;
    // Values 1, 2 and 3 map to combo items 0, 1 and 2; for example, 2 selects "Two-weeks". Any
    // other value, such as 0, leaves the box unticked and item 0 selected.
    UpdateHTMLCheckBox->setChecked(s.UpdatePeriod >= 1 && s.UpdatePeriod <= 3);
    UpdatePeriod->setEnabled(UpdateHTMLCheckBox->isChecked());
    UpdatePeriod->setCurrentIndex(UpdateHTMLCheckBox->isChecked() ? s.UpdatePeriod - 1 : 0);
    LogHTMLCheckBox->setChecked(s.SendBugReports);
    DisablePopupHTMLCheckBox->setChecked(s.DisableExitPopup);
    WizardHTMLCheckBox->setChecked(s.WizardAtStartup);
    KeepFolderHTMLCheckBox->setChecked(s.KeepFolders);
    TimeStampHTMLCheckBox->setChecked(s.RestoreTimestamps);
    OptimizeFatHTMLCheckBox->setChecked(s.FatOptimization);
    CheckFileTypeHTMLCheckBox->setChecked(s.CheckFileType);
    DetectZeroSizedFilesHTMLCheckBox->setChecked(s.DetectZeroSized);
    EnableEfsHTMLCheckBox->setChecked(s.EfsRestore);
    DeepScanHTMLCheckBox->setChecked(s.DeepScan);
    tbTune->setValue(std::clamp(int(s.DeepScanTuning), 0, 7));
    RAWscanHTMLCheckBox->setChecked(s.RawScan);
    DetectExistingHTMLCheckBox->setChecked(s.DetectExisting);
    ContentHTMLCheckBox->setChecked(s.SmartScan);
    chkSmartDetectExisting->setChecked(s.SmartDetectExisting);
    ltest->setVisible(AdminMode);

    // The rules run after the boxes are set, so enabled states follow the loaded values. A saved
    // RawScan without DeepScan therefore comes out unticked.
    smartScanRule();
    deepScanRule();
    WizardHTMLCheckBox->setVisible(WizardMode == "1" || WizardMode == "2");

    // Format f is ticked from bit 1<<f; for example, mask 0b110 ticks JPG (1) and BMP (2).
    for (size_t f = 1; f < m_formats.size(); ++f)
        if (m_formats[f]) m_formats[f]->setChecked(s.SmartScanMask & (SmartMask(1) << f));
    // Recomputes each group's "all" and category boxes from its items, and chkAll from the
    // categories, because the loop above ticks format boxes only.
    for (int gi = 0; gi < m_groups.size(); ++gi) itemClicked(gi);
    scContentTree->verticalScrollBar()->setValue(0);
    pcSettings->setCurrentIndex(0);

    {
        QSignalBlocker block(cbDrive);
        cbDrive->clear();
        cbDrive->addItems(efsWorkspaceCandidates(DriveList));
        // Nothing is selected unless EFS restore is on. A saved drive that is no longer a
        // candidate makes findText return -1, which leaves the combo blank.
        cbDrive->setCurrentIndex(-1);
        if (s.EfsRestore) cbDrive->setCurrentIndex(cbDrive->findText(qs(s.EfsWorkspaceDrive)));
    }
    efsRule();
    hideBalloon();
    updateScanMode();
}

void SettingsDialog::tbSetClick() {
    TProgramSettings& s = Settings;
    // The inverse of loadControls: combo item i is stored as i + 1, and an unticked box as 0.
    s.UpdatePeriod = UpdateHTMLCheckBox->isChecked() ? UpdatePeriod->currentIndex() + 1 : 0;
    s.SendBugReports = LogHTMLCheckBox->isChecked();
    s.DisableExitPopup = DisablePopupHTMLCheckBox->isChecked();
    s.WizardAtStartup = WizardHTMLCheckBox->isChecked();
    s.KeepFolders = KeepFolderHTMLCheckBox->isChecked();
    s.RestoreTimestamps = TimeStampHTMLCheckBox->isChecked();
    s.FatOptimization = OptimizeFatHTMLCheckBox->isChecked();
    s.CheckFileType = CheckFileTypeHTMLCheckBox->isChecked();
    s.DetectZeroSized = DetectZeroSizedFilesHTMLCheckBox->isChecked();
    s.EfsRestore = EnableEfsHTMLCheckBox->isChecked();
    // Stored even when EFS restore is off; it is empty when nothing is selected.
    s.EfsWorkspaceDrive = cbDrive->currentText().toStdString();
    s.DeepScan = DeepScanHTMLCheckBox->isChecked();
    s.DeepScanTuning = tbTune->value();
    s.RawScan = RAWscanHTMLCheckBox->isChecked();
    s.DetectExisting = DetectExistingHTMLCheckBox->isChecked();
    s.SmartScan = ContentHTMLCheckBox->isChecked();
    s.SmartDetectExisting = chkSmartDetectExisting->isChecked();
    // Only bits that have a box are set or cleared. Every other bit of SmartScanMask, bit 0
    // included, keeps its loaded value.
    for (size_t f = 1; f < m_formats.size(); ++f) {
        if (!m_formats[f]) continue;
        if (m_formats[f]->isChecked()) s.SmartScanMask |= SmartMask(1) << f;
        else s.SmartScanMask &= ~(SmartMask(1) << f);
    }
    SaveSettings();
    // The balloon is a QToolTip rather than a child of the dialog, so it is hidden by hand before
    // the dialog closes.
    hideBalloon();
    accept();
}

void SettingsDialog::cancelClick() {
    hideBalloon();
    reject();
}

// ---- Rules ----

void SettingsDialog::smartScanRule() {
    bool on = ContentHTMLCheckBox->isChecked();
    chkSmartDetectExisting->setEnabled(on);
    // With SmartScan off, the whole format tree is disabled and its scroll bar hidden.
    scContentTree->setEnabled(on);
    scContentTree->setVerticalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    updateScanMode();
}

void SettingsDialog::deepScanRule() {
    bool on = DeepScanHTMLCheckBox->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{RAWscanHTMLCheckBox, DetectExistingHTMLCheckBox, gbTuning, lQuality, lSpeed})
        w->setEnabled(on);
    // RawScan is only offered together with DeepScan, so turning DeepScan off unticks it. Turning
    // DeepScan back on does not restore it.
    if (!on) RAWscanHTMLCheckBox->setChecked(false);
    updateScanMode();
}

void SettingsDialog::efsRule() {
    bool on = EnableEfsHTMLCheckBox->isChecked();
    lWorkspaceDrive->setEnabled(on);
    cbDrive->setEnabled(on);
}

// SmartScan takes precedence, then a missing DeepScan. For example, smart off, deep on, raw on
// gives RawScan, while smart off, deep off, raw on gives DefaultScan.
QString scanModeText(bool smartScan, bool deepScan, bool rawScan) {
    if (smartScan) return "Using: SmartScan";
    if (!deepScan) return "Using: DefaultScan";
    if (rawScan) return "Using: RawScan";
    return "Using: DeepScan";
}

QString SettingsDialog::scanModeText() const {
    return ui::scanModeText(ContentHTMLCheckBox->isChecked(), DeepScanHTMLCheckBox->isChecked(),
                            RAWscanHTMLCheckBox->isChecked());
}

void SettingsDialog::updateScanMode() { lScanMode->setText(scanModeText()); }

void SettingsDialog::moveModeBar(int index) {
    QWidget* page = pcSettings->widget(index);
    // An index with no tab, such as -1, leaves the bar where it is.
    if (!page) return;
    auto* v = static_cast<QVBoxLayout*>(page->layout());
    // setParent hides a widget, so after being put at the top of the new page's layout the bar is
    // shown again.
    m_modeBar->setParent(page);
    v->insertWidget(0, m_modeBar);
    m_modeBar->show();
}

// ---- Format groups ----

void SettingsDialog::syncChkAll() {
    bool all = true;
    // chkAll is ticked only when every category box is ticked.
    for (const FormatGroup& g : m_groups) all = all && g.category->isChecked();
    chkAll->setChecked(all);
}

void SettingsDialog::itemClicked(int gi) {
    FormatGroup& g = m_groups[gi];
    bool all = true;
    // The group's "all" and category boxes are ticked only when every one of its items is ticked,
    // and unticked otherwise.
    for (QCheckBox* b : g.items) all = all && b->isChecked();
    g.all->setChecked(all);
    g.category->setChecked(all);
    syncChkAll();
}

void SettingsDialog::allClicked(int gi) {
    FormatGroup& g = m_groups[gi];
    // The state of the "all" box is copied to each item and to the category box.
    for (QCheckBox* b : g.items) b->setChecked(g.all->isChecked());
    g.category->setChecked(g.all->isChecked());
    syncChkAll();
}

void SettingsDialog::categoryClicked(int gi) {
    FormatGroup& g = m_groups[gi];
    g.all->setChecked(g.category->isChecked());
    for (QCheckBox* b : g.items) b->setChecked(g.category->isChecked());
    syncChkAll();
}

void SettingsDialog::chkAllClicked() {
    const bool on = chkAll->isChecked();
    for (int gi = 0; gi < m_groups.size(); ++gi) {
        // The category is set first, because categoryClicked copies its state into the group's
        // "all" and item boxes.
        m_groups[gi].category->setChecked(on);
        categoryClicked(gi);
    }
}

// ---- Balloons ----

bool SettingsDialog::eventFilter(QObject* watched, QEvent* e) {
    // Only Enter events are handled. Entering the DeepScan or SmartScan box shows its balloon,
    // entering any other checkbox hides it, and other objects change nothing. Every event still
    // goes on to the base filter.
    if (e->type() == QEvent::Enter) {
        if (auto* box = qobject_cast<QCheckBox*>(watched)) {
            if (box == DeepScanHTMLCheckBox || box == ContentHTMLCheckBox) showBalloon(box);
            else hideBalloon();
        }
    }
    return QDialog::eventFilter(watched, e);
}

void SettingsDialog::showBalloon(QCheckBox* box) {
    // Repeated Enter events on the same box do not restart the tooltip.
    if (m_balloonFor == box) return; // already shown for this box
    m_balloonFor = box;
    bool deep = box == DeepScanHTMLCheckBox;
    QString title = msg(deep ? MsgDeepScanTitle : MsgSmartScanTitle);
    QString text = msg(deep ? MsgDeepScanExplained : MsgSmartScanExplained);
    // Matches <br>, <br/>, <BR /> and similar forms in the message text.
    static const QRegularExpression br("<br\\s*/?>", QRegularExpression::CaseInsensitiveOption);
    // m_balloon keeps a plain-text copy with the breaks turned into newlines, while the HTML
    // version below is what is shown.
    m_balloon = title + "\n" + QString(text).replace(br, "\n");
    QString rich = "<div style='width:400px'><b>" + title.toHtmlEscaped() + "</b><br>" +
                   QString(text).replace(br, "<br>") + "</div>";
    // Shown just below the box, a third of the way across it, for 20 seconds.
    QToolTip::showText(box->mapToGlobal(QPoint(box->width() / 3, box->height())), rich, box, QRect(), 20000);
}

void SettingsDialog::hideBalloon() {
    // Clearing m_balloonFor lets the next Enter on the same box show the balloon again.
    m_balloonFor = nullptr;
    m_balloon.clear();
    QToolTip::hideText();
}

} // namespace rtv::ui
