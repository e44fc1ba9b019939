/*
 * Provides URL splitting, base64 coding and HttpClient, which runs each request with libcurl on a
 * thread of its own. start builds a Transfer holding the curl handles, options, headers and body,
 * and the thread's run loop drives it. libcurl's header and body callbacks, and the end of the
 * transfer, are posted through the client's Dispatcher as headerLine, bodyChunk and transferEnded,
 * which run on the owner's thread. Each request gets a new id, and these three drop events with an
 * older id or arriving when the client is not busy. The Transfer reaches the client only through a
 * weak pointer to a cell that the destructor sets to null.
 */
#include "net/http_client.h"

#include "net/net_errors.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace rtv::net {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The first decimal number in `s` (0 when none).
int64_t firstNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && !std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    int64_t n = 0;
    // Reads at most 18 digits, so the result cannot overflow int64_t; any further digits are
    // ignored. Example: "200 OK" gives 200, and "none" gives 0.
    for (int digits = 0; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && digits < 18; ++i, ++digits)
        n = n * 10 + (s[i] - '0');
    return n;
}

void initCurlOnce() {
    static std::once_flag once;
    // call_once runs curl_global_init a single time even when clients are created on several
    // threads at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "[user:password@]host[:port]" of a proxy setting.
struct ProxyAddress {
    std::string host, user, password;
    int port = -1;
};
// Reuses splitUrl. A setting without a scheme, such as "u:p@host:1080", has no "://", so all of it
// is read as the login, host and port part.
ProxyAddress splitProxy(std::string_view text) {
    UrlParts p = splitUrl(text);
    return {p.host, p.userName, p.password, p.port};
}

// Maps libcurl's proxy failure codes to the program's error codes; any code not listed becomes
// NetSocksUnknown.
int proxyErrorCode(long px) {
    switch (px) {
    case CURLPX_BAD_VERSION: return NetSocksVersion;
    case CURLPX_NO_AUTH: return NetSocksNoAuthMethod;
    case CURLPX_USER_REJECTED:
    case CURLPX_RECV_AUTH: return NetSocksBadLogin;
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE: return NetSocksGeneralFailure;
    case CURLPX_REPLY_NOT_ALLOWED: return NetSocksNotAllowed;
    case CURLPX_REPLY_NETWORK_UNREACHABLE: return NetSocksNetworkUnreachable;
    case CURLPX_REPLY_HOST_UNREACHABLE: return NetSocksHostUnreachable;
    case CURLPX_REPLY_CONNECTION_REFUSED: return NetSocksConnectionRefused;
    case CURLPX_REPLY_TTL_EXPIRED: return NetSocksTtlExpired;
    case CURLPX_REPLY_COMMAND_NOT_SUPPORTED: return NetSocksUnknownCommand;
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
    case CURLPX_BAD_ADDRESS_TYPE: return NetSocksAddressType;
    case CURLPX_REQUEST_FAILED: return NetSocksRejected;
    case CURLPX_IDENTD: return NetSocksIdentFailure;
    case CURLPX_IDENTD_DIFFER: return NetSocksIdentDiffers;
    case CURLPX_RESOLVE_HOST: return NetHostNotFound;
    default: return NetSocksUnknown;
    }
}

// Used only when libcurl could not connect; the system errno it reports picks the message, and any
// other errno counts as a refused connection.
int connectErrorCode(long osErrno) {
    switch (osErrno) {
    case ENETUNREACH: return NetNetworkUnreachable;
    case EHOSTUNREACH: return NetHostUnreachable;
    case ETIMEDOUT: return NetConnectTimedOut;
    case EACCES:
    case EPERM: return NetAccessDenied;
    default: return NetConnectionRefused;
    }
}

} // namespace

// ---- Addresses ----

