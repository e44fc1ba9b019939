/*
 * Keeps the registered sink in an atomic pointer and routes every status call to it. AddStatus and
 * ReplaceStatus trim the text, hand it to the optional recorder, then to the sink. They do nothing
 * at all, the recorder included, while QuietStatus is set or no sink is registered. SetProgress
 * and ProcessEvents only forward to the sink.
 */
#include "common/status.h"

#include "platform/device.h"

#include <cstdio>

namespace rtv {

std::atomic<bool> StopRequested{false};
std::atomic<bool> QuietStatus{false};
std::atomic<bool> ClearOnly{false};

namespace {
std::atomic<StatusSink*> g_sink{nullptr};

// Trims spaces and every control byte below 0x20; 0x7F and bytes of 0x80 and above, which include
// UTF-8 sequences, stay.
bool isTrimmed(unsigned char c) { return c <= 0x20; }
} // namespace

void setStatusSink(StatusSink* sink) { g_sink = sink; }
StatusSink* statusSink() { return g_sink; }

namespace {
std::atomic<void (*)(std::string_view)> g_recorder{nullptr};
void record(std::string_view text) {
    if (auto r = g_recorder.load()) r(text);
}
} // namespace

void setStatusRecorder(void (*recorder)(std::string_view text)) { g_recorder = recorder; }

std::string trimStatus(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && isTrimmed(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && isTrimmed(static_cast<unsigned char>(text[e - 1]))) --e;
    return std::string(text.substr(b, e - b));
}

int AddStatus(std::string_view text, int kind, bool showDialog) {
    // Loads the sink once, so the check and the call use the same pointer.
    StatusSink* sink = g_sink;
    if (QuietStatus || !sink) return -1;
    std::string line = trimStatus(text);
    record(line);
    return sink->addLine(line, kind, showDialog);
}

void ReplaceStatus(std::string_view text) {
    StatusSink* sink = g_sink;
    if (QuietStatus || !sink) return;
    std::string line = trimStatus(text);
    record(line);
    sink->replaceLast(line);
}

void SetProgress(int percent) {
    if (StatusSink* sink = g_sink) sink->setProgress(percent);
}

void ProcessEvents() {
    if (StatusSink* sink = g_sink) sink->processEvents();
}

// Does nothing when code is 0. The prefix is printed with %.*s because a string_view need not end
// in a null byte, and the line is cut at 511 bytes.
void ReportSystemError(std::string_view prefix, int code, bool showDialog) {
    if (code == 0) return;
    char line[512];
    std::snprintf(line, sizeof line, "%.*s: %s (%d)", static_cast<int>(prefix.size()), prefix.data(),
                  platform::errorText(code).c_str(), code);
    AddStatus(line, KindError, showDialog);
}

} // namespace rtv
