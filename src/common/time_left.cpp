/*
 * Keeps a smoothed rate of progress and turns it into time left. update takes samples of the share
 * done and the elapsed time. Each step of at least SampleSeconds gives a rate that is blended into
 * the running rate. secondsLeft divides the share still to do by that rate once enough time and
 * work lie behind it, and timeLeftText words the result in whole minutes.
 */
#include "common/time_left.h"

#include <algorithm>
#include <cmath>

namespace rtv {

namespace {
// Weight of the newest rate; samples come at least SampleSeconds apart.
constexpr double Smoothing = 0.3;
constexpr double SampleSeconds = 1.0;
} // namespace

void TimeLeftEstimate::restart() { *this = TimeLeftEstimate{}; }

void TimeLeftEstimate::update(double done, double seconds) {
    if (!std::isfinite(done) || !std::isfinite(seconds)) return;
    // The first sample (m_lastDone starts at -1) and any drop in `done` reset everything and only
    // set a baseline, with no rate yet.
    if (m_lastDone < 0 || done < m_lastDone) {
        restart();
        m_startDone = m_lastDone = done;
        m_startSeconds = m_lastSeconds = seconds;
        return;
    }
    const double dt = seconds - m_lastSeconds;
    // A sample under a second after the last kept one is ignored without moving m_lastDone, so the
    // gap grows until a later sample spans the full second.
    if (dt < SampleSeconds) return;
    const double rate = (done - m_lastDone) / dt;
    // Example: a rate of 0.01/s smoothed with a new 0.02/s gives 0.3·0.02 + 0.7·0.01 = 0.013/s. A
    // first or non-positive earlier rate is replaced outright.
    m_rate = m_rate > 0 ? Smoothing * rate + (1 - Smoothing) * m_rate : rate;
    m_lastDone = done;
    m_lastSeconds = seconds;
}

std::optional<double> TimeLeftEstimate::secondsLeft() const {
    if (m_lastDone < 0 || m_rate <= 0) return std::nullopt;
    // Example: at 4 s of work, or at 0.5% done, there is no estimate yet.
    if (m_lastSeconds - m_startSeconds < MinSeconds || m_lastDone - m_startDone < MinDone) return std::nullopt;
    // The clamp keeps a `done` above 1 from giving negative time.
    return std::max(0.0, (1.0 - m_lastDone) / m_rate);
}

std::string timeLeftText(double seconds) {
    // lround rounds to the nearest minute, so 29 s gives 0 and "Less than a minute left", and 90 s
    // gives 2 minutes.
    const long minutes = std::lround(seconds / 60);
    if (minutes < 1) return "Less than a minute left";
    if (minutes < 60) return "About " + std::to_string(minutes) + " min left";
    // Example: 130 minutes gives "About 2 h 10 min left", and 120 gives "About 2 h left" with no
    // minutes part.
    const long hours = minutes / 60, rest = minutes % 60;
    return "About " + std::to_string(hours) + " h" + (rest ? " " + std::to_string(rest) + " min" : "") + " left";
}

} // namespace rtv