UrlParts splitUrl(std::string_view text) {
    UrlParts u;
    std::string_view rest = text;
    size_t p = rest.find("://");
    if (p != std::string_view::npos && p >= 1) {
        u.scheme = lower(rest.substr(0, p + 1));
        rest.remove_prefix(p + 3);
    }
    std::string_view hostPart;
    // Text that starts with '/' after any scheme is taken as a path alone, with an empty host.
    if (!rest.empty() && rest.front() == '/') {
        u.path = std::string(rest);
    } else {
        size_t slash = rest.find('/');
        hostPart = rest.substr(0, slash);
        if (slash != std::string_view::npos) u.path = std::string(rest.substr(slash));
    }
    // The login ends at the last '@' and is split at its first ':', so a password may contain ':'.
    if (size_t at = hostPart.rfind('@'); at != std::string_view::npos) {
        std::string_view login = hostPart.substr(0, at);
        size_t colon = login.find(':');
        u.userName = std::string(login.substr(0, colon));
        if (colon != std::string_view::npos) u.password = std::string(login.substr(colon + 1));
        hostPart.remove_prefix(at + 1);
    }
    if (size_t colon = hostPart.find(':'); colon != std::string_view::npos) {
        // Reads up to 12 characters of leading digits. Only 1 to 65535 is taken as the port;
        // "h:99999" keeps host "h" and leaves the port as it was.
        std::string_view digits = hostPart.substr(colon + 1, 12);
        int64_t port = 0;
        size_t i = 0;
        for (; i < digits.size() && std::isdigit(static_cast<unsigned char>(digits[i])); ++i) port = port * 10 + (digits[i] - '0');
        if (i > 0 && port > 0 && port <= 65535) u.port = static_cast<int>(port);
        hostPart = hostPart.substr(0, colon);
    }
    u.host = std::string(hostPart);
    if (u.path.empty()) u.path = "/";
    return u;
}

