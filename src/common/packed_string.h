// A small immutable string for the result records: one pointer wide, empty
// without a heap block, shared (not copied) when one record's text is handed
// to another — most files of a folder carry the same folder path. The count is
// not atomic: records are written by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace rtv {

// The only data member is the block pointer, so an empty string carries no heap block at all.
class PackedString {
public:
    PackedString() = default;
    PackedString(std::string_view s) { assign(s); }
    PackedString(const char* s) { assign(s ? std::string_view(s) : std::string_view()); }
    PackedString(const std::string& s) { assign(s); }
    // A copy shares the other string's block and raises its count; the text itself is not
    // duplicated.
    PackedString(const PackedString& o) : m_block(o.m_block) { retain(); }
    PackedString(PackedString&& o) noexcept : m_block(o.m_block) { o.m_block = nullptr; }
    ~PackedString() { release(); }

    PackedString& operator=(const PackedString& o) {
        // Comparing blocks rather than objects keeps self-assignment from releasing the only
        // reference, which would null the source and leave the string empty.
        if (m_block != o.m_block) {
            release();
            m_block = o.m_block;
            retain();
        }
        return *this;
    }
    PackedString& operator=(PackedString&& o) noexcept {
        if (this != &o) {
            release();
            m_block = o.m_block;
            o.m_block = nullptr;
        }
        return *this;
    }
    PackedString& operator=(std::string_view s) {
        // The old block is released before the new text is copied in.
        release();
        assign(s);
        return *this;
    }
    PackedString& operator=(const std::string& s) { return *this = std::string_view(s); }
    PackedString& operator=(const char* s) { return *this = std::string_view(s ? s : ""); }

    std::string_view view() const {
        // With no block, view and c_str still give an empty text, so callers never see a null
        // pointer.
        return m_block ? std::string_view(m_block->text, m_block->length) : std::string_view();
    }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    const char* c_str() const { return m_block ? m_block->text : ""; }
    size_t size() const { return m_block ? m_block->length : 0; }
    bool empty() const { return size() == 0; }
    // Only this holder's reference is dropped; other strings sharing the block keep their text.
    void clear() { release(); }

    // Equality compares the text, so two strings built separately with the same characters are
    // equal even though their blocks differ.
    friend bool operator==(const PackedString& a, const PackedString& b) { return a.view() == b.view(); }
    friend bool operator==(const PackedString& a, std::string_view b) { return a.view() == b; }

private:
    // The header is followed directly by the characters: the block is allocated with the text's
    // length plus one byte beyond the header, not with the declared one-element array.
    struct Block {
        uint32_t refs;
        uint32_t length;
        char text[1];
    };
    void assign(std::string_view s) {
        // An empty input stores no block. For "abc" the allocation is offsetof(Block, text) + 3 +
        // 1 = 12 bytes, holding a count of 1, a length of 3 and a terminating NUL for c_str.
        m_block = nullptr;
        if (s.empty()) return;
        auto* b = static_cast<Block*>(std::malloc(offsetof(Block, text) + s.size() + 1));
        if (!b) throw std::bad_alloc();
        b->refs = 1;
        b->length = static_cast<uint32_t>(s.size());
        std::memcpy(b->text, s.data(), s.size());
        b->text[s.size()] = '\0';
        m_block = b;
    }
    void retain() {
        if (m_block) ++m_block->refs;
    }
    void release() {
        // The block is freed only when its last sharer lets go; the pointer is cleared either way,
        // so a second release does nothing.
        if (m_block && --m_block->refs == 0) std::free(m_block);
        m_block = nullptr;
    }
    Block* m_block = nullptr;
};

} // namespace rtv
