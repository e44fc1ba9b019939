// Where texts come from: the override file, the language module, the
// program's own table, in that order.
#include "config/messages.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace rtv {
namespace {

// Module paths are built from the build's module folder and the platform's shared-library suffix,
// so the same names work on each platform.
const std::string kModuleDir = RETROVO_LANGUAGE_MODULES;
const std::string kExt = platform::sharedLibrarySuffix();
const std::string kModule = kModuleDir + "/retrovo_test_language_module" + kExt;
// A shared library that the module search must pass over when it is copied under a name like the
// program's.
const std::string kNotAModule = kModuleDir + "/retrovo_test_not_a_module" + kExt;
const std::string kOverride = std::string(RETROVO_TEST_FIXTURES) + "/config/override.res";
// The exact bytes of resource 150 in the override fixture; tests compare against them to tell
// whether the override file answered.
const std::string kOverrideTable =
    "<filetypes><group name=\"Override\" imageindex=\"1\"><file extension=\".OVR\"/></group>"
    "</filetypes>";

// An unopened stream gives an empty range, so a missing file reads as an empty vector.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode writes the bytes unchanged, and any earlier file at the path is replaced.
void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each test gets a fresh temporary folder. The override file and the loaded module are
// process-wide, so they are reset afterwards.
class MessageSources : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "rtv-msg-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so pattern names the folder it created.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        installOverrideFile({});
        // The module is unloaded before the folder is removed, because the loaded module may be
        // one of the copies kept in m_dir.
        unloadLanguageModule();
        fs::remove_all(m_dir);
    }
    // The module's record of the buffer sizes it was called with.
    std::vector<int32_t> callSizes() {
        // RTLD_NOLOAD returns a handle only if the library is already loaded, so this reaches the
        // module the program loaded. The dlclose below drops only the reference taken here.
        void* h = dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(h, nullptr);
        if (!h) return {};
        auto sizes = reinterpret_cast<int32_t (*)(int32_t*, int32_t)>(dlsym(h, "TestCallSizes"));
        std::vector<int32_t> out(16);
        // The return value is the number of sizes written, and out is trimmed to it.
        out.resize(static_cast<size_t>(sizes(out.data(), 16)));
        dlclose(h);
        return out;
    }
    void resetCalls() {
        void* h = dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(h, nullptr);
        // Clears the module's record, so that callSizes reports only the calls made after this
        // point.
        reinterpret_cast<void (*)()>(dlsym(h, "TestResetCalls"))();
        dlclose(h);
    }
    fs::path m_dir;
};

