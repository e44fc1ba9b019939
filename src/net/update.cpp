/*
 * Decides whether an update is due, asks the update server for the newest version, and fetches,
 * verifies and saves its installer. UpdateChecker sends one HEAD request and turns the x-version
 * and location headers into an UpdateOffer, compared against the program's own version.
 * UpdateDownloader runs two GETs on a single HttpClient, first the file and then its .sig, and
 * m_phase routes the shared completion callback to fileDone or signatureDone in turn. Only after
 * verifyRelease succeeds is the data written under a hidden .part name and renamed into place.
 * finish resets the phase and frees the buffered data before reporting.
 */
#include "net/update.h"

#include "config/messages.h"
#include "config/settings.h"
#include "net/net_errors.h"
#include "platform/processes.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace rtv::net {

namespace fs = std::filesystem;

// ---- Versions and dates ----

std::array<uint32_t, 4> versionParts(std::string_view text) {
    // Zero-initialised, so parts after the last dot stay 0: "2.1" gives {2,1,0,0}.
    std::array<uint32_t, 4> parts{};
    for (size_t i = 0; i < 4; ++i) {
        size_t dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        uint64_t n = 0;
        // Nine digits at most keep n below 10^9, inside uint32_t. A longer or empty part, or one
        // with a non-digit such as "3b", becomes 0.
        bool numeric = !part.empty() && part.size() <= 9;
        for (char c : part) {
            if (!std::isdigit(static_cast<unsigned char>(c))) numeric = false;
            else n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        parts[i] = numeric ? static_cast<uint32_t>(n) : 0;
        // With no further dot the remaining parts keep 0. Text past a fourth dot is never read, so
        // "1.2.3.4.5" gives {1,2,3,4}.
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

bool IsNewerVersion(std::string_view offered, std::string_view own) {
    return versionParts(offered) > versionParts(own); // left to right, the first difference decides
}

std::string normalVersion(std::string_view text) {
    auto p = versionParts(text);
    return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." + std::to_string(p[3]);
}

int todayDayNumber() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Days from 1899-12-30 to the local date (civil-from-days arithmetic).
    int y = local.tm_year + 1900, m = local.tm_mon + 1, d = local.tm_mday;
    // The year is counted from March, so that the leap day ends it: January and February belong to
    // the year before.
    y -= m <= 2;
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int unixDays = era * 146097 + doe - 719468;
    // Moves the origin from 1970-01-01 to 1899-12-30. For 1970-01-01 itself unixDays is 0 and the
    // result is 25569.
    return unixDays + 25569;
}

bool UpdateDue(int period, int lastCheck, int today) {
    // A lastCheck in the future gives a negative count, so no period is due. Period 0 or any
    // unknown value never makes a check due.
    int days = today - lastCheck;
    switch (period) {
    // Example: lastCheck 45000 and today 45007 give 7 days, which is due for period 1 but not for
    // period 2.
    case 1: return days >= 7;
    case 2: return days >= 14;
    case 3: return days >= 30;
    default: return false;
    }
}

bool checkCounts(int errcode) { return errcode != NetConnectionRefused; }

// ---- Texts and names ----

std::string updateCheckUrl(std::string_view server) {
    std::string s(server);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s + "/cart/update/?pr=" + LoadStringRes(StrBuildVariant) + "&wizard=" + LoadStringRes(StrWizardMode);
}

std::string installerNameFrom(std::string_view value) {
    size_t at = value.find("filename=");
    if (at == std::string_view::npos) return DefaultInstallerName;
    std::string name;
    // Everything after "filename=" is kept and only the double quotes are removed, so
    // filename="a.exe" gives a.exe.
    for (char c : value.substr(at + 9))
        if (c != '"') name += c;
    // Only a name: a server does not choose the folder.
    if (size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.erase(0, 1);
    // A name that fails any of these tests falls back to the default; it is never repaired.
    bool plain = !name.empty() && name != "." && name != ".." && name.size() <= 255;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) plain = false;
    return plain ? name : DefaultInstallerName;
}

std::string downloadedText(int64_t bytes) {
    std::string out = "Downloaded: ";
    if (bytes < 1024) return out + std::to_string(bytes) + " b";
    // Integer division: 1536 bytes give "Downloaded: 1 Kb". Above 1 MiB, 3670016 bytes give "3.50
    // Mb".
    if (bytes < 1024 * 1024) return out + std::to_string(bytes / 1024) + " Kb";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return out + buf + " Mb";
}

std::string verifyRelease(std::string_view data, std::string_view signature, std::string_view publicKeyBase64) {
    // A result of 1 (already initialised) counts as success; only a negative result stops the
    // check.
    if (sodium_init() < 0) return "the signature check is not available";
    std::string key;
    // A store value that fails to decode, or that decodes to any length other than
    // crypto_sign_PUBLICKEYBYTES, is reported rather than used.
    if (!base64Decode(publicKeyBase64, key) || key.size() != crypto_sign_PUBLICKEYBYTES)
        return "the release key setting is not a valid key";
    if (signature.size() != crypto_sign_BYTES) return "the signature is missing or damaged";
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                    reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                    reinterpret_cast<const unsigned char*>(key.data())) != 0)
        return "the file is not signed by the release key";
    // An empty string means verified, and callers test only for emptiness.
    return {};
}

