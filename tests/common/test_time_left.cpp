// The time-left estimate of a scan: silent until it means something, then
// following the pace of the work, smoothed; and its text.
#include "common/time_left.h"

#include <gtest/gtest.h>

using namespace rtv;

TEST(TimeLeft, SilentUntilSomeTimeAndWorkHavePassed) {
    TimeLeftEstimate e;
    EXPECT_FALSE(e.secondsLeft());
    // A tenth of a percent a second.
    e.update(0.0, 0);
    e.update(0.002, 2);
    EXPECT_FALSE(e.secondsLeft()); // two seconds in
    e.update(0.006, 6);
    EXPECT_FALSE(e.secondsLeft()); // under a percent done
    e.update(0.010, 10);
    ASSERT_TRUE(e.secondsLeft());
    EXPECT_NEAR(*e.secondsLeft(), 990, 1);
}

TEST(TimeLeft, FollowsAChangeOfPaceGradually) {
    TimeLeftEstimate e;
    for (int t = 0; t <= 20; ++t) e.update(t * 0.01, t); // 1 % a second
    ASSERT_TRUE(e.secondsLeft());
    EXPECT_NEAR(*e.secondsLeft(), 80, 0.5);
    // The disk slows to a quarter of the pace: the estimate grows, but not
    // all at once.
    double done = 0.20;
    e.update(done += 0.0025, 21);
    const double afterOne = *e.secondsLeft();
    EXPECT_GT(afterOne, 80);
    EXPECT_LT(afterOne, (1 - done) / 0.0025);
    for (int t = 22; t <= 60; ++t) e.update(done += 0.0025, t);
    EXPECT_NEAR(*e.secondsLeft(), (1 - done) / 0.0025, 5);
}

TEST(TimeLeft, StartsAgainWhenLessIsDone) {
    TimeLeftEstimate e;
    for (int t = 0; t <= 20; ++t) e.update(t * 0.04, t);
    ASSERT_TRUE(e.secondsLeft());
    // The next drive of the scan begins at 0 %.
    e.update(0.0, 21);
    EXPECT_FALSE(e.secondsLeft());
    for (int t = 22; t <= 31; ++t) e.update((t - 21) * 0.01, t);
    ASSERT_TRUE(e.secondsLeft());
    EXPECT_NEAR(*e.secondsLeft(), 90, 0.5);
}

TEST(TimeLeft, Texts) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "Less than a minute left"},
        {29, "Less than a minute left"},
        {31, "About 1 min left"},
        {180, "About 3 min left"},
        {59 * 60 + 20, "About 59 min left"},
        {60 * 60, "About 1 h left"},
        {2 * 3600 + 10 * 60, "About 2 h 10 min left"},
    };
    for (const auto& c : cases) EXPECT_EQ(timeLeftText(c.seconds), c.text) << c.seconds;
}