TEST_F(MessageSources, ModuleSearchKeepsTheFirstLibraryWithGetMessage) {
    // The folder holds two real modules and several entries the search must skip: a library
    // without the lookup function, a real module with the wrong prefix, a file that is not a
    // library, and a folder with the library suffix.
    fs::copy_file(kNotAModule, m_dir / ("retrovo_none" + kExt));
    fs::copy_file(kModule, m_dir / ("retrovo_de" + kExt));
    fs::copy_file(kModule, m_dir / ("retrovo_fr" + kExt));
    fs::copy_file(kModule, m_dir / ("other_es" + kExt)); // not named like the program
    writeFile(m_dir / ("retrovo_broken" + kExt), {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    fs::create_directory(m_dir / ("retrovo_folder" + kExt));

    // Whatever order the folder lists them in, the kept one is the first
    // listed of the two real modules.
    std::string expected;
    // The expectation is built from the same listing the search uses, so it holds in whatever
    // order the file system returns entries.
    for (const auto& p : platform::listFiles(m_dir.string(), "retrovo", kExt))
        if (p.ends_with("retrovo_de" + kExt) || p.ends_with("retrovo_fr" + kExt)) {
            expected = p;
            break;
        }
    // findLanguageModule returns the chosen path and also loads it; the next lookup is answered by
    // that module.
    EXPECT_EQ(findLanguageModule(m_dir.string()), expected);
    EXPECT_EQ(LoadStringRes(10001), "Module drives");

    unloadLanguageModule();
    EXPECT_EQ(LoadStringRes(10001), "Drives");
    fs::remove(m_dir / ("retrovo_de" + kExt));
    fs::remove(m_dir / ("retrovo_fr" + kExt));
    // With only unusable entries left, the search returns an empty path and no module answers.
    EXPECT_EQ(findLanguageModule(m_dir.string()), "");
    EXPECT_EQ(LoadStringRes(10001), "Drives");
}

TEST_F(MessageSources, OverrideThenModuleThenOwnTable) {
    // The module must be loaded before the override, so that each case shows which of the three
    // sources won.
    ASSERT_EQ(findLanguageModule(kModuleDir), kModule);
    ASSERT_TRUE(installOverrideFile(kOverride));

    struct Case {
        int id;
        const char* expected;
    };
    const Case withBoth[] = {
        {10001, "\xC3\x9c" "bersteuerte Laufwerke"}, // override before module and own
        {10002, "Module file types"}, // same block, empty there: the module's
        {10000, "English"},           // neither has it
        {10003, "Folders"},
        {10036, "Restore Selected"},  // a block the override holds, empty entry
        {10047, "Letzter im Block"},  // the last string of a block
        {10114, "Hide overwritten files"}, // a block the override lacks
    };
    for (const auto& c : withBoth) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(LoadStringRes(c.id), c.expected);
    }
    // Message 35 is read from the same text as string 10035: with the module alone, the long text
    // of the next test comes back with 12 in place of the placeholder.
    EXPECT_EQ(LoadMessage(35, "12"), " Fertig: 12 ");
    std::vector<uint8_t> table = LoadResData(150);
    EXPECT_EQ(std::string(table.begin(), table.end()), kOverrideTable);

    // An empty path removes the override, so lookups fall through to the module.
    installOverrideFile({});
    EXPECT_EQ(LoadStringRes(10001), "Module drives");
    EXPECT_EQ(LoadMessage(35, "12"), "Module: 12 " + std::string(1500, 'x') + " end");
    table = LoadResData(150);
    // The module supplies its own non-empty table 150, which differs from the override's.
    EXPECT_NE(std::string(table.begin(), table.end()), kOverrideTable);
    EXPECT_FALSE(table.empty());

    unloadLanguageModule();
    EXPECT_EQ(LoadMessage(35, "12"),
              " Scan Complete. Files with potentially recoverable content: 12");
}

// The module is first asked with a 1024-byte buffer. A text that does not fit is asked for again
// with exactly enough room for it and its terminator.
TEST_F(MessageSources, LongModuleTextIsAskedForAgainWithALargerBuffer) {
    ASSERT_EQ(findLanguageModule(kModuleDir), kModule);
    resetCalls();
    std::string text = LoadStringRes(10035);
    // LoadStringRes leaves %s unfilled, so the length is 11 + 1500 + 4 = 1515, and the second
    // call's buffer is 1516.
    const size_t length = std::string("Module: %s ").size() + 1500 + 4;
    EXPECT_EQ(text.size(), length);
    EXPECT_EQ(text.substr(text.size() - 4), " end");
    EXPECT_EQ(callSizes(), (std::vector<int32_t>{1024, static_cast<int32_t>(length) + 1}));

    resetCalls();
    // A short text fits the first buffer, so the module is called only once.
    EXPECT_EQ(LoadStringRes(10001), "Module drives");
    EXPECT_EQ(callSizes(), (std::vector<int32_t>{1024}));
}

TEST_F(MessageSources, MissingOverrideFileIsNoOverride) {
    // A file that cannot be opened is refused, and no override stays installed.
    EXPECT_FALSE(installOverrideFile((m_dir / "missing.res").string()));
    EXPECT_EQ(overrideFile(), "");
    EXPECT_EQ(LoadStringRes(10001), "Drives");
}

// Damage to the override file ends the lookup at the damaged entry: what lies
// before it is still found, what lies after it comes from the program.
TEST_F(MessageSources, DamagedOverrideFileNeverReadsPastItsEnd) {
    const std::vector<uint8_t> good = readFile(kOverride);
    // The offsets used by the cases below are valid only for a fixture of exactly this size.
    ASSERT_EQ(good.size(), 0x218u);
    // Writes v in little-endian order: v = 0x35 stores the bytes 35 00 00 00 at off.
    auto put32 = [](std::vector<uint8_t>& b, size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // Entries: 0x00 empty, 0x20 RCDATA "TABLE", 0x60 RCDATA 150,
    // 0xE0 strings block 626, 0x14C strings block 628, 0x1C4 strings block 635.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* string10001;
        bool table150FromOverride;
    };
    const std::string overridden = "\xC3\x9c" "bersteuerte Laufwerke";
    // String tables hold 16 strings per block, with block id = id / 16 + 1. So 10001 is in block
    // 626 (0xE0 to 0x14C): damage there or before it loses 10001, while table 150 at 0x60 survives
    // unless the damage reaches it.
    const Case cases[] = {
        {"intact", [](auto&) {}, overridden.c_str(), true},
        {"cut inside the block of 10001", [](auto& b) { b.resize(0x100); }, "Drives", true},
        {"cut inside an entry header", [](auto& b) { b.resize(0x64); }, "Drives", false},
        {"data size past the end", [&](auto& b) { put32(b, 0x20, 0xFFFFFFF0u); }, "Drives", false},
        {"data size one past the end", [&](auto& b) { put32(b, 0x1C4, 0x35); }, overridden.c_str(), true},
        {"header size too small", [&](auto& b) { put32(b, 0x24, 8); }, "Drives", false},
        {"header size past the end", [&](auto& b) { put32(b, 0x24, 0x7FFFFFFFu); }, "Drives", false},
        {"header size zero", [&](auto& b) { put32(b, 0x24, 0); }, "Drives", false},
        {"name without its end", [](auto& b) {
             // This fills the name field with UTF-16 'A' characters, leaving it with no
             // terminating zero inside the header.
             for (size_t off = 0x2C; off < 0x48; off += 2) b[off] = 'A', b[off + 1] = 0;
         }, "Drives", false},
        {"last entry one byte short", [](auto& b) { b.pop_back(); }, overridden.c_str(), true},
        {"string count past the block", [](auto& b) { b[0x100] = 0xFF, b[0x101] = 0xFF; },
         "Drives", true},
        {"empty file", [](auto& b) { b.clear(); }, "Drives", false},
        {"shorter than one entry", [](auto& b) { b.resize(7); }, "Drives", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so the damage never builds up across cases.
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        fs::path file = m_dir / "damaged.res";
        writeFile(file, bytes);
        // A damaged file is still accepted when installed; the damage only cuts short the lookups
        // that reach it.
        ASSERT_TRUE(installOverrideFile(file.string()));
        EXPECT_EQ(LoadStringRes(10001), c.string10001);
        std::vector<uint8_t> table = LoadResData(150);
        EXPECT_EQ(std::string(table.begin(), table.end()) == kOverrideTable,
                  c.table150FromOverride);
        // When the override cannot answer, table 150 comes from the program's own table, so it is
        // never empty.
        EXPECT_FALSE(table.empty());
        installOverrideFile({});
    }
}

} // namespace
} // namespace rtv
