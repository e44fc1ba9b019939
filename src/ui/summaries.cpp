/*
 * Builds the summary windows shown after a scan and after a recovery, and the reminder shown on
 * exit. The scan summary turns the global found-file list and category list into counts, then into
 * a filled-in text. The recovery summary works from the global recovery counters and the last
 * report. Both use SummaryWindow, a frameless dialog with stacked labels over a bottom row that
 * ends in one main button. Each Show function centres its dialog on the main window and runs it
 * modally.
 */
#include "ui/summaries.h"

#include "common/records.h"
#include "config/settings.h"
#include "scan/categorization.h"
#include "scan/recovery_report.h"
#include "common/write_result.h"
#include "ui/dialogs.h"
#include "ui/pictures.h"
#include "ui/texts.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace rtv::ui {

ScanSummaryCounts scanSummaryCounts() {
    ScanSummaryCounts c;
    // Deleted counts only non-null entries whose file no longer exists.
    c.Total = FoundCount;
    for (int32_t i = 0; i < FoundCount; ++i)
        if (const FileInfo* f = FoundFiles[static_cast<size_t>(i)]; f && !f->Exists) ++c.Deleted;
    // Categories are matched by lower-cased name. "document" is tested first, so a name holding
    // both words adds to Documents only, and a name holding neither adds to nothing.
    for (const FileTypeCategory& cat : CategoryList) {
        QString name = qs(cat.Name).toLower();
        if (name.contains("document")) c.Documents += cat.Info.FileCount;
        else if (name.contains("photo")) c.Photos += cat.Info.FileCount;
    }
    // Misc is whatever the two named groups leave: Total 10 with 3 documents and 4 photos gives 3.
    c.Misc = c.Total - c.Documents - c.Photos;
    return c;
}

QString scanSummaryText(const ScanSummaryCounts& c) {
    QString t = "Successfully found <b>$TOTAL$</b> files. <b>$PHOTOS$</b> are PHOTO related files.<br><b>$DOCS$</b> are "
                "DOCUMENT related files. <b>$MISC$</b> are miscellaneous files.";
    t.replace("$TOTAL$", QString::number(c.Total));
    t.replace("$PHOTOS$", QString::number(c.Photos));
    t.replace("$DOCS$", QString::number(c.Documents));
    t.replace("$MISC$", QString::number(c.Misc));
    // Found files that are not deleted get an extra line only when there are some: Total 12 with
    // Deleted 9 gives "3 are still present", and Total 5 with Deleted 4 gives "1 is".
    if (const int64_t present = c.Total - c.Deleted; present > 0)
        t += QString("<br><b>%1</b> %2 still present on the drive, not deleted.")
                 .arg(present)
                 .arg(present == 1 ? "is" : "are");
    return t;
}

// Lays out, top to bottom: a close mark, four centred rich-text labels, a stretch, and a bottom
// row of optional next-step text, a stretch and the main button.
SummaryWindow::SummaryWindow(QWidget* parent, const QString& headline, const QString& count, const QString& noun,
                             const QString& info, const QString& next, const QString& buttonText,
                             const QString& buttonHint)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setFixedSize(560, 300);
    setObjectName("summary");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(28, 16, 16, 20);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("\u00D7"), this);
    close->setObjectName("closeMark");
    close->setFixedSize(26, 26);
    close->setStyleSheet("QPushButton{background:transparent;color:#b9d6f5;border:none;padding:0;font-size:18pt;font-weight:bold;}"
                         "QPushButton:hover{color:white;}");
    // The close mark rejects the dialog, so buttonClicked is not emitted when the window is closed
    // this way.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    top->addWidget(close);
    v->addLayout(top);

    // Each label is appended to v in call order, so the order of the four calls below is the order
    // on screen.
    auto add = [&](const QString& text, const char* style) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::RichText);
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
        l->setStyleSheet(style);
        v->addWidget(l);
        return l;
    };
    add(headline, "color:#d9e8fb; font-size:12pt;");
    add(count, "color:#ffffff; font-size:30pt; font-weight:bold;");
    add(noun, "color:#d9e8fb; font-size:11pt;");
    add(info, "color:#ffffff; font-size:9pt;");
    v->addStretch(1);
    auto* bottom = m_bottom = new QHBoxLayout;
    if (!next.isEmpty()) {
        auto* n = new QLabel(next, this);
        n->setTextFormat(Qt::RichText);
        n->setStyleSheet("color:#d9e8fb;");
        bottom->addWidget(n);
    }
    bottom->addStretch(1);
    auto* button = new QPushButton(this);
    button->setObjectName("summaryButton");
    button->setText(buttonHint.isEmpty() ? buttonText : buttonText + "\n" + buttonHint);
    button->setStyleSheet("QPushButton{background:#1fae62;color:white;border:none;border-radius:6px;"
                          "padding:8px 22px;font-weight:bold;} QPushButton:hover{background:#2cc573;}");
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, &SummaryWindow::clickButton);
    bottom->addWidget(button);
    v->addLayout(bottom);
}

