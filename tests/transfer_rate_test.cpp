// transfer_rate_test.cpp - where the player is in a run: the amount of the
// total, the smoothed speed, and the time left only once the speed is
// steady, with the texts the installing page shows.
#include "setup/pages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const uint64_t MiB = 1048576;

std::string Line(const TransferRate *rate, uint64_t done, uint64_t total, double now) {
    char out[160];
    FormatTransferLine(rate, done, total, now, out, sizeof out);
    return out;
}

TEST(TransferRate, Texts) {
    char out[64];
    struct Bytes {
        uint64_t done, total;
        const char *text;
    } amounts[] = {
        {312 * MiB, 1288490189ull, "312.00 MB of 1.20 GB"},
        {0, 43 * 1024, "0 B of 43.0 KB"},
        {5, 0, ""},                           // no total yet: nothing
        {2 * MiB, MiB, "1.00 MB of 1.00 MB"}, // never more than the total
    };
    for (const Bytes &c : amounts) {
        FormatBytesOfTotal(c.done, c.total, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
    struct Speed {
        double bytesPerSecond;
        const char *text;
    } speeds[] = {
        {48.3 * MiB, "48.3 MB/s"},
        {1536.0 * MiB, "1.5 GB/s"},
        {2048, "2.0 KB/s"},
        {512, "512 B/s"},
        {-3, "0 B/s"},
    };
    for (const Speed &c : speeds) {
        FormatTransferSpeed(c.bytesPerSecond, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
    struct Left {
        double seconds;
        const char *text;
    } lefts[] = {
        {0, "About 5 s left"},           {0.4, "About 5 s left"},
        {37, "About 40 s left"},         {40, "About 40 s left"},
        {57, "About 1 min left"},        {100, "About 2 min left"},
        {3569, "About 59 min left"},     {3600, "About 1 h left"},
        {4800, "About 1 h 20 min left"}, {1e12, "About 99 h 59 min left"},
    };
    for (const Left &c : lefts) {
        FormatTimeLeft(c.seconds, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.seconds;
    }
    FormatTimeLeft(100, out, 6); // cut to capacity, terminated
    EXPECT_STREQ(out, "About");
}

// A steady 10 MiB a second, a frame every 50 ms: the speed once a sample is
// taken, the time left not before 3 s, and then right.
TEST(TransferRate, TimeLeftOnlyOnceSteady) {
    TransferRate rate;
    ResetTransferRate(&rate);
    const uint64_t total = 100 * MiB;
    EXPECT_EQ(Line(&rate, 0, total, 0), "0 B of 100.00 MB");
    bool sawSpeed = false;
    for (int frame = 0; frame <= 100; frame++) {
        double now = 10.0 + frame * 0.05;
        uint64_t done = (uint64_t)(frame * 0.05 * 10 * MiB);
        UpdateTransferRate(&rate, done, now);
        std::string line = Line(&rate, done, total, now);
        bool left = line.find("left") != std::string::npos;
        if (now - 10.0 < TRANSFER_STEADY_SECONDS) {
            EXPECT_FALSE(left) << now << ": " << line;
        }
        if (line.find("MB/s") != std::string::npos) sawSpeed = true;
        if (frame == 100) {
            EXPECT_NEAR(rate.bytesPerSecond, 10.0 * MiB, 0.01 * MiB);
            EXPECT_EQ(line, "50.00 MB of 100.00 MB   10.0 MB/s   About 5 s left");
        }
    }
    EXPECT_TRUE(sawSpeed);
}

// A burst does not throw the estimate about: one second at ten times the
// speed moves it by less than the burst, and it comes back.
TEST(TransferRate, SmoothedAgainstABurstAndRestartedByANewRun) {
    TransferRate rate;
    ResetTransferRate(&rate);
    double now = 0;
    uint64_t done = 0;
    auto run = [&](double seconds, double perSecond) {
        for (double t = 0; t < seconds; t += 0.05) {
            now += 0.05;
            done += (uint64_t)(perSecond * 0.05);
            UpdateTransferRate(&rate, done, now);
        }
    };
    run(6, 1 * MiB);
    EXPECT_NEAR(rate.bytesPerSecond, 1.0 * MiB, 0.05 * MiB);
    run(1, 10 * MiB);
    EXPECT_GT(rate.bytesPerSecond, 1.5 * MiB);
    EXPECT_LT(rate.bytesPerSecond, 6.0 * MiB) << "one second's burst is not the speed";
    run(10, 1 * MiB);
    EXPECT_NEAR(rate.bytesPerSecond, 1.0 * MiB, 0.1 * MiB);
    EXPECT_TRUE(TransferRateSteady(&rate, now));
    // Fewer bytes than before: a new run, its own clock.
    UpdateTransferRate(&rate, 0, now + 1);
    EXPECT_FALSE(TransferRateKnown(&rate));
    EXPECT_FALSE(TransferRateSteady(&rate, now + 1));
    // A run standing still has no time left to show.
    ResetTransferRate(&rate);
    for (int i = 0; i <= 100; i++) UpdateTransferRate(&rate, 0, i * 0.1);
    EXPECT_EQ(Line(&rate, 0, MiB, 10), "0 B of 1.00 MB   0 B/s");
}

} // namespace
