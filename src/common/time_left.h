// How long a scan still takes: the share of the drive done so far over the
// time it took, smoothed so that a slow stretch of the disk (or a burst of
// unreadable sectors) moves the estimate gradually.
#pragma once

#include <optional>
#include <string>

namespace rtv {

class TimeLeftEstimate {
public:
    // `done` is the share of the work done (0..1), `seconds` the time since
    // the work began. Less done than before starts the estimate again (the
    // next drive of a scan).
    void update(double done, double seconds);
    void restart();
    // Seconds left, once the estimate means something: a few seconds into
    // the work, with a little of it done.
    std::optional<double> secondsLeft() const;

    static constexpr double MinSeconds = 5.0; // of work before any estimate
    static constexpr double MinDone = 0.01;

private:
    double m_startDone = 0; // where the current estimate began
    double m_startSeconds = 0;
    double m_lastDone = -1;
    double m_lastSeconds = 0;
    double m_rate = 0; // smoothed share per second; 0 before the first sample
};

// "About 3 min left", "About 2 h 10 min left", "Less than a minute left".
std::string timeLeftText(double seconds);

} // namespace rtv
