// The JSON lines of `scan --json`, written by our own writer, against what
// the JSON library writes for the same values: the same bytes for names
// with quotes, backslashes, control characters, non-ASCII text and broken
// UTF-8.
#include "cli/file_json.h"

#include "common/display_names.h"
#include "common/drive_info.h"
#include "scan/engine_state.h"
#include "scan/engine_table.h"
#include "scan/file_location.h"
#include "scan/result_list.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace rtv;

namespace {

std::string libraryString(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Starts from an empty buffer, so the result is exactly what appendJsonString emits for one value,
// quotes included.
std::string ourString(const std::string& text) {
    std::string out;
    cli::appendJsonString(out, text);
    return out;
}

// The names a damaged or foreign disk can hold.
const struct {
    // Label streamed into the failure message, so a mismatch names the case.
    const char* what;
    // A std::string rather than a C string, so an embedded NUL survives. The "NUL inside" entry
    // uses the length constructor for that reason, since a plain literal would stop at the NUL.
    std::string text;
} kNames[] = {
    {"plain", "holiday.jpg"},
    {"empty", ""},
    {"one blank", " "},
    {"quotes and backslashes", "say \"cheese\"\\back\\slash\\\""},
    {"every control character", [] {
         // Immediately invoked lambda that builds the bytes 0x00 through 0x1F in order, then
         // appends 0x7F.
         std::string s;
         for (int c = 0; c < 0x20; ++c) s += char(c);
         return s + "\x7F";
     }()},
    {"NUL inside", std::string("a\0b", 3)},
    {"two-, three- and four-byte UTF-8", "Fotos \xC3\xA4\xC3\xB6 \xE2\x82\xAC \xF0\x9F\x93\xB7 \xEF\xBF\xBF"},
    {"the highest code point", "\xF4\x8F\xBF\xBF"},
    {"lone continuation bytes", "a\x80\xBF" "b"},
    {"lead bytes never used", "\xC0\xC1\xF5\xFF"},
    {"overlong forms", "\xC0\xAF \xE0\x80\xAF \xF0\x80\x80\xAF"},
    {"surrogates", "\xED\xA0\x80 \xED\xBF\xBF"},
    {"above U+10FFFF", "\xF4\x90\x80\x80"},
    {"a sequence cut by an ASCII byte", "\xE2\x82" "A\xF0\x9F\x93" "B"},
    {"a sequence cut by a lead byte", "\xE2\xC3\xA4"},
    {"cut at the end", "name\xF0\x9F\x93"},
    {"only a lead byte at the end", "x\xC3"},
    {"Latin-1 bytes (a foreign code page)", "Gr\xFC\xDF" "e.txt"},
};

// Each name is compared on its own, with its label on failure.
TEST(FileJson, StringsAreTheLibrarysBytes) {
    for (const auto& n : kNames) EXPECT_EQ(ourString(n.text), libraryString(n.text)) << n.what;
}

// The line as it was built before: one library object per file.
std::string libraryLine(const FileInfo& f, FileLocator& locator) {
    // A time that isoDateText cannot render comes back as empty text and is written as JSON null.
    auto timeOrNull = [](double t) -> nlohmann::ordered_json {
        const std::string text = isoDateText(t);
        if (text.empty()) return nullptr;
        return text;
    };
    // ordered_json keeps keys in assignment order, so this sequence fixes the field order the
    // writer must reproduce byte for byte.
    nlohmann::ordered_json o;
    o["drive"] = f.DriveIndex;
    // An index past the end of DriveList yields an empty name instead of reading out of range.
    o["drive_name"] = f.DriveIndex < DriveList.size() ? driveDisplayName(DriveList[f.DriveIndex]) : std::string();
    o["engine"] = engineKindName(f.EngineKind);
    o["engine_kind"] = f.EngineKind;
    o["record"] = f.RecordNo;
    o["path"] = volumeFilePath(f.FolderPath.view(), f.FileName.view());
    o["folder"] = displayFolderPath(f.FolderPath.view());
    o["name"] = std::string(f.FileName.view());
    if (f.StreamName.empty())
        o["stream"] = nullptr;
    else
        o["stream"] = std::string(f.StreamName.view());
    o["size"] = f.FileSize;
    // When diskOffset gives no value, the offset is null, not 0.
    if (const auto at = locator.diskOffset(f))
        o["offset"] = *at;
    else
        o["offset"] = nullptr;
    o["status"] = f.Status;
    const std::string note = contentNote(f);
    // With a content note, the text becomes status text + " (" + note + ")"; without one it is the
    // bare status text.
    o["status_text"] = note.empty() ? statusText(f.Status) : statusText(f.Status) + " (" + note + ")";
    // Only the validity bits count here: valid maps to true, invalid to false, and anything else
    // to null.
    const uint8_t validity = f.ContentCheck & ContentValidityMask;
    o["validated"] = validity == ContentValid ? nlohmann::ordered_json(true)
                     : validity == ContentInvalid ? nlohmann::ordered_json(false)
                                                  : nlohmann::ordered_json(nullptr);
    o["reassembled"] = (f.ContentCheck & ContentReassembled) != 0;
    o["rating_reason"] = ratingReasonText(f);
    o["created"] = timeOrNull(f.Created);
    o["modified"] = timeOrNull(f.Modified);
    o["deleted"] = f.Exists == 0;
    // The writer's line must carry the same trailing newline.
    return cli::jsonLine(o) + "\n";
}

TEST(FileJson, LinesAreTheLibrarysBytes) {
    // The loop below pairs FoundFiles[k] with kNames[k], so the row list must start empty.
    // Resetting again at the end keeps these rows out of later tests.
    resetEngineState();
    // Drive names carrying a quote, non-ASCII bytes and a control byte, so drive_name escaping is
    // compared too.
    for (const char* name : {"first \"disk\".img", "zweite\xC3\xA4 \x01.img"}) {
        DriveInfo& d = DriveList.emplace_back();
        d.Index = int32_t(DriveList.size() - 1);
        d.VolumeName = name;
        d.FsKind = FsNtfs;
        // The geometry the DeepScan keeps, so that its rows have offsets.
        d.SectorSize = 512;
        d.NtfsSectorsPerCluster = 8;
        d.FatSectorsPerCluster = 4;
        d.FatFirstDataSector = 100;
    }
    int i = 0;
    for (const auto& n : kNames) {
        FileInfo* f = AddFoundFile();
        // i % 3 gives 0, 1 and 2, but only drives 0 and 1 exist, so every third row takes the
        // out-of-range branch.
        f->DriveIndex = uint8_t(i % 3); // drive 2 does not exist: an empty name
        f->EngineKind = uint8_t(i % 7); // every kind, the unknown 0 included
        // Row 0 gets -3, so a negative record number is compared as well.
        f->RecordNo = i * 1000 - 3;
        f->FileName = n.text;
        if (i % 3 == 1) f->StreamName = n.text; // a named data stream's name is escaped alike
        // Odd rows put the name inside a lettered folder path. Even rows use the letterless root,
        // which displayFolderPath renders with slashes.
        f->FolderPath = i % 2 ? "C:\\docs\\" + n.text + "\\" : std::string("?:\\");
        // Row 1 gets 8589934592, so sizes wider than 32 bits are compared.
        f->FileSize = int64_t(i) << 33;
        f->StartPos = i;
        f->EntryPos = i;
        // Runs from -40 at row 0 up to 113 at row 17, crossing zero between rows 4 and 5.
        f->Status = int8_t(i * 9 - 40); // ratings and the negative kinds
        // Every fourth row's Created time is 0, and every fifth row's Modified time is -1e9. This
        // compares whatever isoDateText makes of those values alongside ordinary ones.
        f->Created = i % 4 ? 46368.25 + i : 0;
        f->Modified = i % 5 ? 46368.5 - i : -1e9;
        f->Exists = uint8_t(i % 2);
        // The low bits cycle 0, 1, 2. The reassembled flag is set when i % 4 == 1, so rows 1, 5,
        // 9… combine it with each low value.
        f->ContentCheck = uint8_t(i % 3 | (i % 4 == 1 ? ContentReassembled : 0));
        // The comparison loop runs up to FoundCount, so each row added here is counted.
        ++FoundCount;
        ++i;
    }
    // One locator and one writer serve all rows, so any state carried between lines would show up
    // as a mismatch.
    FileLocator locator;
    cli::FileJsonWriter writer;
    int offsets = 0;
    for (int32_t k = 0; k < FoundCount; ++k) {
        const FileInfo& f = *FoundFiles[size_t(k)];
        std::string ours;
        writer.appendLine(ours, f);
        const std::string theirs = libraryLine(f, locator);
        EXPECT_EQ(ours, theirs) << kNames[k].what;
        // Counts lines whose offset is a number rather than null.
        offsets += theirs.find("\"offset\":null") == std::string::npos;
    }
    EXPECT_GT(offsets, 0); // numbers were compared, not only nulls
    resetEngineState();
}

} // namespace
