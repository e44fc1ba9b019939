/*
 * Builds the file-type tables from an XML table and sorts found files into them by extension.
 * buildFileTypeTablesFrom first fills GroupList from group elements. It then fills CategoryList
 * from category elements that refer to those groups by name. Last, it files every group that no
 * category named, plus an Other Files entry, under Uncategorized Files. Each category group keeps
 * its group's extensions as one comma-terminated string, and categorizeFrom finds a file's matches
 * by searching those strings. ExtensionClasses caches that search so each distinct upper-cased
 * extension is classified once per run.
 */
#include "scan/categorization.h"

#include "common/records.h"
#include "config/messages.h"

#include <pugixml.hpp>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace rtv {

std::vector<FileTypeGroup> GroupList;
std::vector<FileTypeCategory> CategoryList;

namespace {

// ASCII-only: bytes outside a to z, non-ASCII ones included, pass through unchanged.
char upperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Element, group and category names are compared this way, ignoring ASCII case only.
bool sameTextIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperChar(a[i]) != upperChar(b[i])) return false;
    return true;
}

// Text, comment and other non-element nodes never match, whatever their name.
bool isElement(const pugi::xml_node& n, std::string_view name) {
    return n.type() == pugi::node_element && sameTextIgnoringCase(n.name(), name);
}

// Attributes are looked up by exact name, as the table writes them.
const pugi::xml_attribute attributeOf(const pugi::xml_node& n, const char* name) {
    return n.attribute(name);
}

// Linear search that returns the first group whose name equals `name` ignoring ASCII case, or -1.
int32_t groupIndexOf(std::string_view name) {
    for (size_t i = 0; i < GroupList.size(); ++i)
        if (sameTextIgnoringCase(GroupList[i].Name, name)) return static_cast<int32_t>(i);
    return -1;
}

// Appends an empty category when none has the name. The returned reference points into
// CategoryList and is invalidated by the next push_back there.
FileTypeCategory& categoryNamed(std::string_view name) {
    for (auto& c : CategoryList)
        if (sameTextIgnoringCase(c.Name, name)) return c;
    CategoryList.push_back(FileTypeCategory{std::string(name), {}});
    return CategoryList.back();
}