std::string base64Encode(std::string_view bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every 3 input bytes become 4 characters, and the last partial group is padded to 4.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += abc[v & 63];
    }
    // Example: "Ma" leaves 2 bytes and gives "TWE=", while "M" leaves 1 byte and gives "TQ==".
    if (size_t left = bytes.size() - i) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | (left == 2 ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += left == 2 ? abc[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool base64Decode(std::string_view text, std::string& out) {
    out.clear();
    uint32_t acc = 0;
    int bits = 0;
    bool padded = false;
    // Whitespace is skipped and '=' only marks padding. A data character after any '=' fails, as
    // does any character outside the alphabet.
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') { padded = true; continue; }
        else if (std::isspace(static_cast<unsigned char>(c))) continue;
        else return false;
        if (padded) return false; // data after padding
        acc = acc << 6 | static_cast<uint32_t>(v);
        bits += 6;
        // Each 6-bit value is added to acc; whenever 8 bits are ready, the top byte is emitted.
        // Bits above those still pending just shift out of the 32-bit value.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Example: "TQ" gives 12 bits, one byte and 4 bits left, so it succeeds; "T" alone leaves 6
    // bits and fails.
    return bits < 6; // a lone 6-bit rest is no whole byte
}

// ---- The transfer thread ----

struct HttpClient::Transfer {
    // The request id is copied into every posted event, so the client can tell this transfer's
    // events from those of a later request.
    uint64_t id = 0;
    Dispatcher* dispatcher = nullptr;
    // Points to the client's shared cell, which holds the client pointer until the client's
    // destructor clears it.
    std::weak_ptr<HttpClient*> client;
    // Set by the owner's thread and read by the run loop; curl_multi_wakeup wakes the loop's poll
    // so it sees the flag at once.
    std::atomic<bool> abort{false};
    // Header and body bytes received. Together with the bytes uploaded, it is the activity that
    // resets the idle timer in run.
    std::atomic<uint64_t> moved{0};
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    std::string url, proxy, preProxy, cookie, range;
    // Largest body size in bytes; 0 means no limit.
    uint64_t limit = 0;
    uint64_t received = 0;
    bool tooLarge = false;
    // Both are in seconds. connectTimeout applies until a connection exists and timeout after
    // that; 0 turns a limit off.
    int timeout = 60;
    int connectTimeout = 15;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        if (headers) curl_slist_free_all(headers);
    }

    // Runs `event` on the client's thread, when the client still exists.
    template <class F>
    void post(F event) {
        dispatcher->post([w = client, event = std::move(event)]() mutable {
            // Does nothing once the client is gone: the lock fails or the cell holds null.
            if (auto p = w.lock(); p && *p) event(**p);
        });
    }

    // libcurl calls this once for each header line, including its line end. Returning n tells it
    // to go on.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        size_t n = size * count;
        t->moved += n;
        t->post([id = t->id, line = std::string(data, n)](HttpClient& c) mutable { c.headerLine(id, std::move(line)); });
        return n;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        size_t n = size * count;
        t->moved += n;
        t->received += n;
        // Returning 0 ends the transfer with CURLE_WRITE_ERROR, which run reports as NetTooLarge.
        // Example: with limit 1000 and two chunks of 600, the first is delivered, the second
        // pushes received to 1200, and the transfer stops.
        if (t->limit && t->received > t->limit) {
            t->tooLarge = true;
            return 0; // ends the transfer with a write error
        }
        t->post([id = t->id, chunk = std::string(data, n)](HttpClient& c) mutable { c.bodyChunk(id, std::move(chunk)); });
        return n;
    }

    void run() {
        using Clock = std::chrono::steady_clock;
        curl_multi_add_handle(multi, easy);
        auto last = Clock::now();
        uint64_t seen = 0;
        bool connected = false, timedOut = false;
        int running = 1;
        for (;;) {
            // Each turn runs libcurl, stops when the transfer is finished or aborted, checks the
            // idle timer, then polls for up to 250 ms.
            curl_multi_perform(multi, &running);
            if (!running || abort) break;
            auto now = Clock::now();
            curl_off_t sent = 0;
            curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
            uint64_t activity = moved + static_cast<uint64_t>(sent);
            if (!connected) {
                curl_off_t connectTime = 0;
                curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
                // Once libcurl reports a connect time, the idle timer restarts, so the connect
                // wait and the transfer timeout are measured separately.
                if (connectTime > 0) connected = true, last = now;
            }
            if (activity != seen) seen = activity, last = now;
            int limitSeconds = connected ? timeout : connectTimeout;
            // The limit counts time without new bytes in either direction, not the total time.
            // Example: with timeout 60, a download still moving data after ten minutes goes on,
            // but one silent for 60 seconds ends with NetTimeout.
            if (limitSeconds > 0 && now - last >= std::chrono::seconds(limitSeconds)) {
                timedOut = true;
                break;
            }
            curl_multi_poll(multi, nullptr, 0, 250, nullptr);
        }
        // Posts nothing: Abort or the destructor has already ended the request on the client's
        // side.
        if (abort) return; // the client has ended the request already
        CURLcode rc = CURLE_OK;
        int queued = 0;
        // Takes the result from the CURLMSG_DONE message for the single easy handle.
        while (CURLMsg* m = curl_multi_info_read(multi, &queued))
            if (m->msg == CURLMSG_DONE) rc = m->data.result;
        int code = NetOk;
        bool truncated = false;
        std::string detail;
        if (timedOut) {
            code = NetTimeout;
        } else if (rc != CURLE_OK) {
            detail = curl_easy_strerror(rc);
            if (errorBuffer[0]) detail += std::string(": ") + errorBuffer;
            long osErrno = 0, proxyError = 0;
            switch (rc) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY: code = NetHostNotFound; break;
            case CURLE_COULDNT_CONNECT:
                curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
                code = connectErrorCode(osErrno);
                break;
            case CURLE_OPERATION_TIMEDOUT: code = NetTimeout; break;
            // The peer closed or reset the connection: what arrived stands.
            case CURLE_PARTIAL_FILE:
            case CURLE_RECV_ERROR:
            case CURLE_SEND_ERROR:
            // These keep code NetOk and only set the truncated flag, so the caller gets whatever
            // arrived.
            case CURLE_GOT_NOTHING: truncated = true; break;
            case CURLE_WRITE_ERROR: code = tooLarge ? NetTooLarge : NetTransferFailed; break;
            case CURLE_PROXY:
                curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &proxyError);
                code = proxyErrorCode(proxyError);
                break;
            case CURLE_SSL_CONNECT_ERROR: code = NetSecureFailed; break;
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH: code = NetCertificateRejected; break;
            default: code = NetTransferFailed; break;
            }
        }
        // This end event is the only place where code, truncation and detail reach the client for
        // a normal end.
        post([id = this->id, code, truncated, detail](HttpClient& c) { c.transferEnded(id, code, truncated, detail); });
    }
};

// ---- The client ----

HttpClient::HttpClient(Dispatcher& dispatcher)
    : m_dispatcher(dispatcher), m_alive(std::make_shared<HttpClient*>(this)) {
    // Each client needs libcurl initialised before its first request; initCurlOnce does this at
    // most once per process.
    initCurlOnce();
}