std::string updatesFolder() { return platform::userCacheFolder() + "/updates"; }

// ---- The check ----

UpdateChecker::UpdateChecker(Dispatcher& dispatcher) : m_client(dispatcher) {
    m_client.OnDone = [this](HttpClient& c, int errcode) {
        // m_running lets at most one completion through per start, so a completion arriving after
        // abort or a restart is dropped.
        if (!m_running) return;
        m_running = false;
        UpdateOffer offer;
        offer.errcode = errcode;
        if (errcode == 0) {
            offer.version = c.HeaderValue("x-version");
            offer.downloadUrl = c.HeaderValue("location");
            // A path alone is on the update server.
            if (offer.downloadUrl.starts_with("/")) {
                // A bare path is joined to the configured server's scheme, host and port. With no
                // scheme "http:" is assumed, and a port of 0 or less adds none.
                UrlParts s = splitUrl(m_server);
                offer.downloadUrl = (s.scheme.empty() ? std::string("http:") : s.scheme) + "//" + s.host +
                                    (s.port > 0 ? ":" + std::to_string(s.port) : std::string()) + offer.downloadUrl;
            }
            // newer needs both headers and a strictly greater version, so an equal version is not
            // offered.
            offer.newer = !offer.version.empty() && !offer.downloadUrl.empty() &&
                          IsNewerVersion(offer.version, m_own);
        }
        if (OnDone) OnDone(offer);
    };
}

void UpdateChecker::start(const std::string& server, const std::string& ownVersion) {
    // The flag is cleared before Abort, so any completion the abort triggers is ignored. It is set
    // again just before the new request.
    m_running = false;
    m_client.Abort();
    m_server = server;
    m_own = ownVersion.empty() ? ProgramVersion : ownVersion;
    m_client.setURL(updateCheckUrl(server));
    m_running = true;
    m_client.Head();
}

// ---- The download ----

UpdateDownloader::UpdateDownloader(Dispatcher& dispatcher) : m_client(dispatcher) {
    // Responses are capped at 2^30 bytes, which is 1 GiB.
    m_client.MaxResponseSize = uint64_t(1) << 30;
    m_client.OnReceive = [this](HttpClient& c) {
        // Progress is reported only while the file itself is coming in; the signature fetch stays
        // silent.
        if (m_phase == File && OnProgress) OnProgress(static_cast<int64_t>(c.response().size()));
    };
    m_client.OnDone = [this](HttpClient&, int errcode) {
        // The phase tells which request finished on the shared client. In Idle (aborted or
        // finished) a completion does nothing.
        if (m_phase == File) fileDone(errcode);
        else if (m_phase == Signature) signatureDone(errcode);
    };
}

