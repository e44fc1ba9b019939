// Error codes of the network layer and their texts.
//
// The codes keep the numbers the program has always shown: the Windows
// Sockets numbers for the system's errors (10061 "Connection refused", 11001
// "Host not found", ...), 200xx for proxy and protocol errors of our own, and
// 2 for the inactivity timeout of a transfer.
#pragma once

#include <string>

namespace rtv::net {

enum NetError : int {
    NetOk = 0,
    NetTimeout = 2,                // no data within the inactivity limit
    NetInterrupted = 10004,
    NetAccessDenied = 10013,
    NetNetworkUnreachable = 10051,
    NetConnectionReset = 10054,
    NetConnectTimedOut = 10060,
    NetConnectionRefused = 10061,
    NetHostUnreachable = 10065,
    NetHostNotFound = 11001,
    NetTryAgain = 11002,
    // SOCKS proxy replies.
    NetSocksRejected = 20001,
    NetSocksIdentFailure = 20002,
    NetSocksIdentDiffers = 20003,
    NetSocksNoAuthMethod = 20021,
    NetSocksVersion = 20022,
    NetSocksBadLogin = 20023,
    NetSocksGeneralFailure = 20024,
    NetSocksNotAllowed = 20025,
    NetSocksNetworkUnreachable = 20026,
    NetSocksHostUnreachable = 20027,
    NetSocksConnectionRefused = 20028,
    NetSocksTtlExpired = 20029,
    NetSocksUnknownCommand = 20030,
    NetSocksAddressType = 20031,
    NetSocksUnknown = 20032,
    // Our own, beyond the socket layer's.
    NetSecureFailed = 20050,       // the TLS handshake failed
    NetCertificateRejected = 20051,// the server's certificate did not verify
    NetTooLarge = 20052,           // the response passed the client's size limit
    NetTransferFailed = 20053,     // any other failure of the transfer
};

// "<text> (error <code>)"; "unknown error <code>" for a code without text;
// "No Error" for 0.
std::string errorText(int code);

} // namespace rtv::net
