// The hexadecimal dump of a found file as a list of rows, 16 bytes each.
// Rows are read from the file's own clusters through the engine's writer,
// a block at a time as the view asks for them; a few blocks are kept, so
// a file of any size is shown whole without being held in memory.
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

namespace rtv {
struct FileInfo;
}

namespace rtv::ui {

class HexDumpModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int64_t BlockSize = 64 * 1024;
    static constexpr size_t CachedBlocks = 8;

    explicit HexDumpModel(QObject* parent = nullptr);

    // The file to show; nullptr shows nothing. The model keeps the pointer:
    // set nullptr before the file goes away.
    void setFile(FileInfo* file);
    FileInfo* file() const { return m_file; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Why the last block read stopped short (empty when it did not).
    QString readError() const { return m_readError; }
    // Blocks read from the drive since setFile (tests: rows are read on demand).
    int blocksRead() const { return m_blocksRead; }

private:
    // The bytes of block `index`; fewer than asked for when the read stopped.
    const std::vector<uint8_t>& block(int64_t index) const;

    FileInfo* m_file = nullptr;
    int m_offsetDigits = 8;
    mutable std::list<std::pair<int64_t, std::vector<uint8_t>>> m_cache; // most recently used first
    mutable QString m_readError;
    mutable int m_blocksRead = 0;
};

} // namespace rtv::ui