QPushButton* SummaryWindow::addButton(const QString& text, std::function<void()> action) {
    auto* b = new QPushButton(text, this);
    b->setStyleSheet("QPushButton{background:transparent;color:#ffffff;border:1px solid #b9d6f5;border-radius:6px;"
                     "padding:8px 16px;} QPushButton:hover{background:#2f5f9a;}");
    b->setCursor(Qt::PointingHandCursor);
    connect(b, &QPushButton::clicked, this, std::move(action));
    // The main button is the row's last item, so inserting at count-1 puts each added button
    // directly left of it, after the stretch. Buttons added later sit between the earlier ones and
    // the main button.
    m_bottom->insertWidget(m_bottom->count() - 1, b);
    return b;
}

// The signal is emitted before accept, so connected handlers run while the dialog is still open.
void SummaryWindow::clickButton() {
    emit buttonClicked();
    accept();
}

// Collects the text of every child label, then of every button (the close mark and added buttons
// included), one per line.
QString SummaryWindow::allText() const {
    QStringList parts;
    for (QLabel* l : findChildren<QLabel*>()) parts << l->text();
    for (QPushButton* b : findChildren<QPushButton*>()) parts << b->text();
    return parts.join('\n');
}

void SummaryWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor(36, 80, 138));
    g.setColorAt(1, QColor(14, 40, 76));
    p.fillRect(rect(), g);
    p.setOpacity(0.12);
    // The app picture is drawn faintly, starting 200 and 190 pixels short of the right and bottom
    // edges, so part of it can fall past the corner and be clipped.
    p.drawPixmap(width() - 200, height() - 190, picture("app", QSize(240, 240)));
    p.setOpacity(1);
    p.setPen(QColor(0, 255, 134));
    // The rectangle is shrunk by one pixel on the right and bottom so that the outline lies wholly
    // inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

namespace {
void centreOn(QWidget* w, QWidget* mainWindow) {
    // Moves w so its centre meets the main window's centre. For example, a main-window centre of
    // (500, 400) and a 560 by 300 window, whose local centre is (279, 149), give a top-left of
    // (221, 251). With no main window, w stays where it is.
    if (mainWindow) w->move(mainWindow->geometry().center() - w->rect().center());
}
} // namespace

void ShowScanSummary(QWidget* mainWindow) {
    ScanSummaryCounts c = scanSummaryCounts();
    // The large number is the count of deleted files; the noun under it is singular only for
    // exactly one.
    SummaryWindow w(mainWindow, "We have found", QString::number(c.Deleted),
                    c.Deleted == 1 ? "<p align=\"center\">deleted file</p>" : "<p align=\"center\">deleted files</p>",
                    scanSummaryText(c), "<b>NEXT:</b> Select the files you want to recover.", "Select Your Files",
                    "Click to continue");
    centreOn(&w, mainWindow);
    runModal(w);
}