HttpClient::~HttpClient() {
    // Callbacks are cleared and the cell set to null first, so no queued event reaches this object
    // once destruction has begun.
    OnDone = nullptr;
    OnReceive = nullptr;
    *m_alive = nullptr;
    if (m_transfer) {
        m_transfer->abort = true;
        curl_multi_wakeup(m_transfer->multi);
    }
    // Waits for the worker thread. Its poll was just woken, so it returns after its current
    // libcurl step.
    finishWorker();
}

void HttpClient::finishWorker() {
    // The thread's lambda holds its own shared_ptr to the Transfer, so reset only drops the
    // client's share.
    if (m_worker.joinable()) m_worker.join();
    m_transfer.reset();
}

void HttpClient::setURL(std::string_view text) {
    // An empty address clears only m_url; the other parts keep their previous values.
    if (text.empty()) {
        m_url.clear();
        return;
    }
    UrlParts u = splitUrl(text);
    m_scheme = u.scheme;
    m_host = u.host;
    m_path = u.path;
    m_user = u.userName;
    m_password = u.password;
    m_port = u.port > 0 ? u.port : (m_scheme == "https:" ? 443 : 80);
    m_hostPort = m_host;
    if (m_port != 80) m_hostPort += ":" + std::to_string(m_port);
    m_url = (m_scheme.empty() ? std::string() : m_scheme) + "//" + m_hostPort + m_path;
}

void HttpClient::Get() { start("GET", {}); }
void HttpClient::Head() { start("HEAD", {}); }
void HttpClient::Post(std::string body) { start("POST", std::move(body)); }

