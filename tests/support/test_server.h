// Servers the network tests start on 127.0.0.1 (tests/support/test_server.py):
// an HTTP(S) server answering from a routes file the test writes, and a
// SOCKS 5 proxy. Each logs what it received, one JSON object a line.
#pragma once

#include "support/fixture_files.h"

#include <nlohmann/json.hpp>

#include <string>
#include <sys/types.h>
#include <vector>

namespace rtv::test {

struct ServerOptions {
    enum Kind { Http, Socks5 } kind = Http;
    std::string tlsCert{}, tlsKey{}; // HTTPS when set
    std::string socksUser{}, socksPassword{};
};

class TestServer {
public:
    TestServer() : TestServer(ServerOptions{}) {}
    explicit TestServer(ServerOptions options);
    ~TestServer(); // stops the server (the process this object started)
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool running() const { return m_port > 0; }
    int port() const { return m_port; }
    // "http://127.0.0.1:PORT" + path ("https://" for a TLS server).
    std::string url(const std::string& path = "") const;

    // Replaces the routes (see test_server.py): {"/path": {answer}, ...}.
    void setRoutes(const nlohmann::json& routes);
    // Everything logged so far.
    std::vector<nlohmann::json> log() const;
    // The n-th logged request's header text and body.
    std::string requestHead(size_t n) const;
    std::string requestBody(size_t n) const;

private:
    TempDir m_dir;
    bool m_tls = false;
    pid_t m_pid = -1;
    int m_port = 0;
};

// A self-signed certificate for 127.0.0.1 and its key, made now in `dir`.
// False when openssl failed.
bool makeTestCertificate(const TempDir& dir, std::string& cert, std::string& key);

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int unusedPort();

} // namespace rtv::test
