/*
 * Runs test_server.py under python3 as a child process and works with it through files in the
 * object's TempDir. setRoutes replaces the routes file the script answers from, and log() reads
 * back the log it writes one JSON line per request to. The constructor learns the port from the
 * first line the script prints. The destructor terminates the script and reaps it.
 */
#include "support/test_server.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rtv::test {

namespace {
const char* kScript = RETROVO_SOURCE_DIR "/tests/support/test_server.py";
}

TestServer::TestServer(ServerOptions o) : m_tls(!o.tlsCert.empty()) {
    // The routes file already exists, as an empty object, before the script starts and reads it.
    setRoutes(nlohmann::json::object());
    std::vector<std::string> args = {"python3", kScript, o.kind == ServerOptions::Http ? "http" : "socks5", "--log", m_dir.file("log")};
    if (o.kind == ServerOptions::Http) args.insert(args.end(), {"--routes", m_dir.file("routes.json")});
    if (m_tls) args.insert(args.end(), {"--tls", o.tlsCert, o.tlsKey});
    if (!o.socksUser.empty()) args.insert(args.end(), {"--user", o.socksUser, "--password", o.socksPassword});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the write end of the pipe, and the child's copy of the read end
    // is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    int rc = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read() sees end of file if the script exits without
    // printing a line.
    close(out[1]);
    if (rc != 0) {
        m_pid = -1;
        close(out[0]);
        return;
    }
    // The first line is "PORT n".
    std::string line;
    // The loop below reads one byte at a time and blocks until the script prints a newline or
    // closes its stdout.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // E.g. "PORT 41234" gives 41234. Any other first line leaves m_port at 0, so running() is
    // false.
    if (line.rfind("PORT ", 0) == 0) m_port = std::atoi(line.c_str() + 5);
}

TestServer::~TestServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string TestServer::url(const std::string& path) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

void TestServer::setRoutes(const nlohmann::json& routes) {
    std::string tmp = m_dir.file("routes.json.new");
    // The routes are written to a side file and renamed over routes.json, so the script never
    // reads a half-written file.
    std::ofstream(tmp) << routes.dump();
    std::rename(tmp.c_str(), m_dir.file("routes.json").c_str());
}

std::vector<nlohmann::json> TestServer::log() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(m_dir.file("log"));
    std::string line;
    // Parsing with exceptions turned off gives a discarded value for a malformed line instead of
    // throwing.
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
}

std::string TestServer::requestHead(size_t n) const {
    auto l = log();
    // An index past the end of the log gives an empty string.
    return n < l.size() ? l[n].value("head", "") : std::string();
}

std::string TestServer::requestBody(size_t n) const {
    auto l = log();
    if (n >= l.size()) return {};
    std::string b64 = l[n].value("body_b64", "");
    std::string out;
    // body_b64 is decoded by base64 -d; a missing field decodes to an empty body.
    auto r = runCommand("printf %s " + shellQuote(b64) + " | base64 -d");
    return r.out;
}

bool makeTestCertificate(const TempDir& dir, std::string& cert, std::string& key) {
    cert = dir.file("cert.pem");
    key = dir.file("key.pem");
    auto r = runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                        shellQuote(key) + " -out " + shellQuote(cert));
    return r.status == 0;
}

int unusedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // Port 0 asks the kernel for a free port, and getsockname reads which one it picked. The
    // result is 0 when binding fails.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

} // namespace rtv::test
