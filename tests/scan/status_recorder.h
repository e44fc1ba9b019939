// A front end that keeps every status line, for tests.
#pragma once

#include "common/status.h"

#include <string>
#include <vector>

namespace rtv::test {

// Becomes the global status sink for its lifetime and clears it on destruction, so only one
// recorder should live at a time. addLine returns the new line's index, and replaceLast makes a
// line when there is none yet.
class StatusRecorder final : public StatusSink {
public:
    StatusRecorder() { setStatusSink(this); }
    ~StatusRecorder() override { setStatusSink(nullptr); }
    int addLine(std::string_view text, int kind, bool) override {
        lines.emplace_back(text);
        kinds.push_back(kind);
        return static_cast<int>(lines.size() - 1);
    }
    void replaceLast(std::string_view text) override {
        if (lines.empty()) lines.emplace_back();
        lines.back() = std::string(text);
    }
    void setProgress(int percent) override { progress.push_back(percent); }

    std::vector<std::string> lines;
    std::vector<int> kinds;
    std::vector<int> progress;
};

} // namespace rtv::test
