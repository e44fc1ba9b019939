// The HTTP client against servers started on 127.0.0.1: what it sends, what
// it makes of the answers, and how every kind of request ends.
#include "net/http_client.h"
#include "net/net_errors.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace rtv::net;
using namespace rtv::test;
using nlohmann::json;

namespace {

// Runs one request to its end; counts OnDone calls.
struct Outcome {
    int doneCalls = 0;
    int code = -1;
    int receiveCalls = 0;
};

Outcome runRequest(HttpClient& c, const std::function<void()>& start, int seconds = 20) {
    Outcome o;
    c.OnDone = [&](HttpClient&, int code) {
        ++o.doneCalls;
        o.code = code;
    };
    c.OnReceive = [&](HttpClient&) { ++o.receiveCalls; };
    start();
    defaultEventQueue().runUntil([&] { return o.doneCalls > 0; }, std::chrono::seconds(seconds));
    // Anything still queued for this request would show up as a second call.
    defaultEventQueue().runPending(std::chrono::milliseconds(100));
    return o;
}

Outcome get(HttpClient& c, const std::string& url) {
    c.setURL(url);
    return runRequest(c, [&] { c.Get(); });
}

} // namespace

TEST(HttpAddress, SplitsAndNormalises) {
    struct Case {
        const char* text;
        const char* url;
        const char* hostPort;
        const char* path;
        int port;
    } cases[] = {
        {"http://example.org", "http://example.org/", "example.org", "/", 80},
        {"http://example.org:8080/a/b?x=1", "http://example.org:8080/a/b?x=1", "example.org:8080", "/a/b?x=1", 8080},
        {"https://example.org/x", "https://example.org:443/x", "example.org:443", "/x", 443},
        {"HTTP://Example.org:0/", "http://Example.org/", "Example.org", "/", 80},
        {"user:secret@example.org:81/p", "//example.org:81/p", "example.org:81", "/p", 81},
    };
    for (const auto& k : cases) {
        HttpClient c;
        c.setURL(k.text);
        EXPECT_EQ(c.URL(), k.url) << k.text;
        EXPECT_EQ(c.hostPort(), k.hostPort) << k.text;
        EXPECT_EQ(c.path(), k.path) << k.text;
        EXPECT_EQ(c.port(), k.port) << k.text;
    }
    UrlParts u = splitUrl("ftp://me:pw@host:21/dir/");
    EXPECT_EQ(u.scheme, "ftp:");
    EXPECT_EQ(u.userName, "me");
    EXPECT_EQ(u.password, "pw");
    EXPECT_EQ(u.host, "host");
}

TEST(HttpAddress, Base64BothWays) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"user:secret", "dXNlcjpzZWNyZXQ="}};
    for (auto [plain, coded] : cases) {
        EXPECT_EQ(base64Encode(plain), coded);
        std::string back;
        ASSERT_TRUE(base64Decode(coded, back)) << coded;
        EXPECT_EQ(back, plain);
    }
    std::string out;
    EXPECT_FALSE(base64Decode("Zm9v!", out));
    EXPECT_FALSE(base64Decode("Zg==Zg", out));
}

TEST(HttpErrors, TextsCarryTheirCode) {
    EXPECT_EQ(errorText(0), "No Error");
    EXPECT_EQ(errorText(10061), "Connection refused (error 10061)");
    EXPECT_EQ(errorText(11001), "Host not found (error 11001)");
    EXPECT_EQ(errorText(20023), "Invalid Username and/or Password (error 20023)");
    EXPECT_EQ(errorText(4711), "unknown error 4711");
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.running()) << "the test server did not start"; }
    TestServer server;
};

