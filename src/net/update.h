// The update check and the verified download of an installer.
//
// The check is a HEAD request to the update server; the answer's "x-version"
// header names the newest version and "location" where to fetch it. The
// download is only ever saved when it is whole, came with status 200, and
// its Ed25519 signature (64 bytes served at the same address + ".sig")
// verifies against the release key of the settings (net_settings.h). A file
// that fails is never written, so nothing unverified can be started.
#pragma once

#include "net/http_client.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace rtv::net {

// ---- Versions and dates ----

// Four numbers separated by "."; a missing or non-numeric part counts as 0.
std::array<uint32_t, 4> versionParts(std::string_view text);
// Left to right, the first part that differs decides; all equal is not newer.
bool IsNewerVersion(std::string_view offered, std::string_view own);
// The four parts as "a.b.c.d" (never a path: only digits and dots).
std::string normalVersion(std::string_view text);

// Today's local date as a whole day number (days since 1899-12-30).
int todayDayNumber();
// Period 1, 2 or 3 and at least 7, 14 or 30 days since `lastCheck`.
bool UpdateDue(int period, int lastCheck, int today);
// Whether a check that ended with `errcode` counts as made. A refused
// connection does not, so the next start tries again; an unreachable or
// silent server does, and waits for the next period.
bool checkCounts(int errcode);

// ---- Texts and names ----

// The update server's address + "/cart/update/?pr=" + product number +
// "&wizard=" + variant code.
std::string updateCheckUrl(std::string_view server);

inline constexpr const char* DefaultInstallerName = "retrovo_setup.exe";
// The text after "filename=" in a header value, without double quotes,
// reduced to a plain file name; DefaultInstallerName when there is none or
// it cannot be a file name of its own (".", "..", empty, control bytes).
std::string installerNameFrom(std::string_view headerValue);

// "Downloaded: N b" below 1 KiB, "N Kb" below 1 MiB, else MiB with two
// decimals and " Mb".
std::string downloadedText(int64_t bytes);

// Empty when `signature` (64 bytes) is `publicKeyBase64`'s Ed25519 signature
// of `data`; otherwise why not.
std::string verifyRelease(std::string_view data, std::string_view signature, std::string_view publicKeyBase64);

// Where installers are saved: <user's cache folder>/retrovo/updates.
std::string updatesFolder();

// ---- The check ----

struct UpdateOffer {
    int errcode = 0;
    std::string version;     // "x-version", as sent
    std::string downloadUrl; // "location", made absolute against the server
    bool newer = false;      // a newer version than ours, with an address
};

class UpdateChecker {
public:
    explicit UpdateChecker(Dispatcher& dispatcher = mainDispatcher());
    // Aborts a running check and asks `server` (an address such as
    // "https://update.retrovo.example"). `ownVersion` defaults to ours.
    void start(const std::string& server, const std::string& ownVersion = {});
    // Ends a running check without OnDone: an aborted check was not made.
    void abort() {
        m_running = false;
        m_client.Abort();
    }
    bool busy() const { return m_client.Busy(); }
    HttpClient& client() { return m_client; }

    std::function<void(const UpdateOffer&)> OnDone;

private:
    HttpClient m_client;
    std::string m_server, m_own;
    bool m_running = false;
};

// ---- The download ----

struct DownloadResult {
    bool ok = false;
    std::string path;   // the saved installer when ok
    std::string reason; // why not, in words, when not ok
};

class UpdateDownloader {
public:
    explicit UpdateDownloader(Dispatcher& dispatcher = mainDispatcher());
    // Fetches `url` and `url` + ".sig", and saves the verified file in
    // `folder` (created when missing) under the installer name the answer
    // gives. Aborts a running download.
    void start(const std::string& url, const std::string& folder, const std::string& publicKeyBase64);
    // Ends a running download without OnDone; nothing is saved.
    void abort();
    bool busy() const { return m_phase != Idle; }
    HttpClient& client() { return m_client; }

    // Bytes received so far (header lines included).
    std::function<void(int64_t)> OnProgress;
    std::function<void(const DownloadResult&)> OnDone;

private:
    enum Phase { Idle, File, Signature };
    void fileDone(int errcode);
    void signatureDone(int errcode);
    void finish(DownloadResult result);

    HttpClient m_client;
    Phase m_phase = Idle;
    std::string m_url, m_folder, m_key, m_name, m_data;
};

// Starts a saved installer: a package (.deb) goes to the desktop's opener,
// anything else is run as a program. True when it started.
bool startInstaller(const std::string& path);

} // namespace rtv::net
