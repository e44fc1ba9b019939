// The update check and the verified download, against a server on 127.0.0.1.
#include "net/net_errors.h"
#include "net/update.h"
#include "support/release_key.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace rtv::net;
using namespace rtv::test;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(UpdateVersions, FourPartsLeftToRight) {
    struct Case {
        const char* offered;
        const char* own;
        bool newer;
    } cases[] = {
        {"3.1.0.10", "3.1.0.9", true}, {"3.1", "3.1.0.0", false}, {"3.1.0.0", "3.1", false},
        {"4", "3.9.9.9", true},        {"3.0.x.1", "3.0.0.1", false}, {"", "0.1.0", false},
        {"0.1.1", "0.1.0", true},      {"0.1.0.1", "0.2", false},   {"10.0", "9.99", true},
    };
    for (const auto& k : cases) EXPECT_EQ(IsNewerVersion(k.offered, k.own), k.newer) << k.offered << " vs " << k.own;
    EXPECT_EQ(normalVersion("3.1"), "3.1.0.0");
    EXPECT_EQ(normalVersion("../../etc/3"), "0.0.0.0");
}

TEST(UpdateVersions, DueByPeriod) {
    struct Case {
        int period, days;
        bool due;
    } cases[] = {{0, 1000, false}, {1, 6, false}, {1, 7, true},   {2, 13, false},
                 {2, 14, true},    {3, 29, false}, {3, 30, true}, {4, 1000, false}};
    for (const auto& k : cases) EXPECT_EQ(UpdateDue(k.period, 45000, 45000 + k.days), k.due) << k.period << "/" << k.days;
    EXPECT_FALSE(checkCounts(NetConnectionRefused));
    EXPECT_TRUE(checkCounts(0));
    EXPECT_TRUE(checkCounts(NetTimeout));
    EXPECT_TRUE(checkCounts(NetHostNotFound));
}

TEST(UpdateTexts, NamesSizesAndAddress) {
    const std::pair<const char*, const char*> names[] = {
        {"application/octet-stream; filename=\"setup 2.exe\"", "setup 2.exe"},
        {"application/octet-stream", DefaultInstallerName},
        {"filename=../../../home/me/.profile", ".profile"},
        {"filename=/usr/bin/", DefaultInstallerName},
        {"filename=\"..\"", DefaultInstallerName},
        {"filename=a\x01" "b", DefaultInstallerName},
    };
    for (auto [value, name] : names) EXPECT_EQ(installerNameFrom(value), name) << value;

    const std::pair<int64_t, const char*> sizes[] = {
        {0, "Downloaded: 0 b"},         {1023, "Downloaded: 1023 b"},     {1024, "Downloaded: 1 Kb"},
        {1048575, "Downloaded: 1023 Kb"}, {1048576, "Downloaded: 1.00 Mb"}, {5767168, "Downloaded: 5.50 Mb"},
    };
    for (auto [bytes, text] : sizes) EXPECT_EQ(downloadedText(bytes), text);

    EXPECT_EQ(updateCheckUrl("http://127.0.0.1:9/"), "http://127.0.0.1:9/cart/update/?pr=46056&wizard=2");
}

TEST(UpdateSignature, OnlyTheReleaseKeyPasses) {
    ReleaseKey key, other;
    std::string data = "#!/bin/sh\necho hello\n";
    std::string sig = key.sign(data);
    EXPECT_EQ(verifyRelease(data, sig, key.publicKeyBase64()), "");
    std::string flipped = data;
    flipped[3] ^= 1;
    EXPECT_NE(verifyRelease(flipped, sig, key.publicKeyBase64()), "");
    EXPECT_NE(verifyRelease(data, sig, other.publicKeyBase64()), "");
    EXPECT_NE(verifyRelease(data, sig.substr(0, 63), key.publicKeyBase64()), "");
    EXPECT_NE(verifyRelease(data, "", key.publicKeyBase64()), "");
    EXPECT_NE(verifyRelease(data, sig, "not a key"), "");
    EXPECT_NE(verifyRelease(data, sig, base64Encode("short")), "");
}

class UpdateServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.running()); }

    // Serves `data` at /files/NAME and `signature` at /files/NAME.sig.
    void publish(const std::string& name, const std::string& data, const std::string& signature, json extra = {}) {
        std::ofstream(files.file(name), std::ios::binary) << data;
        std::ofstream(files.file(name + ".sig"), std::ios::binary) << signature;
        json routes = {
            {"/cart/update/", {{"headers", {{"x-version", "9.0.0.1"}, {"location", server.url("/files/" + name)}}}}},
            {"/files/" + name,
             {{"body_file", files.file(name)},
              {"headers", {{"Content-Type", "application/octet-stream; filename=\"retrovo 9.sh\""}}}}},
            {"/files/" + name + ".sig", {{"body_file", files.file(name + ".sig")}}},
        };
        for (auto& [path, answer] : extra.items())
            for (auto& [k, v] : answer.items()) routes[path][k] = v;
        server.setRoutes(routes);
    }

    UpdateOffer check(const std::string& own = "0.1.0") {
        UpdateChecker checker(defaultEventQueue());
        UpdateOffer offer;
        bool done = false;
        checker.OnDone = [&](const UpdateOffer& o) {
            offer = o;
            done = true;
        };
        checker.start(server.url(), own);
        defaultEventQueue().runUntil([&] { return done; }, std::chrono::seconds(20));
        return offer;
    }

    DownloadResult download(const std::string& url, const std::string& key, std::vector<int64_t>* progress = nullptr) {
        UpdateDownloader d(defaultEventQueue());
        DownloadResult result;
        bool done = false;
        d.OnProgress = [&](int64_t n) {
            if (progress) progress->push_back(n);
        };
        d.OnDone = [&](const DownloadResult& r) {
            result = r;
            done = true;
        };
        d.start(url, saved.path() + "/9.0.0.1", key);
        defaultEventQueue().runUntil([&] { return done; }, std::chrono::seconds(20));
        EXPECT_TRUE(done);
        return result;
    }

    TestServer server;
    TempDir files, saved;
    ReleaseKey key;
};

TEST_F(UpdateServerTest, TheCheckReadsTheTwoHeaders) {
    publish("setup.sh", "x", key.sign("x"));
    UpdateOffer o = check("0.1.0");
    EXPECT_EQ(o.errcode, 0);
    EXPECT_TRUE(o.newer);
    EXPECT_EQ(o.version, "9.0.0.1");
    EXPECT_EQ(o.downloadUrl, server.url("/files/setup.sh"));
    auto log = server.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "HEAD");
    EXPECT_EQ(log[0]["path"], "/cart/update/");
    EXPECT_EQ(log[0]["query"], "pr=46056&wizard=2");

    EXPECT_FALSE(check("9.0.0.1").newer);
    EXPECT_FALSE(check("9.0.0.2").newer);

    // No version, or a path alone as the address.
    server.setRoutes({{"/cart/update/", {{"headers", {{"location", "/files/x"}}}}}});
    o = check();
    EXPECT_FALSE(o.newer);
    server.setRoutes({{"/cart/update/", {{"headers", {{"x-version", "9.1"}, {"location", "/files/x"}}}}}});
    o = check();
    EXPECT_TRUE(o.newer);
    EXPECT_EQ(o.downloadUrl, server.url("/files/x"));
}

TEST_F(UpdateServerTest, AVerifiedInstallerIsSaved) {
    std::string data = "#!/bin/sh\nexit 0\n" + std::string(300000, '#') + "\n";
    publish("setup.sh", data, key.sign(data));
    std::vector<int64_t> progress;
    DownloadResult r = download(server.url("/files/setup.sh"), key.publicKeyBase64(), &progress);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.path, saved.path() + "/9.0.0.1/retrovo 9.sh");
    EXPECT_EQ(readTextFile(r.path), data);
    struct stat st {};
    ASSERT_EQ(::stat(r.path.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ASSERT_FALSE(progress.empty());
    EXPECT_GT(progress.back(), static_cast<int64_t>(data.size())); // the header lines count too
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Nothing else was left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(saved.path() + "/9.0.0.1"), fs::directory_iterator()), 1);
}