// A decimal number, -1 when the text is not one (or does not fit).
int32_t parseImageIndex(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    // Empty or blank text gives -1 rather than strtoll's 0.
    if (*p == '\0') return -1;
    // errno must be cleared first, because strtoll only sets it and never clears it.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(p, &end, 10);
    // Leading blanks are allowed, but anything after the digits, trailing spaces included, gives
    // -1: " 12" gives 12, "12 " gives -1.
    if (end == p || *end != '\0' || errno == ERANGE || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        return -1;
    return static_cast<int32_t>(v);
}

// Each extension is followed by a comma, so .JPG and .JPEG give ".JPG,.JPEG,". A group without
// extensions gives the lone "," that TCategoryGroup also starts with, which no needle of classify
// can occur in.
std::string joinedExtensions(const FileTypeGroup& g) {
    if (g.Extensions.empty()) return ",";
    std::string s;
    for (const auto& e : g.Extensions) {
        s += e.Extension;
        s += ',';
    }
    return s;
}

// The tables are walked iteratively: a hostile override file must not be
// able to exhaust the stack with deep nesting.
template <typename Visit>
void walkElements(const pugi::xml_node& root, std::string_view stopAt, Visit visit) {
    std::vector<pugi::xml_node> stack;
    // Children are pushed last to first so they pop, and are visited, in document order.
    for (pugi::xml_node c = root.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
    while (!stack.empty()) {
        pugi::xml_node n = stack.back();
        stack.pop_back();
        if (n.type() != pugi::node_element) continue;
        // The subtree of a matching element is not entered, so a group nested inside a group is
        // never read as a group of its own.
        if (isElement(n, stopAt)) {
            visit(n);
            continue;
        }
        for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) stack.push_back(c);
    }
}

// Group elements whose names are equal ignoring case merge into one GroupList entry. A group
// without a name attribute joins the Other Files group.
void readGroups(const pugi::xml_node& doc) {
    walkElements(doc, "group", [](const pugi::xml_node& g) {
        const pugi::xml_attribute nameAttr = attributeOf(g, "name");
        const std::string name = nameAttr ? nameAttr.value() : std::string(OtherFilesName);
        int32_t index = groupIndexOf(name);
        if (index < 0) {
            GroupList.push_back(FileTypeGroup{name, {}, false});
            index = static_cast<int32_t>(GroupList.size() - 1);
        }
        FileTypeGroup& group = GroupList[static_cast<size_t>(index)];
        for (pugi::xml_node f = g.first_child(); f; f = f.next_sibling()) {
            if (!isElement(f, "file")) continue;
            const pugi::xml_attribute ext = attributeOf(f, "extension");
            if (!ext) continue;
            // Extensions are stored upper-cased and kept once each. A file element without an
            // extension attribute is skipped.
            std::string upper = upperAscii(ext.value());
            bool have = false;
            for (const auto& e : group.Extensions) have = have || e.Extension == upper;
            if (!have) group.Extensions.push_back(FileTypeExtension{std::move(upper), NoImageIndex});
        }
        // imageindex sets the number of the group's first extension, which imageIndex() reports. A
        // later group element of the same name overwrites it, and a group still without extensions
        // ignores it.
        const pugi::xml_attribute image = attributeOf(g, "imageindex");
        if (!group.Extensions.empty() && image)
            group.Extensions.front().Number = parseImageIndex(image.value());
    });
}

// Must run after readGroups, because each group reference is resolved through groupIndexOf and
// copies that group's extensions and picture as they stand then.
void readCategories(const pugi::xml_node& doc) {
    walkElements(doc, "category", [](const pugi::xml_node& c) {
        const pugi::xml_attribute nameAttr = attributeOf(c, "name");
        // Categories merge by name ignoring case. One without a name attribute is filed under
        // Uncategorized Files.
        FileTypeCategory& category =
            categoryNamed(nameAttr ? std::string_view(nameAttr.value()) : UncategorizedName);
        for (pugi::xml_node g = c.first_child(); g; g = g.next_sibling()) {
            if (!isElement(g, "group")) continue;
            const pugi::xml_attribute groupName = attributeOf(g, "name");
            if (!groupName) continue;
            bool have = false;
            // Repeated references are dropped by exact, case-sensitive name, although the lookup
            // in GroupList ignores case.
            for (const auto& cg : category.Info.Groups) have = have || cg.Name == groupName.value();
            if (have) continue;
            TCategoryGroup cg;
            cg.Name = groupName.value();
            cg.GroupIndex = groupIndexOf(cg.Name);
            // A name with no group keeps GroupIndex -1, the lone comma and NoImageIndex, so no
            // file matches it.
            if (cg.GroupIndex >= 0) {
                FileTypeGroup& group = GroupList[static_cast<size_t>(cg.GroupIndex)];
                cg.Extensions = joinedExtensions(group);
                cg.ImageIndex = group.imageIndex();
                // Marks the group so addUncategorized does not list it a second time.
                group.InCategory = true;
            }
            category.Info.Groups.push_back(std::move(cg));
        }
    });
}

// Collects into Uncategorized Files, in GroupList order, every group no category referenced. It
// runs after readCategories, or on an empty CategoryList.
void addUncategorized() {
    FileTypeCategory& rest = categoryNamed(UncategorizedName);
    for (size_t i = 0; i < GroupList.size(); ++i) {
        const FileTypeGroup& g = GroupList[i];
        if (g.InCategory) continue;
        TCategoryGroup cg;
        cg.Name = g.Name;
        cg.GroupIndex = static_cast<int32_t>(i);
        cg.ImageIndex = g.imageIndex();
        cg.Extensions = joinedExtensions(g);
        rest.Info.Groups.push_back(std::move(cg));
    }
    bool haveOther = false;
    for (const auto& cg : rest.Info.Groups) haveOther = haveOther || cg.Name == OtherFilesName;
    // The Other Files entry keeps the lone comma and so matches no extension; categorizeFrom adds
    // unmatched files to it directly. It is skipped when an entry of that exact name is already
    // listed.
    if (!haveOther) {
        TCategoryGroup other;
        other.Name = std::string(OtherFilesName);
        other.GroupIndex = OtherFilesGroupIndex;
        rest.Info.Groups.push_back(std::move(other));
    }
}

// What every file with one particular extension matched, found once per
// distinct extension by the table's own rule (the extension and a comma
// occur in the group's list) and reused for every further file.
struct ExtensionClass {
    // Bit j stands for category j of CategoryList; categories from 256 on get no bit.
    std::bitset<256> categories;
    // GroupIndex + 1 of the last matching group, with categories and their groups taken in order.
    // An unresolved group (-1) gives 0.
    uint16_t groupId = OtherFilesGroupId;
    std::vector<std::pair<uint32_t, uint32_t>> matches; // (category, group in category)
    // The files seen with this class during one categorizeFrom run, added to the counts at its
    // end.
    uint64_t files = 0;
};

// Maps extensions to indices into m_classes. Extensions of up to 7 bytes are packed into 64-bit
// keys in an open-addressing table, and longer ones go to an unordered_map. Class 0 is shared by
// every extension that matches nothing.
class ExtensionClasses {
public:
    explicit ExtensionClasses(size_t otherCategory) : m_otherCategory(otherCategory) {
        m_classes.emplace_back(); // 0: no extension or no match
        // Class 0 carries the Uncategorized category's bit, so unmatched files still count as
        // being in it.
        if (otherCategory < 256) m_classes[0].categories.set(otherCategory);
        // The slot count must stay a power of two for the mask in classOf.
        m_slots.assign(64, Slot{});
    }

    // The class of an upper-cased extension (with its dot, not empty).
    uint32_t classOf(std::string_view ext) {
        if (ext.size() <= 7) {
            // The length goes in the top byte and the characters in the low seven, so distinct
            // extensions give distinct keys. Because ext is not empty, no key is 0, the empty-slot
            // mark. For ".JPG", 4 << 56 is combined with '.', 'J', 'P', 'G' in bytes 0 to 3.
            uint64_t key = static_cast<uint64_t>(ext.size()) << 56;
            for (size_t i = 0; i < ext.size(); ++i)
                key |= static_cast<uint64_t>(static_cast<uint8_t>(ext[i])) << (8 * i);
            size_t mask = m_slots.size() - 1;
            size_t h = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
            // Linear probing that ends because grow keeps at least half the slots empty.
            while (m_slots[h].key != 0) {
                if (m_slots[h].key == key) return m_slots[h].cls;
                h = (h + 1) & mask;
            }
            // A miss is classified and cached, unmatched extensions included, so classify runs
            // once per distinct extension.
            const uint32_t cls = classify(ext);
            m_slots[h] = Slot{key, cls};
            // Doubles the table once more than half the slots are used: 33 used of 64 grows it to
            // 128.
            if (++m_used * 2 > m_slots.size()) grow();
            return cls;
        }
        // Extensions longer than 7 bytes cannot be packed, so they are cached by their text.
        auto it = m_long.find(std::string(ext));
        if (it != m_long.end()) return it->second;
        const uint32_t cls = classify(ext);
        m_long.emplace(std::string(ext), cls);
        return cls;
    }

    std::vector<ExtensionClass>& classes() { return m_classes; }

private:
    struct Slot {
        uint64_t key = 0;
        uint32_t cls = 0;
    };

    // Searches every category group's list for the extension plus a comma, the way
    // joinedExtensions writes each entry. Every hit is recorded so its counts can be raised later.
    uint32_t classify(std::string_view ext) {
        std::string needle(ext);
        needle += ',';
        ExtensionClass c;
        for (size_t j = 0; j < CategoryList.size(); ++j) {
            const auto& groups = CategoryList[j].Info.Groups;
            for (size_t k = 0; k < groups.size(); ++k) {
                if (groups[k].Extensions.find(needle) == std::string::npos) continue;
                c.matches.emplace_back(static_cast<uint32_t>(j), static_cast<uint32_t>(k));
                if (j < 256) c.categories.set(j);
                c.groupId = static_cast<uint16_t>(groups[k].GroupIndex + 1);
            }
        }
        // With no hit the result is class 0 and nothing is added, so unmatched extensions share
        // one class.
        if (c.matches.empty()) return 0;
        m_classes.push_back(std::move(c));
        return static_cast<uint32_t>(m_classes.size() - 1);
    }

    // Reinserts every used slot into twice as many slots under the new mask. Slot positions
    // change; the stored classes do not.
    void grow() {
        std::vector<Slot> old;
        old.swap(m_slots);
        m_slots.assign(old.size() * 2, Slot{});
        const size_t mask = m_slots.size() - 1;
        for (const Slot& s : old) {
            if (s.key == 0) continue;
            size_t h = static_cast<size_t>((s.key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
            while (m_slots[h].key != 0) h = (h + 1) & mask;
            m_slots[h] = s;
        }
    }

    size_t m_otherCategory;
    std::vector<ExtensionClass> m_classes;
    std::vector<Slot> m_slots;
    size_t m_used = 0;
    std::unordered_map<std::string, uint32_t> m_long;
};

} // namespace

// Both tables are cleared first, so a second build replaces them rather than adding to them. When
// the XML does not parse, neither reader runs and Uncategorized Files holds only Other Files.
bool buildFileTypeTablesFrom(std::string_view xml) {
    GroupList.clear();
    CategoryList.clear();
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (parsed) {
        // readGroups must come first, because readCategories resolves group names against
        // GroupList.
        readGroups(doc);
        readCategories(doc);
    }
    addUncategorized();
    return static_cast<bool>(parsed);
}

bool BuildFileTypeTables() {
    const std::vector<uint8_t> table = LoadResData(ResFileTypeTable);
    return buildFileTypeTablesFrom(
        std::string_view(reinterpret_cast<const char*>(table.data()), table.size()));
}

namespace {

// Categorizes the files [from, FoundCount) and adds them to the counts.
void categorizeFrom(int32_t from) {
    // Ensures an Uncategorized category with Other Files exists when the tables were never built.
    if (CategoryList.empty()) addUncategorized();
    size_t otherCategory = 0, otherGroup = 0;
    // Finds Uncategorized Files and its Other Files group. If several match, the last wins; if
    // none does, both indices stay 0.
    for (size_t j = 0; j < CategoryList.size(); ++j) {
        auto& c = CategoryList[j];
        if (c.Name == UncategorizedName) {
            otherCategory = j;
            for (size_t k = 0; k < c.Info.Groups.size(); ++k)
                if (c.Info.Groups[k].Name == OtherFilesName) otherGroup = k;
        }
    }

    ExtensionClasses classes(otherCategory);
    // A stack buffer for the upper-cased extension, so most files need no allocation; longer
    // extensions go through upperAscii.
    char ext[64];
    // A negative `from` starts at 0. Null entries of FoundFiles are skipped and counted nowhere.
    for (int32_t i = std::max<int32_t>(from, 0); i < FoundCount; ++i) {
        FileInfo* f = FoundFiles[static_cast<size_t>(i)];
        if (!f) continue;
        const std::string_view name = f->FileName.view();
        // The extension runs from the last dot on, dot included: "a.tar.gz" gives ".GZ". A name
        // without a dot is class 0.
        const size_t dot = name.rfind('.');
        uint32_t cls = 0;
        if (dot != std::string_view::npos) {
            const std::string_view raw = name.substr(dot);
            if (raw.size() <= sizeof ext) {
                for (size_t k = 0; k < raw.size(); ++k) ext[k] = upperChar(raw[k]);
                cls = classes.classOf(std::string_view(ext, raw.size()));
            } else {
                cls = classes.classOf(upperAscii(raw));
            }
        }
        // Each file takes its class's category set and group id without any further search.
        ExtensionClass& c = classes.classes()[cls];
        ++c.files;
        f->Categories = c.categories;
        f->GroupId = c.groupId;
    }

    auto& all = classes.classes();
    // Files of class 0 count once toward Uncategorized Files and once toward its Other Files
    // group.
    if (otherCategory < CategoryList.size()) {
        auto& rest = CategoryList[otherCategory].Info;
        rest.FileCount += static_cast<int32_t>(all[0].files);
        if (otherGroup < rest.Groups.size())
            rest.Groups[otherGroup].FileCount += static_cast<int32_t>(all[0].files);
    }
    // Every other class adds its file count to each matched group, and to that group's category
    // total once per matched group.
    for (size_t n = 1; n < all.size(); ++n) {
        for (const auto& [j, k] : all[n].matches) {
            CategoryList[j].Info.FileCount += static_cast<int32_t>(all[n].files);
            CategoryList[j].Info.Groups[k].FileCount += static_cast<int32_t>(all[n].files);
        }
    }
}

} // namespace

// Zeroes every count first, then categorizes all of FoundFiles, so the totals describe the current
// list only.
void CategorizeFiles() {
    for (auto& c : CategoryList) {
        c.Info.FileCount = 0;
        for (auto& g : c.Info.Groups) g.FileCount = 0;
    }
    categorizeFrom(0);
}

// Counts are added to, not reset, so each index range should be passed only once after the last
// CategorizeFiles.
void CategorizeNewFiles(int32_t from) { categorizeFrom(from); }

} // namespace rtv
