/*
 * Builds and runs the modal filter dialog over the shared FilterState. showFor fills the texts
 * first; load then copies FilterState into the controls and enables each group's fields by its
 * check box. Set writes every control back into a new FilterState, emits filterChanged and
 * accepts; Clear unticks the groups and then does the same as Set. Dates travel as day numbers
 * counted from kEpoch, and sizes are shown in KiB but stored in bytes. The window paints its own
 * left band, which the layout's wide left margin leaves free.
 */
#include "ui/filter_dialog.h"

#include "config/settings.h"
#include "scan/filter.h"
#include "ui/dialogs.h"
#include "ui/pictures.h"
#include "ui/texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace rtv::ui {

namespace {
// Day zero of the day numbers stored in the filter state.
const QDate kEpoch(1899, 12, 30);
}

// Whole days from kEpoch: 1899-12-31 gives 1, and 1899-12-29 gives -1.
double dayNumber(const QDate& d) { return static_cast<double>(kEpoch.daysTo(d)); }
// The fraction is dropped toward minus infinity, so 1.75 gives 1899-12-31 and -0.5 gives
// 1899-12-29. A time of day never moves the date forward.
QDate dateOfDayNumber(double t) { return kEpoch.addDays(static_cast<qint64>(std::floor(t))); }

