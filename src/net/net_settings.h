// Settings of the network services, read from the settings store when they
// are used. None of them is written by the program: an administrator (or a
// test) sets them in the store, and a value left out keeps its built-in
// default, so a later release can bring a new default.
//
//   UpdateServer     address of the update server ("https://update.retrovo.example")
//   UpdatePublicKey  Base64 of the 32-byte Ed25519 key that signs releases
//   BugReportServer  address bug reports are posted to
//   ProxyServer      HTTP proxy, "[user:password@]host[:port]" (empty: none)
//   SocksVersion     0 none, 4 or 5
//   SocksServer      SOCKS proxy, "[user:password@]host[:port]"
#pragma once

#include <string>

namespace rtv::net {

class HttpClient;

struct NetSettings {
    std::string UpdateServer;
    std::string UpdatePublicKey;
    std::string BugReportServer;
    std::string ProxyServer;
    int SocksVersion = 0;
    std::string SocksServer;
};

// The built-in defaults.
NetSettings defaultNetSettings();
// The defaults with what the store holds under the program's settings key.
NetSettings LoadNetSettings();
// Hands the proxy settings to a client.
void applyProxySettings(HttpClient& client, const NetSettings& settings);

} // namespace rtv::net