void HttpClient::start(std::string method, std::string body) {
    // A request still running is ended first through Abort, whose OnDone call with NetOk happens
    // here, before the new request begins.
    if (m_busy) Abort();
    // A transfer whose request has already ended may still have a live worker, so it is stopped
    // and joined as well before its Transfer is replaced.
    if (m_transfer) {
        m_transfer->abort = true;
        curl_multi_wakeup(m_transfer->multi);
    }
    finishWorker();

    m_response.clear();
    m_headerBytes = 0;
    m_inHeader = true;
    m_incoming.clear();
    m_headers.clear();
    m_statusCode = 0;
    m_contentLength = -1;
    m_bodyReceived = 0;
    m_bodyExpected = -1;
    m_truncated = false;
    m_errorDetail.clear();
    m_busy = true;
    m_method = method;
    // Raising the id makes events still queued from earlier transfers fail the id check in
    // headerLine, bodyChunk and transferEnded.
    uint64_t id = ++m_requestId;

    auto t = std::make_shared<Transfer>();
    t->id = id;
    t->dispatcher = &m_dispatcher;
    t->client = m_alive;
    t->timeout = Timeout;
    t->connectTimeout = ConnectTimeout;
    t->limit = MaxResponseSize;
    t->body = std::move(body);
    t->multi = curl_multi_init();
    t->easy = curl_easy_init();
    if (!t->multi || !t->easy) {
        m_transfer = std::move(t);
        m_errorDetail = "the transfer could not be set up";
        // The failure is posted rather than reported at once, so OnDone never runs inside Get,
        // Head or Post.
        m_dispatcher.post([w = std::weak_ptr<HttpClient*>(m_alive), id] {
            if (auto p = w.lock(); p && *p) (*p)->transferEnded(id, NetTransferFailed, false, {});
        });
        return;
    }
    CURL* e = t->easy;
    std::string scheme = m_scheme.empty() ? "http:" : m_scheme;
    // The port is always written out, filled in by setURL, and the scheme defaults to "http:".
    t->url = scheme + "//" + m_host + ":" + std::to_string(m_port) + m_path;
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    // Only the web: an address from a server's answer may name anything.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    // Stops libcurl from using signals for its own timeouts, which it needs when it runs on
    // threads other than the main one.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    // Headers of a proxy's CONNECT answer stay out of the header callback, so headerLine sees only
    // the server's header.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, KeepAlive ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, TcpNoDelay ? 1L : 0L);
    if (!CaFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, CaFile.c_str());
    if (method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    if (method == "POST") {
        // libcurl reads the body from this pointer during the transfer, and t->body lives as long
        // as the Transfer that owns the handle.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
    }
    if (!m_user.empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(e, CURLOPT_USERNAME, m_user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, m_password.c_str());
    }

    // Proxies: an HTTP proxy, a SOCKS proxy, or the HTTP proxy reached
    // through the SOCKS one.
    std::string socks;
    if (Socks != SocksVersion::None && !SocksServerName.empty()) {
        ProxyAddress a = splitProxy(SocksServerName);
        // SOCKS 5 passes the name on for the proxy to look up; SOCKS 4 can
        // only carry an address, so the name is looked up here.
        socks = std::string(Socks == SocksVersion::Socks5 ? "socks5h://" : "socks4://") + a.host + ":" +
                std::to_string(a.port > 0 ? a.port : 1080);
        if (!a.user.empty()) {
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, a.user.c_str());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, a.password.c_str());
        }
    }
    if (!ProxyServer.empty()) {
        ProxyAddress a = splitProxy(ProxyServer);
        t->proxy = "http://" + a.host + ":" + std::to_string(a.port > 0 ? a.port : 8080);
        if (!a.user.empty()) {
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, a.user.c_str());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, a.password.c_str());
        }
        // With both proxies set, the SOCKS proxy becomes the pre-proxy used to reach the HTTP
        // proxy.
        t->preProxy = socks;
        if (!t->preProxy.empty()) curl_easy_setopt(e, CURLOPT_PRE_PROXY, t->preProxy.c_str());
    } else {
        t->proxy = socks;
    }
    // An empty proxy also keeps the environment's proxy variables out.
    curl_easy_setopt(e, CURLOPT_PROXY, t->proxy.c_str());

    // Header lines, in the order the program has always sent them.
    t->headers = curl_slist_append(t->headers, ProxyServer.empty() ? "Connection: close" : "Proxy-Connection: Keep-Alive");
    std::string cookie;
    for (const Cookie& c : m_cookies) {
        if (!equalNoCase(c.host, m_host)) continue;
        if (!cookie.empty()) cookie += "; ";
        // Only cookies stored for this host, compared without case, are sent. Each value is cut at
        // its first ';', which drops attributes: "abc; Path=/" is sent as name=abc.
        cookie += c.name + "=" + c.value.substr(0, c.value.find(';'));
    }
    if (!cookie.empty()) t->headers = curl_slist_append(t->headers, ("Cookie: " + cookie).c_str());
    if (!Referer.empty()) t->headers = curl_slist_append(t->headers, ("Referer: " + Referer).c_str());
    curl_easy_setopt(e, CURLOPT_USERAGENT, Agent.empty() ? nullptr : Agent.c_str());
    // A header name with nothing after its colon makes libcurl leave out its own header of that
    // name; "Expect:" below does the same for POST.
    t->headers = curl_slist_append(t->headers, Accept.empty() ? "Accept:" : ("Accept: " + Accept).c_str());
    if (NoCache) t->headers = curl_slist_append(t->headers, "Pragma: no-cache");
    if (RangeStart >= 0 || RangeEnd >= 0) {
        // Example: RangeStart 100 with RangeEnd -1 gives "100-", everything from byte 100 on.
        t->range = (RangeStart >= 0 ? std::to_string(RangeStart) : std::string()) + "-" +
                   (RangeEnd >= 0 ? std::to_string(RangeEnd) : std::string());
        curl_easy_setopt(e, CURLOPT_RANGE, t->range.c_str());
        RangeStart = RangeEnd = -1; // for this request only
    }
    if (method == "POST") t->headers = curl_slist_append(t->headers, ("Content-Type: " + ContentPost).c_str());
    t->headers = curl_slist_append(t->headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

    m_transfer = t;
    // From here on the worker thread owns the transfer's progress; the client learns of it only
    // through posted events.
    m_worker = std::thread([t] { t->run(); });
}

void HttpClient::Abort() {
    if (!m_busy) return;
    if (m_transfer) {
        m_transfer->abort = true;
        curl_multi_wakeup(m_transfer->multi);
    }
    // Marks no more body expected. done then reports NetOk to OnDone; the worker posts no end
    // event because it sees the abort flag.
    m_bodyExpected = 0;
    done(NetOk);
}

