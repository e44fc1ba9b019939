// The lower pane: the status list with the progress panel, and the preview
// of a list row.
#include "ui/main_window.h"

#include "common/raw_reader.h"
#include "config/settings.h"
#include "scan/result_list.h"
#include "ui/file_list_model.h"
#include "ui/filter_dialog.h"
#include "ui/hex_dump_model.h"
#include "ui/preview_pane.h"
#include "ui/renderers.h"
#include "ui/scan_wizard.h"
#include "ui/settings_dialog.h"
#include "ui/texts.h"
#include "ui/user_choice.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace rtv::ui {

namespace {

// The object name lets the style sheet dress every pane header alike; its 24 px height matches the
// preview's header box.
QLabel* headerLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName("paneHeader");
    l->setFixedHeight(24);
    l->setContentsMargins(6, 0, 6, 0);
    return l;
}

} // namespace

// Builds a stack with two pages, the status panel and the preview panel; showStatusPanel and
// showPreviewPanel switch between them.
QWidget* MainWindow::buildLowerPane() {
    m_lower = new QStackedWidget;
    m_lower->setObjectName("lowerPane");

    // Status panel: the status list and, while working, the progress panel.
    m_statusPanel = new QWidget;
    auto* sh = new QHBoxLayout(m_statusPanel);
    sh->setContentsMargins(0, 0, 0, 0);
    sh->setSpacing(6);
    auto* listBox = new QVBoxLayout;
    listBox->setSpacing(0);
    m_statusHeader = headerLabel(m_statusPanel);
    m_statusList = new QListWidget(m_statusPanel);
    m_statusList->setUniformItemSizes(true);
    m_statusList->setSelectionMode(QAbstractItemView::NoSelection);
    listBox->addWidget(m_statusHeader);
    listBox->addWidget(m_statusList, 1);
    sh->addLayout(listBox, 1);

    // The progress panel stays 200 px wide and hidden beside the status list until work starts.
    m_progressPanel = new QWidget(m_statusPanel);
    m_progressPanel->setFixedWidth(200);
    auto* pv = new QVBoxLayout(m_progressPanel);
    pv->setContentsMargins(0, 0, 0, 0);
    m_progressHeader = headerLabel(m_progressPanel);
    m_progress = new QProgressBar(m_progressPanel);
    m_progress->setRange(0, 100);
    m_progress->setFormat("%p%");
    m_timeLeftLabel = new QLabel(m_progressPanel);
    m_timeLeftLabel->setWordWrap(true);
    m_timeLeftLabel->hide();
    m_stopButton = new QPushButton(m_progressPanel);
    // The stop button stays disabled until there is something to stop.
    m_stopButton->setEnabled(false);
    connect(m_stopButton, &QPushButton::clicked, this, &MainWindow::stopClick);
    pv->addWidget(m_progressHeader);
    pv->addSpacing(8);
    pv->addWidget(m_progress);
    pv->addWidget(m_timeLeftLabel);
    pv->addSpacing(8);
    pv->addWidget(m_stopButton, 0, Qt::AlignHCenter);
    pv->addStretch(1);
    m_progressPanel->hide();
    sh->addWidget(m_progressPanel);

    // Preview panel.
    m_previewPanel = new QWidget;
    auto* pvl = new QVBoxLayout(m_previewPanel);
    pvl->setContentsMargins(0, 0, 0, 0);
    pvl->setSpacing(0);
    auto* headerBox = new QWidget(m_previewPanel);
    headerBox->setObjectName("paneHeaderBox");
    headerBox->setFixedHeight(24);
    auto* hb = new QHBoxLayout(headerBox);
    hb->setContentsMargins(6, 0, 6, 0);
    m_previewHeader = new QLabel(headerBox);
    m_previewHeader->setStyleSheet("font-weight:bold; color:#1d3557;");
    m_hexBox = new QCheckBox(headerBox);
    m_hexBox->setChecked(Settings.HexPreview);
    // When clicked is emitted the box is already in its new state, which showPreview reads. The
    // row is the current one, or else the one remembered when the list lost focus; the new mode is
    // saved after the preview is redrawn.
    connect(m_hexBox, &QCheckBox::clicked, this, [this](bool on) {
        int row = m_fileView->currentIndex().isValid() ? m_fileView->currentIndex().row() : m_lastPreviewed.row();
        if (row >= 0 && row < m_fileModel->rowCount()) showPreview(row);
        Settings.HexPreview = on;
        SaveSettings();
    });
    hb->addWidget(m_previewHeader);
    hb->addStretch(1);
    hb->addWidget(m_hexBox);
    m_previewScroll = new QScrollArea(m_previewPanel);
    // The inner widget keeps its own size instead of the viewport's, so a large picture scrolls
    // instead of being squeezed.
    m_previewScroll->setWidgetResizable(false);
    m_previewScroll->setStyleSheet("QScrollArea { border: 1px solid #c9d3e3; background: white; }");
    auto* inner = new QWidget;
    inner->setStyleSheet("background: white;");
    auto* il = new QVBoxLayout(inner);
    il->setContentsMargins(4, 4, 4, 4);
    m_previewStatus = new QLabel(inner);
    m_previewStatus->setStyleSheet("color:#51607a;");
    m_previewImage = new QLabel(inner);
    m_previewImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    il->addWidget(m_previewStatus);
    il->addWidget(m_previewImage, 1);
    il->addStretch(0);
    m_previewScroll->setWidget(inner);
    // The dump and the scroll area share the panel; showPreview shows only one of them at a time.
    m_hexModel = new HexDumpModel(this);
    m_hexView = new QListView(m_previewPanel);
    m_hexView->setObjectName("hexView");
    m_hexView->setModel(m_hexModel);
    m_hexView->setUniformItemSizes(true); // millions of rows scroll without measuring each
    m_hexView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_hexView->hide();
    pvl->addWidget(headerBox);
    pvl->addWidget(m_previewScroll, 1);
    pvl->addWidget(m_hexView, 1);

    m_lower->addWidget(m_statusPanel);
    m_lower->addWidget(m_previewPanel);
    return m_lower;
}