void UpdateDownloader::start(const std::string& url, const std::string& folder, const std::string& publicKeyBase64) {
    // abort sets Idle first, so the old request's completion, if any, is ignored.
    abort();
    m_url = url;
    m_folder = folder;
    m_key = publicKeyBase64;
    m_name.clear();
    m_data.clear();
    m_phase = File;
    m_client.setURL(url);
    m_client.Get();
}

void UpdateDownloader::abort() {
    m_phase = Idle;
    m_client.Abort();
    m_data.clear();
}

namespace {
// Why an answer cannot be used, empty when it can.
std::string answerFault(const HttpClient& c, int errcode, const char* what) {
    // Checks run in order: transport error, then any status other than 200 (even another 2xx),
    // then a cut-off body. The first fault found is reported, prefixed with `what`.
    if (errcode != 0) return std::string(what) + ": " + errorText(errcode);
    if (c.StatusCode() != 200)
        return std::string(what) + ": the server answered with status " + std::to_string(c.StatusCode());
    if (c.truncated()) return std::string(what) + ": the connection ended before the end of the file";
    return {};
}
} // namespace

void UpdateDownloader::fileDone(int errcode) {
    if (std::string fault = answerFault(m_client, errcode, "download"); !fault.empty())
        return finish({false, {}, fault});
    // The body waits in m_data until the signature arrives, because the client is reused for the
    // .sig request.
    m_data = m_client.GetBody(false, false).first;
    m_name = installerNameFrom(m_client.HeaderValue("content-type"));
    // Content-Type is searched first, then Content-Disposition; if neither yields a usable name,
    // the default stays.
    if (m_name == DefaultInstallerName) m_name = installerNameFrom(m_client.HeaderValue("content-disposition"));
    m_phase = Signature;
    m_client.setURL(m_url + ".sig");
    m_client.Get();
}

void UpdateDownloader::signatureDone(int errcode) {
    if (std::string fault = answerFault(m_client, errcode, "signature"); !fault.empty())
        return finish({false, {}, fault});
    std::string signature = m_client.GetBody(false, false).first;
    if (std::string fault = verifyRelease(m_data, signature, m_key); !fault.empty())
        return finish({false, {}, fault});

    // Verified: written under a temporary name, made executable, then named.
    std::error_code ec;
    // Errors are ignored here. A folder that is still missing shows up as the write failure below.
    fs::create_directories(m_folder, ec);
    std::string path = m_folder + "/" + m_name;
    // The leading dot hides the partial file, and the final name appears only once the whole file
    // is written.
    std::string part = m_folder + "/." + m_name + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(m_data.data(), static_cast<std::streamsize>(m_data.size()));
        out.close();
        // close flushes the stream, so a full disk is caught by this test.
        if (!out) {
            fs::remove(part, ec);
            return finish({false, {}, "the installer could not be saved in " + m_folder});
        }
    }
    ::chmod(part.c_str(), 0755);
    // The rename puts the finished file in place in one step, replacing an earlier installer of
    // the same name.
    fs::rename(part, path, ec);
    if (ec) {
        fs::remove(part, ec);
        return finish({false, {}, "the installer could not be saved as " + path});
    }
    finish({true, path, {}});
}

void UpdateDownloader::finish(DownloadResult result) {
    m_phase = Idle;
    m_data.clear();
    // shrink_to_fit releases the buffer, which can hold up to the 1 GiB cap.
    m_data.shrink_to_fit();
    if (OnDone) OnDone(result);
}

bool startInstaller(const std::string& path) {
    // A .deb is not run itself; it is handed to xdg-open.
    if (path.ends_with(".deb")) return platform::startProgram({"xdg-open", path});
    return platform::startProgram({path});
}

} // namespace rtv::net
