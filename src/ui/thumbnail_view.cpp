/*
 * Shows the found files as a grid of thumbnails and makes each one only when its cell is drawn.
 * The delegate asks thumbnail() for every cell it paints; a miss puts the file at the front of
 * m_wanted and starts a zero-interval timer, whose readNext reads one still-visible file's bytes
 * on the main thread and hands them to the pool to decode. The image comes back through a queued
 * call to done(), which caches it with its byte size as cost and repaints. m_generation and
 * m_session, moved on by cancel() and forgetAll(), tell results of dropped work from current ones.
 */
#include "ui/thumbnail_view.h"

#include "common/out_stream.h"
#include "scan/engine_table.h"
#include "ui/file_list_model.h"
#include "ui/thumbnails.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>

#include <string_view>

namespace rtv::ui {

namespace {

// Pictures are read as far as the preview reads them; a video's frame is
// looked for in its first part.
constexpr int64_t PictureReadLimit = 4 * 1024 * 1024;
// Videos get sixteen times the picture limit, 64 MiB against 4 MiB, because a frame can lie well
// past the start of the file.
constexpr int64_t VideoReadLimit = 64 * 1024 * 1024;

// The extension keeps its dot and starts at the last dot: "a.tar.gz" gives ".gz", and a name with
// no dot gives an empty view.
std::string_view extensionOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Each cell: the thumbnail in place of the rating icon, once it is made.
class ThumbnailDelegate : public QStyledItemDelegate {
public:
    ThumbnailDelegate(ThumbnailView* view, FileListModel* model) : QStyledItemDelegate(view), m_view(view), m_model(model) {}

protected:
    // Runs for each cell before it is drawn, so asking for the thumbnail here is what starts its
    // making; until a non-null image is cached, the cell keeps the model's own icon.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->decorationSize = QSize(ThumbnailView::ThumbnailSide, ThumbnailView::ThumbnailSide);
        option->decorationAlignment = Qt::AlignCenter;
        option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
        option->textElideMode = Qt::ElideMiddle;
        option->backgroundBrush = Qt::NoBrush; // the list's row stripes mean nothing here
        // A row the model no longer has keeps the default look and asks for nothing.
        const FileInfo* f = m_model->fileAt(index.row());
        if (!f) return;
        const QImage* image = m_view->thumbnail(f, index.row());
        if (image && !image->isNull()) option->icon = QIcon(QPixmap::fromImage(*image));
    }

private:
    ThumbnailView* m_view;
    FileListModel* m_model;
};

} // namespace

// The engine's writer for the file's kind fills a stream that keeps at most min(FileSize, limit)
// bytes, so a 10 MB picture under the 4 MB limit gives its first 4 MB. A zero or negative size or
// limit gives an empty array, and a kind with no writer writes nothing.
QByteArray readFoundFile(FileInfo& file, int64_t limit) {
    if (file.FileSize <= 0 || limit <= 0) return {};
    WindowOutStream out(0, std::min(file.FileSize, limit));
    try {
        if (Writer writer = writerFor(file.EngineKind)) writer(file, out);
    } catch (...) {
        // What was read before the error is what there is.
    }
    const auto& bytes = out.bytes();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

ThumbnailView::ThumbnailView(FileListModel* model, QWidget* parent) : QListView(parent), m_model(model) {
    // At most two decodes run at once; cache cost is counted in bytes of image data, so CacheBytes
    // bounds the memory held by kept thumbnails.
    m_pool.setMaxThreadCount(2);
    m_cache.setMaxCost(CacheBytes);
    setModel(model);
    setModelColumn(FileListModel::Name);
    setItemDelegate(new ThumbnailDelegate(this, model));
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    // Batched layout places 500 items per pass, so a long list does not hold up the event loop
    // while it is laid out.
    setLayoutMode(QListView::Batched);
    setBatchSize(500);
    setUniformItemSizes(true);
    setWordWrap(false);
    setIconSize(QSize(ThumbnailSide, ThumbnailSide));
    setGridSize(QSize(ThumbnailSide + 36, ThumbnailSide + 40));
    setSpacing(4);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Single-shot at zero interval: readNext runs on the next turn of the event loop, so painting
    // and input are handled between reads.
    m_reader.setSingleShot(true);
    m_reader.setInterval(0);
    connect(&m_reader, &QTimer::timeout, this, &ThumbnailView::readNext);
    connect(this, &QListView::doubleClicked, this, [this](const QModelIndex& i) {
        if (i.isValid()) emit previewWanted(i.row());
    });
    // Another view of the list: what was asked for the old one is dropped.
    connect(model, &QAbstractItemModel::modelReset, this, &ThumbnailView::cancel);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ThumbnailView::cancel);
}

