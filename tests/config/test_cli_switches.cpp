// retrovo-cli's version line and its program switches, run as the program.
#include "image/image.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct RunResult {
    int status;
    std::string out; // stdout, then stderr
};

RunResult run(const std::string& args) {
    std::string cmd = std::string(RETROVO_BINARY_DIR) + "/src/retrovo-cli " + args + " 2>&1";
    RunResult r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(CliSwitches, VersionAndProgramSwitches) {
    const std::string res = std::string(RETROVO_TEST_FIXTURES) + "/config/override.res";
    // A build without an image library names what it cannot read (this test
    // program is built with the same libraries as the command line).
    const std::string lacking = rtv::image::unreadableContainers();
    const std::string version =
        std::string(RETROVO_VERSION) +
        (lacking.empty() ? "" : "\nThis build cannot read these disk images: " + lacking);
    const struct {
        std::string args;
        std::string out;
    } cases[] = {
        {"--version", "Retrovo Version " + version + "\n"},
        {"-RS " + res + " --version", "Retrovo Fassung " + version + "\n"},
        {"/rs " + res + " -n --version", "Retrovo Fassung " + version + "\n"},
        {"/A --version", "ADMIN MODE\nRetrovo Version " + version + "\n"},
        {"-a -N --version", "ADMIN MODE\nRetrovo Version " + version + "\n"},
        {"-RS /nonexistent/x.res --version",
         "retrovo-cli: /nonexistent/x.res: no such resource file; using the built-in texts\n"
         "Retrovo Version " +
             version + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(CliSwitches, SwitchesAfterTheCommandBelongToTheCommand) {
    // "-N" after an unknown command is not taken as a program switch, and a
    // lone switch still needs a command.
    RunResult r = run("nosuchcommand -N");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("unknown command 'nosuchcommand'"), std::string::npos) << r.out;
    r = run("/A");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("usage: retrovo-cli"), std::string::npos) << r.out;
}

} // namespace