QString recoverySummaryText(const RecoveryCounters& r) {
    QStringList parts;
    // Each part is a bold number followed by its description: partial 2, overwritten 0 and failed
    // 1 give "2 partial ..., 0 overwritten ..., 1 failed".
    auto add = [&](uint64_t n, const char* what) { parts << QString("<b>%1</b> %2").arg(n).arg(what); };
    add(r.PartialCount, "partial (parts missing or zeros)");
    add(r.OverwrittenCount, "overwritten (content most likely another file's)");
    add(r.FailedCount, "failed");
    // Partial, overwritten and failed always appear, even at zero. Not-attempted appears only for
    // a stopped run or a non-zero count.
    if (r.Stopped || r.NotAttemptedCount > 0) add(r.NotAttemptedCount, "not attempted");
    return parts.join(", ") + ". The status lines name each file; those not written whole stay ticked.";
}

void ShowRecoverySummary(QWidget* mainWindow) {
    const RecoveryCounters& r = Recovery;
    // Total is every selected file, whatever its outcome. With none selected and the run not
    // stopped, n equals total at 0 and the window reads as a plain success.
    const uint64_t total = r.ExactCount + r.OverwrittenCount + r.PartialCount + r.FailedCount + r.NotAttemptedCount;
    const uint64_t n = r.ExactCount;
    // Only a run that wrote every file whole from its own data is a plain success.
    const bool whole = !r.Stopped && n == total;
    // The headline has three cases: whole, stopped, or finished with some files not whole. The
    // last two show "of N selected files" and the breakdown text in place of the folder hint.
    SummaryWindow w(mainWindow,
                    whole       ? "We have recovered"
                    : r.Stopped ? "Recovery stopped. Recovered exactly"
                                : "Not every file came back whole. Recovered exactly",
                    QString::number(n),
                    whole ? QString("<p align=\"center\">%1</p>").arg(n == 1 ? "selected file" : "selected files")
                          : QString("<p align=\"center\">of %1 selected files</p>").arg(total),
                    whole ? "Click the <b>\"View Your Files Now!\"</b> button to open the folder or drive you have "
                            "selected as the destination for your recovered files."
                          : recoverySummaryText(r),
                    QString(), "View Your Files Now!", QString());
    // The main button opens the destination folder taken from the settings.
    QObject::connect(&w, &SummaryWindow::buttonClicked, [] {
        openExternally(QUrl::fromLocalFile(QString::fromStdString(Settings.DestinationPath)));
    });
    // The report button is added only when a report file path was recorded for the last recovery.
    if (!LastRecoveryReport.html.empty()) {
        QPushButton* report = w.addButton("Open the Report", [] {
            openExternally(QUrl::fromLocalFile(QString::fromStdString(LastRecoveryReport.html)));
        });
        report->setObjectName("reportButton");
    }
    centreOn(&w, mainWindow);
    runModal(w);
}

