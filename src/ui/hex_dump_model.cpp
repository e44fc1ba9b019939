/*
 * Shows a found file as hexadecimal rows of 16 bytes. It reads the file in 64 KiB blocks through
 * the engine's writer, and only when a row in that block is asked for. Up to CachedBlocks blocks
 * are kept, most recently used first, and a read that fails keeps whatever bytes arrived.
 */
#include "ui/hex_dump_model.h"

#include "common/out_stream.h"
#include "common/records.h"
#include "scan/recovery.h"
#include "ui/renderers.h"

#include <QFontDatabase>

#include <algorithm>
#include <cstring>

namespace rtv::ui {

HexDumpModel::HexDumpModel(QObject* parent) : QAbstractListModel(parent) {}

void HexDumpModel::setFile(FileInfo* file) {
    beginResetModel();
    // An empty file is treated as no file, so rowCount is 0.
    m_file = file && file->FileSize > 0 ? file : nullptr;
    m_cache.clear();
    m_readError.clear();
    m_blocksRead = 0;
    m_offsetDigits = 3;
    if (m_file)
        while (m_offsetDigits < 16 && (m_file->FileSize - 1) >> (4 * m_offsetDigits) != 0) ++m_offsetDigits;
    endResetModel();
}

int HexDumpModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_file) return 0;
    // Rounds up, so 17 bytes make 2 rows; the count is capped at INT32_MAX.
    return static_cast<int>(std::min<int64_t>((m_file->FileSize + 15) / 16, INT32_MAX));
}

const std::vector<uint8_t>& HexDumpModel::block(int64_t index) const {
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
        if (it->first == index) {
            m_cache.splice(m_cache.begin(), m_cache, it);
            return m_cache.front().second;
        }
    const int64_t from = index * BlockSize;
    WindowOutStream out(from, std::min(BlockSize, m_file->FileSize - from));
    m_readError.clear();
    try {
        // With no writer for the engine kind, the block stays empty and its rows show the
        // could-not-be-read text.
        if (Writer writer = writerFor(m_file->EngineKind)) writer(*m_file, out);
    } catch (...) {
        // The rows read before it stopped are still shown.
        m_readError = exceptionText(std::current_exception());
    }
    ++m_blocksRead;
    m_cache.emplace_front(index, std::move(out.bytes()));
    // Past CachedBlocks, the least recently used block is dropped.
    if (m_cache.size() > CachedBlocks) m_cache.pop_back();
    return m_cache.front().second;
}

QVariant HexDumpModel::data(const QModelIndex& index, int role) const {
    if (!m_file || !index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::FontRole) return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (role != Qt::DisplayRole) return {};
    const int64_t offset = int64_t(index.row()) * 16;
    const std::vector<uint8_t>& bytes = block(offset / BlockSize);
    // BlockSize is a multiple of 16, so a row never spans two blocks: row 5000 is offset 80000,
    // which is block 1, byte 14464.
    const int64_t inBlock = offset % BlockSize;
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(16, m_file->FileSize - offset));
    if (inBlock >= int64_t(bytes.size()))
        return QString::asprintf("%0*llX:", m_offsetDigits, static_cast<unsigned long long>(offset)) + "  (could not be read)";
    const size_t n = std::min(wanted, bytes.size() - static_cast<size_t>(inBlock));
    return hexRowText(uint64_t(offset), bytes.data() + inBlock, n, m_offsetDigits);
}

} // namespace rtv::ui
