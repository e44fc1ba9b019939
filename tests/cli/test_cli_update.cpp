// retrovo-cli update against an update server on 127.0.0.1.
#include "support/release_key.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace rtv::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each test gets its own update server, separate temporary folders for the served files, the
// settings store and the download target, plus a release key. SetUp puts the same route table in
// place before every test, so a test that edits one header starts from the 9.0 offer.
class CliUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        std::string data = "#!/bin/sh\necho new version\n";
        std::ofstream(files.file("setup.sh"), std::ios::binary) << data;
        // The signature covers exactly the bytes written to setup.sh, so a client checking it with
        // key's public key should accept the download.
        std::ofstream(files.file("setup.sh.sig"), std::ios::binary) << key.sign(data);
        // The update endpoint answers with headers only: x-version names the offered version and
        // location points at the installer. The signature is served at the same path with ".sig"
        // appended. The table stays in the member so a test can change one value and call
        // setRoutes again.
        routes = {
            {"/cart/update/", {{"headers", {{"x-version", "9.0"}, {"location", "/files/setup.sh"}}}}},
            {"/files/setup.sh", {{"body_file", files.file("setup.sh")}}},
            {"/files/setup.sh.sig", {{"body_file", files.file("setup.sh.sig")}}},
        };
        server.setRoutes(routes);
    }

    // Runs the command with a settings store of its own (empty).
    CommandResult update(const std::string& options) {
        // RETROVO_CONFIG_DIR points the tool at an empty folder of its own, so the last check of
        // the first test sees only what this run wrote to settings.conf.
        return runCommand("RETROVO_CONFIG_DIR=" + shellQuote(config.path()) + " " +
                          shellQuote(std::string(RETROVO_BINARY_DIR) + "/src/retrovo-cli") + " update " + options);
    }
    // An empty publicKey means the fixture's own key. Passing another key's base64 lets a test
    // fail verification while the server still serves a file signed by key.
    std::string serverAndKey(const std::string& publicKey = {}) {
        return "--server " + shellQuote(server.url()) + " --public-key " +
               shellQuote(publicKey.empty() ? key.publicKeyBase64() : publicKey);
    }

    TestServer server;
    TempDir files, config, target;
    ReleaseKey key;
    json routes;
};

} // namespace

// The first run has no --download, so it must only report the offer and leave the target empty.
// The second run saves the served bytes as retrovo_setup.exe, whatever the served path is called.
TEST_F(CliUpdate, TellsTheOfferedVersionAndSavesAVerifiedInstaller) {
    auto r = update(serverAndKey());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("version 9.0 is available"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(target.path()));

    r = update(serverAndKey() + " --download " + shellQuote(target.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string saved = target.path() + "/retrovo_setup.exe";
    EXPECT_NE(r.out.find("saved " + saved), std::string::npos) << r.out;
    EXPECT_EQ(readTextFile(saved), "#!/bin/sh\necho new version\n");

    // The command never records an automatic check.
    EXPECT_FALSE(fs::exists(config.path() + "/settings.conf") &&
                 readTextFile(config.path() + "/settings.conf").find("lchk") != std::string::npos);
}

TEST_F(CliUpdate, UpToDate) {
    // 0.0.9 is taken as not newer than the running tool, so even with --download nothing is saved.
    routes["/cart/update/"]["headers"]["x-version"] = "0.0.9";
    server.setRoutes(routes);
    auto r = update(serverAndKey() + " --download " + shellQuote(target.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("is up to date"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(target.path()));
}

// Exit status 1 covers both a failed signature check and an unreachable server, unlike the
// argument errors, which give 2.
TEST_F(CliUpdate, RefusalsAndFailuresExitOne) {
    // A different key: the signature does not verify, nothing is saved.
    auto r = update(serverAndKey(ReleaseKey().publicKeyBase64()) + " --download " + shellQuote(target.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("refused: the file is not signed by the release key"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(target.path()));

    // No --download here: the request fails before any offer is read. The expected message carries
    // error 10061 as well as the text.
    r = update("--server http://127.0.0.1:" + std::to_string(unusedPort()) + " --public-key " +
               shellQuote(key.publicKeyBase64()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Connection refused (error 10061)"), std::string::npos) << r.err;
}

// Status 2 is expected for an unknown option, for --server without its value, and for a public key
// the tool rejects.
TEST_F(CliUpdate, WrongArgumentsExitTwo) {
    for (const std::string& options : {std::string("--bogus"), std::string("--server"),
                                       "--server " + server.url() + " --public-key c2hvcnQ="}) {
        auto r = update(options);
        EXPECT_EQ(r.status, 2) << options;
        EXPECT_NE(r.err.find("retrovo-cli: update"), std::string::npos) << r.err;
    }
    // An empty server log shows that none of these runs sent a request, so arguments are refused
    // before any network access.
    EXPECT_TRUE(server.log().empty());
}

TEST_F(CliUpdate, AReleaseSignedByTheReleaseScriptVerifies) {
    // The release tool makes its own key pair and signs the served file.
    const std::string tool = shellQuote(std::string(RETROVO_SOURCE_DIR) + "/scripts/sign-release");
    // --new-key writes a key pair into files/key. Signing setup.sh then has to produce the
    // setup.sh.sig that the routes serve, or verification below fails.
    auto made = runCommand(tool + " --new-key " + shellQuote(files.file("key")));
    ASSERT_EQ(made.status, 0) << made.err;
    auto signedRun = runCommand(tool + " " + shellQuote(files.file("key/release.secret")) + " " +
                                shellQuote(files.file("setup.sh")));
    ASSERT_EQ(signedRun.status, 0) << signedRun.err;
    // Trailing newlines are stripped so that the key passed on the command line is the bare base64
    // text.
    std::string publicKey = readTextFile(files.file("key/release.pub.b64"));
    while (!publicKey.empty() && publicKey.back() == '\n') publicKey.pop_back();

    auto r = update(serverAndKey(publicKey) + " --download " + shellQuote(target.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(target.path() + "/retrovo_setup.exe"));
}
