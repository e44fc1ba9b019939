/*
 * Turns a found file's rating, content check and presence into text for display. Some words are
 * fixed English and others come from the message table through LoadMessage; fillIn puts numbers
 * and names into loaded messages.
 */
#include "config/messages.h"
#include "scan/result_list.h"

namespace rtv {

std::string statusText(int8_t status) {
    // Positive ratings fall into bands: 100, 71–99, 31–70 and 1–30. For example, 50 gives the fair
    // message. Zero, negatives and anything above 100 go on to the switch of named codes, and any
    // status not named there gets the unknown message.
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
    // Reassembly is checked first, so a reassembled file gets this note even when its validity
    // bits also read invalid.
    if (file.ContentCheck & ContentReassembled) return LoadMessage(MsgContentReassembled);
    if ((file.ContentCheck & ContentValidityMask) == ContentInvalid) return LoadMessage(MsgContentFragmented);
    return {};
}

std::string stateText(const FileInfo& file) {
    if (file.Exists) return "present";
    return file.StreamName.empty() ? "deleted" : "deleted stream";
}

namespace {
// `text` with %1, %2, ... replaced by args[0], args[1], ...
std::string fillIn(std::string text, std::initializer_list<std::string> args) {
    // Only the first occurrence of each mark is replaced. For example, "%1 of %2" with {"3", "10"}
    // becomes "3 of 10".
    int n = 1;
    for (const std::string& arg : args) {
        const std::string mark = "%" + std::to_string(n++);
        if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), arg);
    }
    return text;
}
} // namespace

std::string ratingReasonText(const FileInfo& file) {
    // A guess whose content fails its format's check lies in pieces that
    // could not be joined, whatever else is known of its clusters.
    if ((file.ContentCheck & ContentValidityMask) == ContentInvalid) return LoadMessage(MsgReasonFragmented);
    switch (file.RatingReason) {
    case ReasonClustersFree: return LoadMessage(MsgReasonClustersFree);
    case ReasonContentCheckFailed: return LoadMessage(MsgReasonContentCheck);
    case ReasonFragmented: return LoadMessage(MsgReasonFragmented);
    case ReasonClustersTaken:
        // With no taken-cluster details recorded for the file there is nothing to report, so the
        // reason stays empty.
        if (const auto t = takenClustersOf(file)) {
            const std::string taken = std::to_string(t->Taken), total = std::to_string(t->Total);
            // An empty holder name picks the two-value message; otherwise the holder fills %3.
            return t->By.empty() ? fillIn(LoadMessage(MsgReasonClustersInUse), {taken, total})
                                 : fillIn(LoadMessage(MsgReasonClustersTakenBy), {taken, total, t->By});
        }
        return {};
    default: return {};
    }
}

} // namespace rtv