void MainWindow::showStatusPanel() { m_lower->setCurrentWidget(m_statusPanel); }
void MainWindow::showPreviewPanel() { m_lower->setCurrentWidget(m_previewPanel); }

void MainWindow::clearPreview() {
    // An empty index marks that no row is previewed, which lets a click on any row preview it
    // again.
    m_previewed = QPersistentModelIndex();
    if (m_hexModel) m_hexModel->setFile(nullptr);
    m_previewImage->clear();
    // Shrinking the label to 0 by 0 keeps the old picture's size from leaving scroll room behind.
    m_previewImage->resize(0, 0);
    m_previewStatus->clear();
}

void MainWindow::showPreview(int row) {
    FileInfo* f = m_fileModel->fileAt(row);
    if (!f) return;
    clearPreview();
    showPreviewPanel();
    // The waiting message is shown first, and the hex path returns before it is cleared.
    m_previewStatus->setText(msg(MsgGeneratingPreview));
    m_previewStatus->show();
    const bool hex = m_hexBox->isChecked();
    m_hexView->setVisible(hex);
    m_previewScroll->setVisible(!hex);
    if (hex) {
        // The whole file, whatever its size: the view reads the rows it shows.
        m_hexModel->setFile(f);
        m_hexView->scrollToTop();
        m_previewed = m_fileModel->index(row, 0);
        return;
    }
    // Painting events run so that the waiting message appears before PreparePreview may take long;
    // user input is held back meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QImage image;
    // The drawing width is the viewport less 30 px, never under 100: a 530 px viewport gives 500.
    int width = std::max(100, m_previewScroll->viewport()->width() - 30);
    int r = PreparePreview(*f, image, width, m_hexBox->isChecked());
    // The result indexes this table: 1 empty file, 2 too large, 3 read error, 4 corrupt, 5 no
    // previewer; 0 is success and has no message.
    static const Msg messages[] = {Msg(0), MsgPreviewEmptyFile, MsgPreviewTooLarge, MsgPreviewReadError,
                                   MsgPreviewCorrupt, MsgNoPreviewer};
    m_previewed = m_fileModel->index(row, 0);
    // What stopped the read or the drawing, after the message of the result.
    const QString readError = lastPreviewReadError();
    // A corrupt result takes its detail from the drawing error; every other result takes the read
    // error.
    const QString why = r == 4 ? lastPreviewError() : readError;
    if (r == 0) {
        // A read that stopped early still shows its first part, and says so.
        if (readError.isEmpty()) {
            m_previewStatus->clear();
            m_previewStatus->hide();
        } else {
            m_previewStatus->setText(msg(MsgPreviewReadError) + " (" + readError + ")");
        }
        // Pictures fit the pane; text and dumps scroll.
        if (lastPreviewType().startsWith("image/")) {
            // Pictures are only shrunk, never enlarged, to the viewport less 10 px, keeping their
            // shape and no smaller than 16 by 16: 2000 by 1000 in a 790 by 590 room becomes 790 by
            // 395.
            QSize room = m_previewScroll->viewport()->size() - QSize(10, 10);
            if (image.width() > room.width() || image.height() > room.height())
                image = image.scaled(room.expandedTo(QSize(16, 16)), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        m_previewImage->setPixmap(QPixmap::fromImage(image));
        m_previewImage->resize(image.size());
    } else {
        // A result outside 1 to 5 gives no message of its own, only the detail in brackets if
        // there is one.
        QString text = r >= 1 && r <= 5 ? msg(messages[r]) : QString();
        if (!why.isEmpty()) text += " (" + why + ")";
        m_previewStatus->setText(text);
    }
    // With a non-resizable scroll area, the inner widget has to be resized to the new picture or
    // text for the scroll bars to match.
    m_previewScroll->widget()->adjustSize();
}

} // namespace rtv::ui
