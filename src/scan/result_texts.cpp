#include "config/messages.h"
#include "scan/result_list.h"

namespace rtv {

std::string statusText(int8_t status) {
    if (status == 100) return "Excellent";
    if (status >= 71 && status <= 99) return LoadMessage(MsgStatusGood);
    if (status >= 31 && status <= 70) return LoadMessage(MsgStatusFair);
    if (status >= 1 && status <= 30) return "Poor";
    switch (status) {
    case StatusOverwritten: return LoadMessage(MsgStatusOverwritten);
    case StatusError: return LoadMessage(MsgStatusError);
    case StatusCompressed: return LoadMessage(MsgStatusCompressed);
    case StatusEncrypted: return LoadMessage(MsgStatusEncrypted);
    default: return LoadMessage(MsgStatusUnknown);
    }
}

std::string contentNote(const FileInfo& file) {
    if (file.ContentCheck & ContentReassembled) return LoadMessage(MsgContentReassembled);
    if ((file.ContentCheck & ContentValidityMask) == ContentInvalid) return LoadMessage(MsgContentFragmented);
    return {};
}

std::string stateText(const FileInfo& file) {
    if (file.Exists) return "present";
    return file.StreamName.empty() ? "deleted" : "deleted stream";
}

} // namespace rtv