ThumbnailView::~ThumbnailView() {
    // Decodes not started are dropped and running ones awaited, so no pool job outlives the view.
    m_pool.clear();
    m_pool.waitForDone();
}

const QImage* ThumbnailView::thumbnail(const FileInfo* file, int row) {
    // Keys are FileInfo pointers; a hit may be a null image, cached when decoding failed.
    if (const QImage* image = m_cache.object(file)) return image;
    // A file already pending is not queued twice, and a hidden view queues nothing; new requests
    // go to the front so the cells painted last are read first.
    if (!m_pending.contains(file) && isVisible()) {
        m_pending.insert(file);
        m_wanted.push_front({file, row});
        if (!m_reader.isActive()) m_reader.start();
    }
    return nullptr;
}

void ThumbnailView::cancel() {
    // Decodes already running still reach the cache, but with the old generation they no longer
    // trigger a repaint.
    ++m_generation;
    m_pool.clear();
    m_wanted.clear();
    m_pending.clear();
}

void ThumbnailView::forgetAll() {
    cancel();
    // The session checked in the callback makes even the caching of older results stop, since
    // their pointers belonged to the files now gone.
    ++m_session;
    m_cache.clear();
}

// One file a turn: read here, where the readers live, decoded by the pool.
void ThumbnailView::readNext() {
    // While paused the queue is kept as it is; setPaused(false) restarts the timer.
    if (m_paused) return;
    // Entries that are no longer shown are dropped without reading until one shown file is found;
    // only that one is read this turn.
    while (!m_wanted.empty()) {
        const auto [file, row] = m_wanted.front();
        m_wanted.pop_front();
        // Still listed and on screen? Files scrolled past are not read.
        const bool shown = m_model->fileAt(row) == file &&
                           visualRect(m_model->index(row, FileListModel::Name)).intersects(viewport()->rect());
        if (!shown) {
            m_pending.remove(file);
            continue;
        }
        FileInfo& f = *const_cast<FileInfo*>(file);
        const std::string_view ext = extensionOf(f.FileName.view());
        const bool video = isVideoExtension(ext);
        QByteArray bytes = readFoundFile(f, video ? VideoReadLimit : PictureReadLimit);
        const std::string extension(ext);
        // Generation and session are taken now, so the result is judged by the state at the time
        // of reading.
        const quint64 generation = m_generation, session = m_session;
        QPointer<ThumbnailView> self(this);
        // The decode runs on a pool thread, and the result is handed back as a queued call on the
        // view's thread, which touches the view only when the QPointer is still set and the
        // session has not moved on.
        m_pool.start([self, file, bytes = std::move(bytes), extension, generation, session] {
            QImage image = makeThumbnail(bytes, extension, QSize(ThumbnailSide, ThumbnailSide));
            QMetaObject::invokeMethod(
                self.data(),
                [self, file, image = std::move(image), generation, session] {
                    if (self && self->m_session == session) self->done(file, generation, image);
                },
                Qt::QueuedConnection);
        });
        // One read per turn; the restart below handles the rest of the queue.
        break;
    }
    if (!m_wanted.empty()) m_reader.start();
}

void ThumbnailView::done(const FileInfo* file, quint64 generation, QImage image) {
    m_pending.remove(file);
    // Failed decodes are cached too, as null images at the floor cost of 64, so a file that cannot
    // be decoded is not read again at every paint. A 128 by 128 image at four bytes a pixel costs
    // 65,536, so about 1,536 of them fit in CacheBytes.
    const qsizetype cost = std::max<qsizetype>(image.sizeInBytes(), 64);
    m_cache.insert(file, new QImage(std::move(image)), cost);
    // A result from before cancel() is kept but repaints nothing.
    if (generation == m_generation) viewport()->update();
    emit thumbnailReady();
}

void ThumbnailView::setPaused(bool paused) {
    m_paused = paused;
    if (!paused && !m_wanted.empty()) m_reader.start();
}

// Forces a layout and a synchronous repaint so the delegate queues what is visible, then handles
// events in 20 ms slices until the queue, the pending set and the pool are all empty. The last
// processEvents delivers done() calls still queued after the threads finished; false means the
// time ran out.
bool ThumbnailView::waitIdle(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    // Laid out and drawn now: what is on screen is asked for.
    QCoreApplication::processEvents();
    doItemsLayout();
    viewport()->repaint();
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (m_wanted.empty() && m_pending.isEmpty() && m_pool.activeThreadCount() == 0) {
            QCoreApplication::processEvents();
            if (m_pending.isEmpty()) return true;
        }
    }
    return false;
}

} // namespace rtv::ui
