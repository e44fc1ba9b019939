// The program's HTTP client: one request at a time, asynchronous, on libcurl.
//
// A request runs on a thread of its own; everything it reports reaches the
// client through its Dispatcher, so the fields below change, and OnReceive
// and OnDone run, only on the thread that owns the client. The whole answer
// (header lines and body) is kept in memory, header lines are parsed as they
// arrive, cookies are kept between requests, and OnDone ends every request
// exactly once:
//   0      the server closed the connection (after the body, or early, or
//          reset: whatever arrived is kept; `truncated()` tells the last two
//          apart), or the request was aborted;
//   2      nothing moved within the inactivity limit;
//   other  the request never got an answer: 11001 (host not found), 10061
//          (connection refused), 200xx (proxy, TLS) ... see net_errors.h.
// Redirections are not followed and compressed bodies are not asked for.
#pragma once

#include "net/dispatcher.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace rtv::net {

enum class SocksVersion { None, Socks4, Socks5 };

// The parts of an address as the client splits it.
struct UrlParts {
    std::string scheme;   // "http:", "https:", lower case; empty when none was given
    std::string host;     // without user, password and port
    std::string path;     // from the first "/" after the host; "/" when none
    int port = -1;        // -1 when none was given
    std::string userName;
    std::string password;
};
// Splits an address: "scheme://user:password@host:port/path". A port of 0
// (or not a number) counts as none.
UrlParts splitUrl(std::string_view text);

// Standard Base64 with "=" padding.
std::string base64Encode(std::string_view bytes);
// Decodes standard Base64 (padding optional, blanks skipped); false on any
// other character.
bool base64Decode(std::string_view text, std::string& out);

class HttpClient {
public:
    explicit HttpClient(Dispatcher& dispatcher = mainDispatcher());
    // Aborts a running request without calling OnDone.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // ---- Properties ----
    // Writing the address splits and normalises it: the path defaults to
    // "/", the port to 443 for "https:" and 80 otherwise; user and password
    // in it become Basic authentication. Empty clears it.
    void setURL(std::string_view text);
    const std::string& URL() const { return m_url; }

    std::string ProxyServer;                  // HTTP proxy, "host[:port]" (port 8080 by default)
    SocksVersion Socks = SocksVersion::None;  // SOCKS proxy instead
    std::string SocksServerName;              // "[user:password@]host[:port]" (port 1080 by default)
    std::string Agent = "Mozilla/5.0 (puma)";
    std::string Accept = "image/gif, image/jpeg, */*";
    std::string Referer;
    bool NoCache = true;                      // sends "Pragma: no-cache"
    std::string ContentPost = "application/x-www-form-urlencoded"; // content type of Post bodies
    int64_t RangeStart = -1;                  // byte range of the next request only; -1 open
    int64_t RangeEnd = -1;
    int Timeout = 60;                         // inactivity limit in seconds; <= 0 none
    int ConnectTimeout = 15;                  // limit for the connection to be made
    bool KeepAlive = false;                   // TCP keep-alive probes
    bool TcpNoDelay = false;                  // no Nagle delay
    std::string CaFile;                       // certificates to trust instead of the system's
    uint64_t MaxResponseSize = 0;             // 0: no limit; passing it ends with 20052

    std::function<void(HttpClient&, int errcode)> OnDone;
    std::function<void(HttpClient&)> OnReceive; // after every body chunk

    // ---- Requests ----
    void Get();
    void Head();
    void Post(std::string body);
    // Ends a running request with OnDone(0); nothing when none runs.
    void Abort();

    // ---- The answer ----
    // The value of a header (name in any case), empty when absent.
    std::string HeaderValue(std::string_view name) const;
    int64_t HeaderInt(std::string_view name) const;
    // (body text, status): with skip empty and -1; otherwise the answer from
    // the end of its header (from its start when whole) and StatusCode.
    std::pair<std::string, int> GetBody(bool skip, bool whole) const;

    const std::string& response() const { return m_response; } // header lines and body
    size_t headerBytes() const { return m_headerBytes; }
    const std::string& IncomingData() const { return m_incoming; }
    int StatusCode() const { return m_statusCode; }
    int64_t ContentLength() const { return m_contentLength; }
    int64_t BodyReceived() const { return m_bodyReceived; }
    int64_t BodyExpected() const { return m_bodyExpected; }
    bool Busy() const { return m_busy; }
    // The connection ended before the announced length or was reset.
    bool truncated() const { return m_truncated; }
    // What went wrong, in words (the transport's own text), empty when nothing.
    const std::string& errorDetail() const { return m_errorDetail; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return m_headers; }

    const std::string& Method() const { return m_method; }
    const std::string& scheme() const { return m_scheme; }
    const std::string& hostPort() const { return m_hostPort; }
    const std::string& path() const { return m_path; }
    int port() const { return m_port; }

    struct Cookie {
        std::string host; // the host that set it; it goes back only there
        std::string name;
        std::string value; // with its attributes
    };
    const std::vector<Cookie>& cookies() const { return m_cookies; }

    struct Transfer;

private:
    void start(std::string method, std::string body);
    void finishWorker();
    void headerLine(uint64_t id, std::string line);
    void bodyChunk(uint64_t id, std::string data);
    void transferEnded(uint64_t id, int code, bool truncated, std::string detail);
    void done(int code);

    Dispatcher& m_dispatcher;
    std::shared_ptr<HttpClient*> m_alive; // events of a destroyed client find nullptr
    std::string m_method;
    std::string m_url, m_scheme, m_host, m_hostPort, m_path, m_user, m_password;
    int m_port = -1;
    std::string m_response;
    size_t m_headerBytes = 0;
    bool m_inHeader = false;
    std::string m_incoming;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::vector<Cookie> m_cookies;
    int m_statusCode = 0;
    int64_t m_contentLength = -1;
    int64_t m_bodyReceived = 0;
    int64_t m_bodyExpected = -1;
    bool m_busy = false;
    bool m_truncated = false;
    std::string m_errorDetail;
    uint64_t m_requestId = 0;
    std::shared_ptr<Transfer> m_transfer;
    std::thread m_worker;
};

} // namespace rtv::net