TEST_F(HttpClientTest, GetSendsTheRequestAndKeepsTheAnswer) {
    server.setRoutes({{"/page", {{"headers", {{"X-Version", "3.1.0.10"}, {"Content-Type", "text/plain"}}},
                                 {"body", std::string(40000, 'b')}}}});
    HttpClient c;
    c.Referer = "http://127.0.0.1/from";
    Outcome o = get(c, "http://joe:pass@127.0.0.1:" + std::to_string(server.port()) + "/page?pr=1");
    EXPECT_EQ(o.doneCalls, 1);
    EXPECT_EQ(o.code, 0);
    EXPECT_GE(o.receiveCalls, 1);
    EXPECT_EQ(c.StatusCode(), 200);
    EXPECT_EQ(c.HeaderValue("x-version"), "3.1.0.10");
    EXPECT_EQ(c.HeaderValue("Content-Type"), "text/plain");
    EXPECT_EQ(c.HeaderInt("content-length"), 40000);
    EXPECT_EQ(c.ContentLength(), 40000);
    EXPECT_EQ(c.BodyReceived(), 40000);
    EXPECT_FALSE(c.truncated());
    EXPECT_FALSE(c.Busy());
    auto [body, status] = c.GetBody(false, false);
    EXPECT_EQ(body, std::string(40000, 'b'));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(c.GetBody(true, false), std::make_pair(std::string(), -1));
    EXPECT_TRUE(c.GetBody(false, true).first.starts_with("HTTP/1.0 200 OK\r\n"));

    std::string head = server.requestHead(0);
    EXPECT_TRUE(head.starts_with("GET /page?pr=1 HTTP/1.0\r\n")) << head;
    for (const char* line : {"Host: 127.0.0.1:", "Connection: close", "User-Agent: Mozilla/5.0 (puma)",
                             "Accept: image/gif, image/jpeg, */*", "Pragma: no-cache",
                             "Referer: http://127.0.0.1/from", "Authorization: Basic am9lOnBhc3M="})
        EXPECT_NE(head.find(std::string("\r\n") + line), std::string::npos) << line << "\n" << head;
    EXPECT_EQ(head.find("Range:"), std::string::npos);
    EXPECT_EQ(head.find("Accept-Encoding"), std::string::npos);
}

TEST_F(HttpClientTest, RangeIsSentOnceAndCookiesComeBack) {
    server.setRoutes({{"/c", {{"headers", json::array({json::array({"Set-Cookie", "a=1; path=/"}), json::array({"Set-Cookie", "b=2"})})},
                              {"body", "x"}}},
                      {"/d", {{"body", "y"}}}});
    HttpClient c;
    c.RangeStart = 100;
    EXPECT_EQ(get(c, server.url("/c")).code, 0);
    EXPECT_EQ(get(c, server.url("/d")).code, 0);
    std::string first = server.requestHead(0), second = server.requestHead(1);
    EXPECT_NE(first.find("\r\nRange: bytes=100-"), std::string::npos) << first;
    EXPECT_EQ(second.find("Range:"), std::string::npos) << second;
    EXPECT_EQ(first.find("Cookie:"), std::string::npos);
    EXPECT_NE(second.find("\r\nCookie: a=1; b=2"), std::string::npos) << second;
    EXPECT_EQ(c.RangeStart, -1);
}

TEST_F(HttpClientTest, AnswersThatEndEarlyOrOddly) {
    server.setRoutes({
        {"/empty", {{"body", ""}}},
        {"/missing", {{"status", 404}, {"reason", "Not Found"}, {"body", "sorry, gone"}}},
        {"/moved", {{"status", 302}, {"reason", "Found"}, {"headers", {{"Location", "/elsewhere"}}}, {"body", ""}}},
        {"/cut", {{"body", std::string(5000, 'c')}, {"partial", 1000}}},
    });
    HttpClient c;
    Outcome o = get(c, server.url("/empty"));
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(c.ContentLength(), 0);
    EXPECT_EQ(c.GetBody(false, false).first, "");

    o = get(c, server.url("/missing"));
    EXPECT_EQ(o.doneCalls, 1);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(c.StatusCode(), 404);
    EXPECT_EQ(c.GetBody(false, false).first, "sorry, gone");

    o = get(c, server.url("/moved"));
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(c.StatusCode(), 302);
    EXPECT_EQ(c.HeaderValue("location"), "/elsewhere");

    o = get(c, server.url("/cut"));
    EXPECT_EQ(o.doneCalls, 1);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(c.truncated());
    EXPECT_EQ(c.BodyReceived(), 1000);

    // The redirect was not followed: four requests, none to /elsewhere.
    auto log = server.log();
    ASSERT_EQ(log.size(), 4u);
    for (const auto& r : log) EXPECT_NE(r["path"], "/elsewhere");
}