void HttpClient::headerLine(uint64_t id, std::string line) {
    // Drops events from earlier requests and any arriving after Abort.
    if (id != m_requestId || !m_busy) return;
    // m_response keeps the raw header, line ends included, and the body follows it; m_headerBytes
    // marks where the header ends.
    m_response += line;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) {
        // The header ends; a "100 Continue" header is followed by the real one.
        if (m_statusCode == 100) return;
        m_inHeader = false;
        m_headerBytes = m_response.size();
        m_bodyReceived = 0;
        m_bodyExpected = m_contentLength;
        return;
    }
    // The name ends at the first space or, if there is none, at the first ':'. "Content-Length:
    // 42" gives "content-length:" with the colon removed and value "42"; "X:y" gives name "x" and
    // value "y". Values are capped at 4096 characters.
    size_t space = line.find(' ');
    size_t cut = space;
    if (cut == std::string::npos) cut = line.find(':');
    std::string name = lower(std::string_view(line).substr(0, cut));
    if (!name.empty() && name.back() == ':') name.pop_back();
    std::string value = cut == std::string::npos ? std::string() : line.substr(cut + 1, 4096);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (name.starts_with("http")) {
        // A status line such as "HTTP/1.1 200 OK" has name "http/1.1" and value "200 OK", which
        // gives 200.
        m_statusCode = static_cast<int>(firstNumber(value));
        // A new status line starts a new header (after "100 Continue").
        m_headers.clear();
        m_contentLength = -1;
        return;
    }
    if (name == "set-cookie") {
        size_t eq = value.find('=');
        std::string cookieName = value.substr(0, eq);
        // Cookies are stored per host and replace an earlier one of the same name. The value keeps
        // its attributes, which are cut off when the cookie is sent.
        std::string cookieValue = eq == std::string::npos ? std::string() : value.substr(eq + 1, 16384);
        auto it = std::find_if(m_cookies.begin(), m_cookies.end(),
                               [&](const Cookie& c) { return c.name == cookieName && equalNoCase(c.host, m_host); });
        if (it != m_cookies.end()) it->value = cookieValue;
        else m_cookies.push_back({m_host, cookieName, cookieValue});
        return;
    }
    auto it = std::find_if(m_headers.begin(), m_headers.end(), [&](const auto& h) { return h.first == name; });
    // When a header name repeats, the last value wins.
    if (it != m_headers.end()) it->second = value;
    else m_headers.emplace_back(name, value);
    if (name == "content-length") m_contentLength = firstNumber(value);
}

void HttpClient::bodyChunk(uint64_t id, std::string data) {
    if (id != m_requestId || !m_busy) return;
    if (m_inHeader) { // a body without the blank line first: the header ends here
        m_inHeader = false;
        m_headerBytes = m_response.size();
        m_bodyExpected = m_contentLength;
    }
    m_response += data;
    m_bodyReceived += static_cast<int64_t>(data.size());
    // m_incoming holds only the newest chunk, for OnReceive to read; m_response holds everything
    // received.
    m_incoming = std::move(data);
    if (OnReceive) OnReceive(*this);
}

void HttpClient::transferEnded(uint64_t id, int code, bool truncated, std::string detail) {
    if (id != m_requestId || !m_busy) return;
    if (m_inHeader) m_headerBytes = m_response.size();
    // A body shorter than Content-Length also counts as truncated. Example: Content-Length 1000
    // with 800 bytes received. HEAD is left out because it has no body.
    m_truncated = truncated || (m_method != "HEAD" && m_contentLength >= 0 && m_bodyReceived < m_contentLength);
    m_errorDetail = std::move(detail);
    done(code);
}

void HttpClient::done(int code) {
    // Cleared before the callback, so OnDone may start a new request at once.
    m_busy = false;
    if (OnDone) {
        // The copy keeps the running callback alive if OnDone is reassigned while it runs.
        auto callback = OnDone; // OnDone may replace itself
        callback(*this, code);
    }
}

std::string HttpClient::HeaderValue(std::string_view name) const {
    // Header names are stored lowercased, so the name looked up is lowercased too.
    std::string key = lower(name);
    for (const auto& h : m_headers)
        if (h.first == key) return h.second;
    return {};
}

int64_t HttpClient::HeaderInt(std::string_view name) const {
    std::string v = HeaderValue(name);
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, 10);
    // Gives 0 when the value has no leading number, such as a missing header or "abc".
    return end != v.c_str() ? n : 0;
}

std::pair<std::string, int> HttpClient::GetBody(bool skip, bool whole) const {
    if (skip) return {std::string(), -1};
    // whole includes the raw header. The min keeps the start within the text even if m_headerBytes
    // is larger.
    size_t from = whole ? 0 : std::min(m_headerBytes, m_response.size());
    return {m_response.substr(from), m_statusCode};
}

} // namespace rtv::net
