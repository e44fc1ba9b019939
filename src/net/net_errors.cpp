#include "net/net_errors.h"

#include <string_view>

namespace rtv::net {

namespace {

struct ErrorEntry {
    int code;
    std::string_view text;
};

// The usual descriptions of the Windows Sockets codes, and our own.
constexpr ErrorEntry kErrors[] = {
    {2, "Timeout: no data within the time limit"},
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Net dropped connection or reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references, can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network subsystem is unusable"},
    {10092, "WinSock DLL cannot support this application"},
    {10093, "WinSock not initialized"},
    {11001, "Host not found"},
    {11002, "Non-authoritative host not found"},
    {11003, "Non-recoverable error"},
    {11004, "Valid name, no data record of requested type"},
    {20001, "Request rejected or failed"},
    {20002, "Request rejected - IDENT failure"},
    {20003, "Request rejected - different IDENT user"},
    {20021, "No common authentication method"},
    {20022, "Socks Version error"},
    {20023, "Invalid Username and/or Password"},
    {20024, "General failure"},
    {20025, "Connection not allowed"},
    {20026, "Network unreachable"},
    {20027, "Host unreachable"},
    {20028, "Connection refused"},
    {20029, "TTL expired (host too far away)"},
    {20030, "Unknown command"},
    {20031, "Unknown address type"},
    {20032, "Unknown socks error"},
    {20040, "a NULL parameter was found"},
    {20041, "call to a function with wrong network protocol"},
    {20050, "Secure connection failed"},
    {20051, "The server's certificate was not accepted"},
    {20052, "The answer is larger than allowed"},
    {20053, "The transfer failed"},
};

} // namespace

std::string errorText(int code) {
    if (code == 0) return "No Error";
    for (const auto& e : kErrors)
        if (e.code == code) return std::string(e.text) + " (error " + std::to_string(code) + ")";
    return "unknown error " + std::to_string(code);
}

} // namespace rtv::net
