// The picture view of the file list: the same rows and ticks as the list,
// each drawn as a thumbnail of the file. Thumbnails are read from the
// file's own clusters (through the readers the preview uses, on the main
// thread, one file per turn of the event loop), decoded by at most two
// threads, and kept for the session in a cache bounded in bytes.
#pragma once

#include "common/records.h"

#include <QCache>
#include <QImage>
#include <QListView>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <deque>

namespace rtv::ui {

class FileListModel;

class ThumbnailView : public QListView {
    Q_OBJECT
public:
    static constexpr int ThumbnailSide = 128;
    static constexpr qsizetype CacheBytes = 96 * 1024 * 1024;

    explicit ThumbnailView(FileListModel* model, QWidget* parent = nullptr);
    ~ThumbnailView() override;

    // The thumbnail of `file` when made (a null image when it could not be
    // made); nullptr when not made yet, after asking for it.
    const QImage* thumbnail(const FileInfo* file, int row);
    // Work not started is dropped: the list shows other files now.
    void cancel();
    // The found files are gone (a new scan): the cache goes with them.
    void forgetAll();
    // Waits until every thumbnail asked for is made (tests, screenshots).
    bool waitIdle(int milliseconds);
    // While a scan or a recovery runs the readers are theirs: nothing is read
    // for a thumbnail until it ends.
    void setPaused(bool paused);

signals:
    // A double click: the big preview of the row.
    void previewWanted(int row);
    void thumbnailReady();

private:
    void readNext();
    void done(const FileInfo* file, quint64 generation, QImage image);

    FileListModel* m_model;
    QThreadPool m_pool;
    QCache<const FileInfo*, QImage> m_cache;
    struct Wanted {
        const FileInfo* file;
        int row;
    };
    std::deque<Wanted> m_wanted; // newest first: what is on screen now
    QSet<const FileInfo*> m_pending;      // wanted, being read or decoded
    QTimer m_reader;
    quint64 m_generation = 0; // moves on with each cancel(): later results are dropped
    quint64 m_session = 0;    // moves on with each forgetAll()
    bool m_paused = false;
};

// The bytes of a found file as recovery would write them, at most `limit`
// bytes from its start (a file that is larger gives its first `limit`).
QByteArray readFoundFile(FileInfo& file, int64_t limit);

} // namespace rtv::ui