int ShowExitReminder(QWidget* mainWindow) {
    QDialog w(mainWindow, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    w.setWindowTitle(QString::fromStdString(ProductName));
    w.setFixedSize(690, 560);
    w.setObjectName("reminder");
    w.setStyleSheet("#reminder{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #ffffff,stop:1 #e9f0fa);}"
                    "QLabel{color:#1d3557;} QPushButton{background:#2f8fd8;color:white;border:none;border-radius:6px;"
                    "padding:9px 26px;font-weight:bold;font-size:11pt;} QPushButton:hover{background:#46a6f0;}");
    const QString product = QString::fromStdString(ProductKeyName);
    // $PRODUCT in label texts becomes the product key name. Button texts do not pass through fill.
    auto fill = [&](QString s) { return s.replace("$PRODUCT", product); };
    auto* v = new QVBoxLayout(&w);
    v->setContentsMargins(30, 14, 30, 20);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    auto* link = new QPushButton(msg(MsgContinueClosing) + " " + product, &w);
    link->setObjectName("continueLink");
    link->setStyleSheet("QPushButton{background:transparent;color:#0b63c5;text-decoration:underline;padding:2px;"
                        "font-weight:normal;font-size:9pt;}");
    link->setCursor(Qt::PointingHandCursor);
    top->addWidget(link);
    v->addLayout(top);
    auto label = [&](const QString& text, const char* style = "") {
        auto* l = new QLabel(fill(text), &w);
        l->setTextFormat(Qt::RichText);
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
        l->setStyleSheet(style);
        v->addWidget(l);
    };
    label("UNABLE TO FIND YOUR FILE?", "font-size:18pt;font-weight:bold;color:#163763;");
    label("You might need to run a", "font-size:11pt;");
    label("DEEPER", "font-size:22pt;font-weight:bold;color:#1fae62;");
    label("scan, which will take a little longer.", "font-size:11pt;");
    v->addSpacing(10);
    auto* cols = new QHBoxLayout;
    // Each column is three centred labels over a button that ends the dialog with that column's
    // own result code.
    auto column = [&](const QString& a, const QString& b, const QString& c, const QString& button, int result) {
        auto* box = new QVBoxLayout;
        for (const QString& t : {a, b, c}) {
            auto* l = new QLabel(fill(t), &w);
            l->setTextFormat(Qt::RichText);
            l->setAlignment(Qt::AlignCenter);
            l->setWordWrap(true);
            box->addWidget(l);
        }
        auto* pb = new QPushButton(button, &w);
        pb->setCursor(Qt::PointingHandCursor);
        QObject::connect(pb, &QPushButton::clicked, &w, [&w, result] { w.done(result); });
        box->addWidget(pb, 0, Qt::AlignHCenter);
        cols->addLayout(box);
    };
    column("<b>Looking to Recover Photos or Documents?</b>", "Try the $PRODUCT <B>SmartScan</B> Feature.",
           "The <B>SmartScan</B> <I>WILL</I> find most of them!", "Start SmartScan", ExitRescanSmart);
    column("<b>Looking to Recover Other Files?</b>", "Try the $PRODUCT <B>DeepScan</B> Feature.",
           "The <B>DeepScan</B> <I>WILL</I> recover most files!", "Start DeepScan", ExitRescanDeep);
    v->addLayout(cols);
    v->addSpacing(12);
    label("<b>Need to recover more than just photos or documents?</b>");
    label("The SmartScan supports these popular file types:");
    auto* badges = new QHBoxLayout;
    badges->addStretch(1);
    // The colours and words arrays are paired by index, and the loop bound of 7 matches their
    // length.
    const char* colours[] = {"#2f8fd8", "#1fae62", "#3b5bdb", "#2b8a3e", "#d9363e", "#f08c2e", "#9b6bd6"};
    const char* words[] = {"JPG", "PNG", "DOC", "XLS", "PDF", "ZIP", "RAR"};
    for (int i = 0; i < 7; ++i) {
        auto* b = new QLabel(words[i], &w);
        b->setAlignment(Qt::AlignCenter);
        b->setFixedSize(44, 30);
        b->setStyleSheet(QString("background:%1;color:white;font-weight:bold;border-radius:5px;").arg(colours[i]));
        badges->addWidget(b);
    }
    badges->addStretch(1);
    v->addLayout(badges);
    label("7z, ARJ, BMP, DOC, DOCX, GIF, JPEG, JPG, PDF, PNG, PPT, PPTX, RAR, TIF, TIFF, XLS, XLSX, ZIP, ZIPX",
          "color:#51607a;");
    v->addStretch(1);
    QObject::connect(link, &QPushButton::clicked, &w, [&w] { w.done(ExitContinue); });
    centreOn(&w, mainWindow);
    int r = runModal(w);
    // Only the three codes set by this dialog's own link and buttons pass through; any other
    // result, such as closing with the title-bar button, is returned as ExitClosed.
    return (r == ExitContinue || r == ExitRescanSmart || r == ExitRescanDeep) ? r : ExitClosed;
}

} // namespace rtv::ui