FilterDialog::FilterDialog(QWidget* parent) : QDialog(parent) {
    // A fixed, always-on-top dialog with only a title and a close button.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setObjectName("filterForm");
    // #filterForm matches the object name set just above, and QPushButton#tbCancel matches the
    // name given to the Cancel button below.
    setStyleSheet(R"(
        #filterForm { background: white; }
        QCheckBox { font-weight: bold; color: #1d3557; }
        QPushButton { background: #2f8fd8; color: white; border: none; border-radius: 4px; padding: 5px 16px; }
        QPushButton:hover { background: #46a6f0; }
        QPushButton#tbCancel { background: #8c9bb0; }
        QLineEdit, QComboBox, QDateEdit, QSpinBox { border: 1px solid #c9d3e3; border-radius: 3px; padding: 2px 4px; }
        QSpinBox { padding-right: 18px; }
        QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: border; width: 16px;
            border-left: 1px solid #c9d3e3; background: #f2f5fa; }
        QSpinBox::up-button { subcontrol-position: top right; }
        QSpinBox::down-button { subcontrol-position: bottom right; }
        QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: #dfe9f7; }
        QSpinBox::up-arrow { image: url(:/pictures/arrow_up.svg); width: 8px; height: 6px; }
        QSpinBox::down-arrow { image: url(:/pictures/arrow_down.svg); width: 8px; height: 6px; }
    )");

    NameHTMLCheckBox = new QCheckBox(this);
    NameAdvEdit = new QLineEdit(this);
    NameAdvEdit->setMaxLength(255);
    DateHTMLCheckBox = new QCheckBox(this);
    DateALComboBox = new QComboBox(this);
    FromHTMLStaticText = new QLabel(this);
    ToHTMLStaticText = new QLabel(this);
    // Both dates start at today; load replaces them with the stored range only when the date
    // filter is on.
    FromDateDBAdvSpinEdit = new QDateEdit(QDate::currentDate(), this);
    ToDateDBAdvSpinEdit = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* e : {FromDateDBAdvSpinEdit, ToDateDBAdvSpinEdit}) {
        e->setCalendarPopup(true);
        // The popup's last week row needs the calendar's full height.
        if (QCalendarWidget* c = e->calendarWidget()) c->setMinimumSize(c->sizeHint() + QSize(16, 24));
        // Dates are shown in the short format of the user's locale.
        e->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
        e->setMinimumDate(QDate(1601, 1, 1));
        // markDate recolours each edit whenever its own date changes, red when dateLooksWrong
        // holds. load's setDate triggers this too when it changes the date.
        connect(e, &QDateEdit::dateChanged, this, [this, e] { markDate(e); });
    }
    SizeHTMLCheckBox = new QCheckBox(this);
    SizeALComboBox = new QComboBox(this);
    SizeDBAdvSpinEdit = new QSpinBox(this);
    // The bound is in KiB. Its upper limit is the same 999999 that load clamps a stored byte size
    // to, and the arrows step by 100 KiB.
    SizeDBAdvSpinEdit->setRange(0, 999999);
    SizeDBAdvSpinEdit->setSingleStep(100);
    OverwrittenHTMLCheckBox = new QCheckBox(this);
    TemporaryHTMLCheckBox = new QCheckBox(this);
    tbSet = new QPushButton(this);
    tbCancel = new QPushButton(this);
    tbCancel->setObjectName("tbCancel");
    tbClear = new QPushButton(this);
    // Enter in any field presses Set.
    tbSet->setDefault(true);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    int r = 0;
    // Each check box spans all four columns from column 0, while its fields start at column 1, so
    // they sit indented under it; column 0 is kept at least 18 pixels wide for that indent.
    grid->addWidget(NameHTMLCheckBox, r++, 0, 1, 4);
    grid->addWidget(NameAdvEdit, r++, 1, 1, 3);
    // Rows given only a minimum height of 6 are empty spacers between the groups.
    grid->setRowMinimumHeight(r++, 6);
    grid->addWidget(DateHTMLCheckBox, r++, 0, 1, 4);
    grid->addWidget(DateALComboBox, r++, 1, 1, 3);
    grid->addWidget(FromHTMLStaticText, r, 1);
    grid->addWidget(FromDateDBAdvSpinEdit, r++, 2, 1, 2);
    grid->addWidget(ToHTMLStaticText, r, 1);
    grid->addWidget(ToDateDBAdvSpinEdit, r++, 2, 1, 2);
    grid->setRowMinimumHeight(r++, 6);
    grid->addWidget(SizeHTMLCheckBox, r++, 0, 1, 4);
    grid->addWidget(SizeALComboBox, r, 1);
    grid->addWidget(SizeDBAdvSpinEdit, r, 2);
    grid->addWidget(new QLabel("KiB", this), r++, 3);
    grid->setRowMinimumHeight(r++, 6);
    grid->addWidget(OverwrittenHTMLCheckBox, r++, 0, 1, 4);
    grid->addWidget(TemporaryHTMLCheckBox, r++, 0, 1, 4);
    grid->setColumnMinimumWidth(0, 18);
    // Column 2 takes the spare width, so the date edits and the size spin box stretch.
    grid->setColumnStretch(2, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(tbClear);
    buttons->addStretch(1);
    buttons->addWidget(tbCancel);
    buttons->addWidget(tbSet);

    auto* v = new QVBoxLayout(this);
    // The left margin of 96 keeps the 76-pixel band drawn by paintEvent clear, with 20 pixels to
    // spare.
    v->setContentsMargins(96, 20, 24, 16);
    v->addLayout(grid);
    v->addStretch(1);
    v->addSpacing(10);
    v->addLayout(buttons);

    // Each group's check box enables or disables its fields as it is toggled.
    connect(NameHTMLCheckBox, &QCheckBox::toggled, this, &FilterDialog::enableDependents);
    connect(DateHTMLCheckBox, &QCheckBox::toggled, this, &FilterDialog::enableDependents);
    connect(SizeHTMLCheckBox, &QCheckBox::toggled, this, &FilterDialog::enableDependents);
    connect(tbSet, &QPushButton::clicked, this, &FilterDialog::tbSetClick);
    connect(tbCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(tbClear, &QPushButton::clicked, this, &FilterDialog::tbClearClick);
    // The size is fixed, matching the fixed-size window hint set above.
    setFixedSize(470, 430);
}

// Paints the whole dialog white, then a vertical dark-blue gradient band 76 pixels wide at the
// left edge.
void FilterDialog::paintEvent(QPaintEvent*) {
    // The background picture: a band down the left with the filter glyph.
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(36, 80, 138));
    g.setColorAt(1, QColor(22, 55, 99));
    p.fillRect(QRect(0, 0, 76, height()), g);
    p.setRenderHint(QPainter::Antialiasing);
    // A six-point funnel outline inside the band, from x 18 to 58 at the top down to its stem,
    // which ends at y 72.
    QPainterPath funnel;
    funnel.moveTo(18, 30);
    funnel.lineTo(58, 30);
    funnel.lineTo(43, 50);
    funnel.lineTo(43, 66);
    funnel.lineTo(33, 72);
    funnel.lineTo(33, 50);
    funnel.closeSubpath();
    p.fillPath(funnel, QColor(0, 255, 134));
    // The 48-pixel program picture sits 14 pixels from the left and 14 from the bottom (62 minus
    // 48), so 14 + 48 + 14 fills the 76-pixel band.
    p.drawPixmap(14, height() - 62, picture("app", QSize(48, 48)));
}

void FilterDialog::applyTexts() {
    setWindowTitle(QString::fromStdString(ProductName) + msg(MsgFilterTitle));
    NameHTMLCheckBox->setText(msg(MsgFilterName));
    DateHTMLCheckBox->setText(msg(MsgFilterWhenModified));
    FromHTMLStaticText->setText(msg(MsgFilterFrom));
    ToHTMLStaticText->setText(msg(MsgFilterTo));
    // clear() leaves the combo with no current item, so the choice is read before and put back
    // after. On the first call the combo is empty, -1 is read, and std::max turns it into 0; the
    // size combo below works the same way.
    int d = DateALComboBox->currentIndex();
    DateALComboBox->clear();
    DateALComboBox->addItems({msg(MsgFilterModifiedDate), msg(MsgFilterCreatedDate)});
    DateALComboBox->setCurrentIndex(std::max(0, d));
    SizeHTMLCheckBox->setText(msg(MsgFilterWhatSize));
    int s = SizeALComboBox->currentIndex();
    SizeALComboBox->clear();
    SizeALComboBox->addItems({msg(MsgFilterAtLeast), msg(MsgFilterAtMost)});
    SizeALComboBox->setCurrentIndex(std::max(0, s));
    OverwrittenHTMLCheckBox->setText(msg(MsgHideOverwritten));
    TemporaryHTMLCheckBox->setText(msg(MsgHideTemporary));
    tbSet->setText(msg(MsgSetFilter));
    tbCancel->setText(msg(MsgCancel));
    tbClear->setText(msg(MsgClearFilter));
}

// Called by each group check box's toggled signal and once by load. setChecked with an unchanged
// value emits no toggled, so without that call the fields could keep a stale enabled state.
void FilterDialog::enableDependents() {
    NameAdvEdit->setEnabled(NameHTMLCheckBox->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{DateALComboBox, FromHTMLStaticText, ToHTMLStaticText,
                                                      FromDateDBAdvSpinEdit, ToDateDBAdvSpinEdit})
        w->setEnabled(DateHTMLCheckBox->isChecked());
    SizeALComboBox->setEnabled(SizeHTMLCheckBox->isChecked());
    SizeDBAdvSpinEdit->setEnabled(SizeHTMLCheckBox->isChecked());
}

// An invalid date also counts as wrong; 1979-12-31 is wrong and 1980-01-01 is not.
bool FilterDialog::dateLooksWrong(const QDate& d) { return !d.isValid() || d < QDate(1980, 1, 1); }

void FilterDialog::markDate(QDateEdit* edit) {
    // An empty style sheet puts the edit back to its normal colour.
    edit->setStyleSheet(dateLooksWrong(edit->date()) ? "color: red;" : QString());
}

void FilterDialog::load() {
    // A group that is off shows defaults, not its stored values: empty text, the first choice,
    // today's dates and a zero size.
    const ResultFilterState& f = FilterState;
    NameHTMLCheckBox->setChecked(f.FilterName);
    NameAdvEdit->setText(f.FilterName ? QString::fromStdString(f.FilterNameText) : QString());
    DateHTMLCheckBox->setChecked(f.FilterDate);
    DateALComboBox->setCurrentIndex(f.FilterDate ? f.FilterDateKind : 0);
    FromDateDBAdvSpinEdit->setDate(f.FilterDate ? dateOfDayNumber(f.FilterDateFrom) : QDate::currentDate());
    ToDateDBAdvSpinEdit->setDate(f.FilterDate ? dateOfDayNumber(f.FilterDateTo) : QDate::currentDate());
    SizeHTMLCheckBox->setChecked(f.FilterSize);
    SizeALComboBox->setCurrentIndex(f.FilterSize ? f.FilterSizeKind : 0);
    // Bytes become whole KiB, rounded down and held to the spin box's maximum. For example,
    // 1,500,000 bytes shows 1464, and Set then stores 1,499,136.
    SizeDBAdvSpinEdit->setValue(f.FilterSize ? static_cast<int>(std::min<int64_t>(f.FilterSizeBytes / 1024, 999999)) : 0);
    OverwrittenHTMLCheckBox->setChecked(f.HideOverwritten);
    TemporaryHTMLCheckBox->setChecked(f.HideTemporary);
    enableDependents();
}

int FilterDialog::showFor(QWidget* mainWindow) {
    // Texts come first because they fill the two combo boxes, and load can only select an item
    // that exists.
    applyTexts();
    load();
    // The dialog opens 300 pixels right of and 130 pixels below the main window's top-left corner.
    if (mainWindow) move(mainWindow->geometry().topLeft() + QPoint(300, 130));
    // The result is the dialog's exit code from runModal.
    return runModal(*this);
}

// Every control is written back, including those of groups left off, so their text and dates stay
// in FilterState while the flag is off. An empty combo's -1 is stored as 0, and the KiB value goes
// back to bytes, so 100 becomes 102,400.
void FilterDialog::tbSetClick() {
    FilterState = ResultFilterState{
        .FilterName = NameHTMLCheckBox->isChecked(),
        .FilterNameText = NameAdvEdit->text().toStdString(),
        .FilterDate = DateHTMLCheckBox->isChecked(),
        .FilterDateKind = static_cast<uint8_t>(std::max(0, DateALComboBox->currentIndex())),
        .FilterDateFrom = dayNumber(FromDateDBAdvSpinEdit->date()),
        .FilterDateTo = dayNumber(ToDateDBAdvSpinEdit->date()),
        .FilterSize = SizeHTMLCheckBox->isChecked(),
        .FilterSizeKind = static_cast<uint8_t>(std::max(0, SizeALComboBox->currentIndex())),
        .FilterSizeBytes = int64_t(SizeDBAdvSpinEdit->value()) * 1024,
        .HideOverwritten = OverwrittenHTMLCheckBox->isChecked(),
        .HideTemporary = TemporaryHTMLCheckBox->isChecked(),
    };
    // Listeners hear of the change before the dialog closes.
    emit filterChanged();
    accept();
}

// The name text, the dates and the size number are left as they are; with every flag off, they no
// longer filter anything.
void FilterDialog::tbClearClick() {
    NameHTMLCheckBox->setChecked(false);
    DateHTMLCheckBox->setChecked(false);
    SizeHTMLCheckBox->setChecked(false);
    DateALComboBox->setCurrentIndex(0);
    SizeALComboBox->setCurrentIndex(0);
    OverwrittenHTMLCheckBox->setChecked(false);
    TemporaryHTMLCheckBox->setChecked(false);
    // Clearing applies at once: the cleared state is stored, filterChanged is emitted and the
    // dialog closes.
    tbSetClick();
}

} // namespace rtv::ui