TEST_F(HttpClientTest, TheAnnouncedLengthEndsTheAnswer) {
    // The server keeps the connection open: the request still ends as soon
    // as the announced bytes are in, long before the inactivity limit.
    server.setRoutes({{"/zero", {{"body", ""}, {"linger", 30}}},
                      {"/some", {{"body", "12345"}, {"linger", 30}}},
                      {"/slow", {{"headers", {{"X-Long-Header-Name", std::string(50, 'v')}}},
                                 {"body", "trickled"}, {"trickle", 7}}}});
    HttpClient c;
    c.Timeout = 5;
    Outcome o = get(c, server.url("/zero"));
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(c.BodyReceived(), 0);
    o = get(c, server.url("/some"));
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(c.GetBody(false, false).first, "12345");
    // Header lines cut across many reads are parsed once, whole.
    o = get(c, server.url("/slow"));
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(c.HeaderValue("x-long-header-name"), std::string(50, 'v'));
    EXPECT_EQ(c.headers().size(), 2u); // and content-length
    EXPECT_EQ(c.GetBody(false, false).first, "trickled");
}

TEST_F(HttpClientTest, HeadAndPost) {
    server.setRoutes({{"/h", {{"headers", {{"x-version", "9.9"}}}, {"body", "not sent for HEAD"}}},
                      {"/report", {{"body", "thanks"}}}});
    HttpClient c;
    c.setURL(server.url("/h"));
    Outcome o = runRequest(c, [&] { c.Head(); });
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(c.HeaderValue("x-version"), "9.9");
    EXPECT_EQ(c.BodyReceived(), 0);
    EXPECT_FALSE(c.truncated());

    c.setURL(server.url("/report"));
    c.ContentPost = "text/plain";
    o = runRequest(c, [&] { c.Post("crash report\nline 2\n"); });
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(c.GetBody(false, false).first, "thanks");
    EXPECT_TRUE(server.requestHead(0).starts_with("HEAD /h HTTP/1.0"));
    EXPECT_TRUE(server.requestHead(1).starts_with("POST /report HTTP/1.0"));
    EXPECT_NE(server.requestHead(1).find("Content-Type: text/plain"), std::string::npos);
    EXPECT_EQ(server.requestBody(1), "crash report\nline 2\n");
}

TEST_F(HttpClientTest, TimeoutAbortAndRefusal) {
    server.setRoutes({{"/silent", {{"silent", true}}}});
    HttpClient c;
    c.Timeout = 1;
    Outcome o = get(c, server.url("/silent"));
    EXPECT_EQ(o.doneCalls, 1);
    EXPECT_EQ(o.code, NetTimeout);

    // Abort ends the running request at once, with 0, and only once.
    c.Timeout = 60;
    c.setURL(server.url("/silent"));
    o = runRequest(c, [&] {
        c.Get();
        EXPECT_TRUE(c.Busy());
        c.Abort();
    });
    EXPECT_EQ(o.doneCalls, 1);
    EXPECT_EQ(o.code, 0);
    EXPECT_FALSE(c.Busy());

    // Nobody listens: the request still ends, once, with the reason.
    o = get(c, "http://127.0.0.1:" + std::to_string(unusedPort()) + "/");
    EXPECT_EQ(o.doneCalls, 1);
    EXPECT_EQ(o.code, NetConnectionRefused);
    EXPECT_EQ(errorText(o.code), "Connection refused (error 10061)");
}