TEST_F(UpdateServerTest, AnythingUnverifiedIsRefusedAndNotSaved) {
    std::string data = "#!/bin/sh\necho installed > \"$0.ran\"\n";
    std::string good = key.sign(data);
    std::string flipped = data;
    flipped[12] ^= 0x20;
    struct Case {
        const char* what;
        std::string served;
        std::string signature;
        json extra;
        std::string key;
    } cases[] = {
        {"flipped byte", flipped, good, {}, key.publicKeyBase64()},
        {"wrong key", data, good, {}, ReleaseKey().publicKeyBase64()},
        {"missing signature", data, good, {{"/files/setup.sh.sig", {{"status", 404}, {"body", "gone"}}}}, key.publicKeyBase64()},
        {"short signature", data, good.substr(0, 40), {}, key.publicKeyBase64()},
        {"status 404", data, good, {{"/files/setup.sh", {{"status", 404}, {"reason", "Not Found"}}}}, key.publicKeyBase64()},
        {"status 302", data, good, {{"/files/setup.sh", {{"status", 302}, {"reason", "Found"}}}}, key.publicKeyBase64()},
        {"cut short", data, good, {{"/files/setup.sh", {{"partial", 10}}}}, key.publicKeyBase64()},
        {"signature status 500", data, good, {{"/files/setup.sh.sig", {{"status", 500}}}}, key.publicKeyBase64()},
    };
    for (const auto& k : cases) {
        publish("setup.sh", k.served, k.signature, k.extra);
        DownloadResult r = download(server.url("/files/setup.sh"), k.key);
        EXPECT_FALSE(r.ok) << k.what;
        EXPECT_FALSE(r.reason.empty()) << k.what;
        EXPECT_FALSE(fs::exists(saved.path() + "/9.0.0.1/retrovo 9.sh")) << k.what;
        if (fs::exists(saved.path() + "/9.0.0.1")) {
            EXPECT_TRUE(fs::is_empty(saved.path() + "/9.0.0.1")) << k.what;
        }
    }
    // Nobody listening.
    DownloadResult r = download("http://127.0.0.1:" + std::to_string(unusedPort()) + "/setup.sh", key.publicKeyBase64());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.reason.find("Connection refused"), std::string::npos) << r.reason;
}

TEST(UpdateInstaller, StartsOnlyWhatCanRun) {
    TempDir dir;
    std::string script = dir.file("setup.sh"), marker = dir.file("ran");
    std::ofstream(script) << "#!/bin/sh\necho started > " << shellQuote(marker) << "\n";
    ::chmod(script.c_str(), 0755);
    ASSERT_TRUE(startInstaller(script));
    // The script runs on its own; give it a bounded while to leave its mark.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(readTextFile(marker), "started\n");

    std::string plain = dir.file("not-a-program");
    std::ofstream(plain) << "just text";
    ::chmod(plain.c_str(), 0755);
    EXPECT_FALSE(startInstaller(plain));
    EXPECT_FALSE(startInstaller(dir.file("missing")));
}

TEST_F(UpdateServerTest, AnAbortedCheckIsNoCheck) {
    server.setRoutes({{"/cart/update/", {{"silent", true}}}});
    UpdateChecker checker(defaultEventQueue());
    int calls = 0;
    checker.OnDone = [&](const UpdateOffer&) { ++calls; };
    checker.start(server.url());
    EXPECT_TRUE(checker.busy());
    checker.abort();
    defaultEventQueue().runPending(std::chrono::milliseconds(200));
    EXPECT_FALSE(checker.busy());
    EXPECT_EQ(calls, 0);
}
