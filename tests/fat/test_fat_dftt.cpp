// The public FAT16 known-answer image made on Windows: six deleted files, two
// deleted folders, three of the files fragmented; found by the FAT engine and
// by the RawScan.
#include "fat_test_support.h"

#include "common/out_stream.h"
#include "deepscan/deep_fat.h"
#include "deepscan/deep_scan.h"
#include "scan/engines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

namespace rtv {
namespace {

using namespace fattest;

struct Expected {
    std::string path;
    int64_t size;
    std::string md5;
    std::string md5Contiguous; // empty for unfragmented files
};

class DfttFat : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string zip = std::string(RETROVO_SHARED_FIXTURES) + "/dftt/6-undel-fat.zip";
        const std::string answers = std::string(RETROVO_SHARED_FIXTURES) + "/dftt/answers.json";
        if (!std::filesystem::exists(zip) || !std::filesystem::exists(answers)) GTEST_SKIP() << "no " << zip;
        m_dir = makeTempDir();
        runCommand("unzip -q -o '" + zip + "' -d '" + m_dir + "'");
        m_image = m_dir + "/6-undel-fat/6-fat-undel.dd";
        ASSERT_TRUE(std::filesystem::exists(m_image));
        const std::string listing = runCommand(
            "python3 -c \"import json,sys; d=json.load(open('" + answers +
            "'))['6-undel-fat.zip']\n"
            "for f in d['deleted_files']: print(f['path'], f['size'], f['md5'], f.get('md5_if_assumed_contiguous','-'))\n"
            "for p in d['deleted_folders']: print('FOLDER', p)\"");
        std::istringstream in(listing);
        std::string first;
        while (in >> first) {
            if (first == "FOLDER") {
                std::string p;
                in >> p;
                m_folders.push_back(p);
                continue;
            }
            Expected e;
            e.path = first;
            std::string contiguous;
            in >> e.size >> e.md5 >> contiguous;
            if (contiguous != "-") e.md5Contiguous = contiguous;
            m_files.push_back(e);
        }
        ASSERT_EQ(m_files.size(), 6u);
        useImageFile(m_image, FsFat);
    }
    void TearDown() override {
        resetFatFixture();
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    }

    std::string m_dir, m_image;
    std::vector<Expected> m_files;
    std::vector<std::string> m_folders;
};

// A deleted short name has lost its first character: compare the rest.
std::string tailOf(std::string_view path) {
    std::string s(path.substr(path.rfind('\\') + 1));
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s.substr(1);
}

TEST_F(DfttFat, ListsEveryDeletedFileAndFolderAndRecoversEachByteForByte) {
    ASSERT_EQ(ScanFat(nullptr), 1);
    for (const auto& want : m_files) {
        SCOPED_TRACE(want.path);
        FileInfo* hit = nullptr;
        for (int32_t i = 0; i < FoundCount; ++i) {
            FileInfo* f = FoundFiles[size_t(i)];
            std::string name = f->FileName.str();
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (f->FileSize == want.size && name.substr(1) == tailOf(want.path)) {
                hit = f;
                break;
            }
        }
        ASSERT_NE(hit, nullptr);
        // The folder the file was in, below the root, case aside.
        std::string folder = want.path.substr(0, want.path.rfind('\\') + 1);
        std::string got = hit->FolderPath.str().substr(2);
        ASSERT_EQ(got.size(), folder.size()) << got;
        for (size_t i = 0; i < folder.size(); ++i) {
            if (folder[i] != '\\') {
                // Deleted folders show "_" for their first character.
                const bool lost = i > 0 && folder[i - 1] == '\\' && got[i] == '_';
                if (!lost) {
                    EXPECT_EQ(std::tolower(got[i]), std::tolower(folder[i])) << got;
                }
            }
        }
        EXPECT_EQ(hit->EngineKind, EngineFat16);
        MemoryOutStream out;
        ASSERT_EQ(WriteFatFile(*hit, out), WriteOk);
        ASSERT_EQ(int64_t(out.bytes().size()), want.size);
        // Their content has no format to check; the fragmented ones come
        // back from the next clusters no other deleted file holds, and say
        // they were put back together.
        EXPECT_EQ(md5Hex(out.bytes()), want.md5);
        EXPECT_EQ(bool(hit->ContentCheck & ContentReassembled), !want.md5Contiguous.empty());
    }
    for (const auto& path : m_folders) {
        const std::string name = tailOf(path);
        bool found = false;
        for (const auto& f : DriveList[0].Folders) {
            std::string n = f.Name.str();
            for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (n.substr(1) == name && f.Deleted) found = true;
        }
        EXPECT_TRUE(found) << path;
    }
}

TEST_F(DfttFat, TheRawScanFindsEveryDeletedFileByteForByte) {
    ASSERT_EQ(DeepScanDrive(nullptr, DeepModeRaw), 1);
    for (const auto& want : m_files) {
        SCOPED_TRACE(want.path);
        // Where the table no longer links a deleted file's clusters, the
        // clusters after its first are taken in order, as the FAT engine
        // takes them.
        const std::string md5 = want.md5Contiguous.empty() ? want.md5 : want.md5Contiguous;
        bool found = false;
        for (int32_t i = 0; i < FoundCount && !found; ++i) {
            FileInfo* f = FoundFiles[size_t(i)];
            if (f->EngineKind != EngineDeepFat || f->FileSize != want.size) continue;
            MemoryOutStream out;
            found = WriteDeepFatFile(*f, out) == WriteOk && md5Hex(out.bytes()) == md5;
        }
        EXPECT_TRUE(found);
    }
}

} // namespace
} // namespace rtv
