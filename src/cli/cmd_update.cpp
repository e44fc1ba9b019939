// retrovo-cli update: asks the update server for a newer version and, when
// told to, fetches, verifies and saves its installer (never starts it).
#include "cli/commands.h"
#include "config/settings.h"
#include "net/dispatcher.h"
#include "net/net_errors.h"
#include "net/net_settings.h"
#include "net/update.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace rtv::cli {

namespace {

// The only arguments accepted are the three options named here; anything else is refused by
// runUpdate.
const char* kUpdateHelp =
    "usage: retrovo-cli update [--server URL] [--public-key BASE64] [--download DIR]\n"
    "\n"
    "Asks the update server whether a newer version exists and prints it, or\n"
    "'up to date'. With --download the installer is fetched with its signature\n"
    "(the same address + \".sig\") and saved in DIR only when the server answered\n"
    "200 and the signature verifies against the release key; it is not started.\n"
    "The date of the last automatic check is left alone.\n"
    "\n"
    "options:\n"
    "  --server URL          the update server (default: the UpdateServer setting)\n"
    "  --public-key BASE64   the release key, Base64 of 32 bytes (default: the\n"
    "                        UpdatePublicKey setting)\n"
    "  --download DIR        save a newer version's installer in DIR\n"
    "  --help                this text\n"
    "\n"
    "exit status: 0 up to date or saved, 1 the check or the download failed or\n"
    "was refused, 2 a wrong argument.\n";

} // namespace

// Starts from the stored network settings and lets the options override the server and the key. It
// checks that the key decodes to 32 bytes, asks for an offer, and only downloads with --download.
// Both network steps run on the same event queue and are waited for through their OnDone
// callbacks.
int runUpdate(const Args& args) {
    if (wantsHelp(args)) {
        std::fputs(kUpdateHelp, stdout);
        return ExitOk;
    }
    net::NetSettings settings = net::LoadNetSettings();
    std::string folder;
    bool download = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            // A missing or empty next argument makes value() return false, which is reported as a
            // missing value.
            if (i + 1 >= args.size() || args[i + 1].empty()) return false;
            into = args[++i];
            return true;
        };
        bool ok = true;
        // For --download, ok and download both take value()'s result, so download is true only
        // when a folder was given.
        if (a == "--server") ok = value(settings.UpdateServer);
        else if (a == "--public-key") ok = value(settings.UpdatePublicKey);
        else if (a == "--download") ok = download = value(folder);
        else return usageError("update: unknown argument '" + a + "' (see retrovo-cli update --help)");
        if (!ok) return usageError("update: " + a + " needs a value");
    }
    std::string key;
    // The key is decoded here only to check its length; the downloader is given the Base64 text as
    // set.
    if (!net::base64Decode(settings.UpdatePublicKey, key) || key.size() != 32)
        return usageError("update: the public key is not Base64 of 32 bytes");

    net::EventQueue& queue = net::defaultEventQueue();
    net::UpdateChecker checker(queue);
    // Proxy settings are applied to each client before it starts a request.
    net::applyProxySettings(checker.client(), settings);
    bool checked = false;
    net::UpdateOffer offer;
    // The callback stores the offer and sets the flag that runUntil waits on; both are captured by
    // reference.
    checker.OnDone = [&](const net::UpdateOffer& o) {
        offer = o;
        checked = true;
    };
    checker.start(settings.UpdateServer);
    // The client's own time limits end every request.
    queue.runUntil([&] { return checked; }, std::chrono::hours(24));
    // A nonzero errcode means the check failed; it is reported together with the server that was
    // asked.
    if (offer.errcode != 0) {
        std::fprintf(stderr, "retrovo-cli: update: cannot ask %s: %s\n", settings.UpdateServer.c_str(),
                     net::errorText(offer.errcode).c_str());
        return ExitFailed;
    }
    if (!offer.newer) {
        std::printf("%s %s is up to date\n", ProductName.c_str(), ProgramVersion.c_str());
        return ExitOk;
    }
    std::printf("%s version %s is available\n%s\n", ProductName.c_str(), offer.version.c_str(),
                offer.downloadUrl.c_str());
    // Without --download, finding a newer version still exits 0.
    if (!download) return ExitOk;

    net::UpdateDownloader downloader(queue);
    net::applyProxySettings(downloader.client(), settings);
    bool finished = false;
    net::DownloadResult result;
    // The same pattern as the check: the callback fills result and ends the wait in runUntil.
    downloader.OnDone = [&](const net::DownloadResult& r) {
        result = r;
        finished = true;
    };
    downloader.start(offer.downloadUrl, folder, settings.UpdatePublicKey);
    queue.runUntil([&] { return finished; }, std::chrono::hours(24));
    // Any refusal, including a failed signature check, gives exit 1 with the downloader's reason.
    if (!result.ok) {
        std::fprintf(stderr, "retrovo-cli: update: refused: %s\n", result.reason.c_str());
        return ExitFailed;
    }
    std::printf("saved %s\n", result.path.c_str());
    return ExitOk;
}

} // namespace rtv::cli