TEST_F(HttpClientTest, ANewRequestFromOnDone) {
    server.setRoutes({{"/one", {{"body", "1"}}}, {"/two", {{"body", "22"}}}});
    HttpClient c;
    std::vector<std::string> bodies;
    c.OnDone = [&](HttpClient& self, int) {
        bodies.push_back(self.GetBody(false, false).first);
        if (bodies.size() == 1) {
            self.setURL(server.url("/two"));
            self.Get();
        }
    };
    c.setURL(server.url("/one"));
    c.Get();
    defaultEventQueue().runUntil([&] { return bodies.size() == 2; }, std::chrono::seconds(20));
    EXPECT_EQ(bodies, (std::vector<std::string>{"1", "22"}));
}

TEST_F(HttpClientTest, ThroughAnHttpProxy) {
    server.setRoutes({{"/via", {{"body", "proxied"}}}});
    HttpClient c;
    c.ProxyServer = "127.0.0.1:" + std::to_string(server.port());
    // The proxy gets the whole address; it is the only one contacted.
    Outcome o = get(c, "http://127.0.0.1:1/via");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(c.GetBody(false, false).first, "proxied");
    auto log = server.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["target"], "http://127.0.0.1:1/via");
}

TEST_F(HttpClientTest, ThroughSocks5) {
    server.setRoutes({{"/s", {{"body", "over socks"}}}});
    TestServer open(ServerOptions{.kind = ServerOptions::Socks5});
    TestServer guarded(ServerOptions{.kind = ServerOptions::Socks5, .socksUser = "amy", .socksPassword = "pond"});
    ASSERT_TRUE(open.running() && guarded.running());
    struct Case {
        TestServer* proxy;
        std::string login;
        int code;
    } cases[] = {{&open, "", 0}, {&guarded, "amy:pond@", 0}, {&guarded, "amy:wrong@", NetSocksBadLogin}};
    for (const auto& k : cases) {
        HttpClient c;
        c.Socks = SocksVersion::Socks5;
        c.SocksServerName = k.login + "127.0.0.1:" + std::to_string(k.proxy->port());
        Outcome o = get(c, "http://localhost:" + std::to_string(server.port()) + "/s");
        EXPECT_EQ(o.doneCalls, 1) << k.login;
        EXPECT_EQ(o.code, k.code) << k.login << " " << c.errorDetail();
        if (k.code == 0) {
            EXPECT_EQ(c.GetBody(false, false).first, "over socks");
        }
    }
    // The name went to the proxy, which connected to it.
    auto log = open.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0]["connect"], "localhost");
    EXPECT_EQ(log[0]["atyp"], 3);

    // The proxy's refusal comes back as its own code (this proxy only goes
    // to this machine; the name is never looked up anywhere).
    HttpClient c;
    c.Socks = SocksVersion::Socks5;
    c.SocksServerName = "127.0.0.1:" + std::to_string(open.port());
    Outcome o = get(c, "http://update.retrovo.example/x");
    EXPECT_EQ(o.doneCalls, 1);
    EXPECT_EQ(o.code, NetSocksNotAllowed) << c.errorDetail();
    EXPECT_EQ(errorText(o.code), "Connection not allowed (error 20025)");
}

TEST(HttpsClient, VerifiesTheServer) {
    TempDir dir;
    std::string cert, key;
    ASSERT_TRUE(makeTestCertificate(dir, cert, key));
    TestServer server(ServerOptions{.tlsCert = cert, .tlsKey = key});
    ASSERT_TRUE(server.running());
    server.setRoutes({{"/secure", {{"body", "over TLS"}}}});

    HttpClient trusting;
    trusting.CaFile = cert;
    Outcome o = get(trusting, server.url("/secure"));
    EXPECT_EQ(o.code, 0) << trusting.errorDetail();
    EXPECT_EQ(trusting.StatusCode(), 200);
    EXPECT_EQ(trusting.GetBody(false, false).first, "over TLS");

    // A certificate nobody vouches for is refused before anything is sent.
    HttpClient plain;
    plain.CaFile = dir.file("none.pem");
    std::ofstream(plain.CaFile) << "";
    o = get(plain, server.url("/secure"));
    EXPECT_EQ(o.doneCalls, 1);
    EXPECT_TRUE(o.code == NetCertificateRejected || o.code == NetSecureFailed) << o.code;
    EXPECT_EQ(plain.GetBody(false, false).first, "");
}
