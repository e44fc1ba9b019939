/*
 * Builds the network settings in two layers: defaultNetSettings fills in the built-in addresses
 * and release key, and LoadNetSettings overlays whatever the settings store holds on top of them.
 * applyProxySettings then copies only the proxy part onto an HTTP client.
 */
#include "net/net_settings.h"

#include "config/settings.h"
#include "net/http_client.h"
#include "platform/settings_store.h"

namespace rtv::net {

namespace {
// The release key: its private half never leaves the release machine.
constexpr const char* kReleasePublicKey = "RwcnQE2gKykCA7PUbqH1I8sp8CMaG8jHlJ3GUujK0P4=";
} // namespace

NetSettings defaultNetSettings() {
    NetSettings s;
    s.UpdateServer = "https://update.retrovo.example";
    s.UpdatePublicKey = kReleasePublicKey;
    s.BugReportServer = "https://bugs.retrovo.example/report/";
    return s;
}

NetSettings LoadNetSettings() {
    NetSettings s = defaultNetSettings();
    auto key = platform::RegKey::openForReading(settingsKeyPath());
    // When the settings key cannot be opened, every field keeps its default, and the proxy and
    // SOCKS fields stay empty and 0.
    if (!key) return s;
    const platform::RegKey* k = key.get();
    s.UpdateServer = ReadRegString(k, "UpdateServer", s.UpdateServer);
    s.UpdatePublicKey = ReadRegString(k, "UpdatePublicKey", s.UpdatePublicKey);
    s.BugReportServer = ReadRegString(k, "BugReportServer", s.BugReportServer);
    s.ProxyServer = ReadRegString(k, "ProxyServer", s.ProxyServer);
    s.SocksVersion = static_cast<int>(ReadRegNumber(k, "SocksVersion", 0));
    s.SocksServer = ReadRegString(k, "SocksServer", s.SocksServer);
    return s;
}

void applyProxySettings(HttpClient& client, const NetSettings& s) {
    client.ProxyServer = s.ProxyServer;
    // Only 4 and 5 choose a SOCKS protocol. Any other stored number, such as 3 or -1, means no
    // SOCKS proxy.
    client.Socks = s.SocksVersion == 5   ? SocksVersion::Socks5
                   : s.SocksVersion == 4 ? SocksVersion::Socks4
                                         : SocksVersion::None;
    client.SocksServerName = s.SocksServer;
}

} // namespace rtv::net
