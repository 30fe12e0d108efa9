// When a window's event pump runs for real during a search, and when it
// brings the list up to date: the pacer driven by a clock the test sets.
// The tables read with the program's timing: a pump at most every 10 ms,
// eager for the first 50 ms until a line shows, a list of 1000 lines or more
// updated at most every 40 ms or every eight times the last update's cost.

#include "app/pump_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using kuaisou::PumpPacer;

namespace {

PumpPacer::Time ms(double milliseconds) {
    return std::chrono::round<PumpPacer::Time>(std::chrono::duration<double, std::milli>(milliseconds));
}

/// One call of processEvents: when it comes, how many lines the list shows
/// before it, and whether it pumps and updates the list. A pump that runs
/// takes `took` ms, and the list then shows `shownAfter` lines (when it
/// updates the list) or as many as before.
struct Call {
    double at;
    std::int64_t shown;
    bool pumps;
    bool updatesList = false;
    double took = 0;
    std::int64_t shownAfter = 0;
};

struct Case {
    const char *what;
    std::vector<Call> calls; // after a search began at 0 ms
};

} // namespace

TEST(PumpPacer, DecidesEachCallOfASearch) {
    const Case cases[] = {
        {"the first call pumps; then a pump comes once 10 ms have passed since the last one ended",
         {{0, 0, true, true, 2, 1}, {5, 1, false}, {11.9, 1, false}, {12, 1, true, true}, {21.9, 1, false}}},
        {"until the first line shows, every call pumps, for 50 ms at most",
         {{0, 0, true, true}, {0.1, 0, true, true}, {49.9, 0, true, true}, {50, 0, false}, {59.9, 0, true, true}}},
        {"the first line shown ends the eager start at once",
         {{0, 0, true, true, 1}, {2, 0, true, true, 1, 1}, {4, 1, false}, {12.9, 1, false}, {13, 1, true, true}}},
        {"a list of fewer than 1000 lines is brought up to date at every pump",
         {{0, 999, true, true}, {10, 999, true, true}, {20, 999, true, true}}},
        {"a longer list: at most every 40 ms, counted from the end of the last update",
         {{0, 1000, true, true, 1, 1000},
          {11, 1000, true, false},
          {21, 1000, true, false},
          {31, 1000, true, false},
          {41, 1000, true, true}}},
        {"a costly update: the next one waits eight times as long as it took",
         {{0, 5000, true, true, 10, 5000},
          {20, 5000, true, false},
          {89.9, 5000, true, false},
          {100, 5000, true, true, 1, 5000},
          {111, 5000, true, false},
          {141, 5000, true, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PumpPacer pacer;
        pacer.searchBegan(ms(0));
        for (const Call &call : c.calls) {
            SCOPED_TRACE("call at " + std::to_string(call.at) + " ms");
            ASSERT_EQ(pacer.pumpDue(ms(call.at)), call.pumps);
            if (!call.pumps)
                continue;
            const bool update = pacer.listDue(ms(call.at), call.shown);
            EXPECT_EQ(update, call.updatesList);
            const std::int64_t shownAfter = update ? std::max(call.shown, call.shownAfter) : call.shown;
            pacer.pumped(ms(call.at), ms(call.at + call.took), update, shownAfter > 0);
        }
    }
}

TEST(PumpPacer, ANewSearchStartsAfresh) {
    // The last search pumped just now and updated its long list at a high cost.
    PumpPacer pacer;
    pacer.searchBegan(ms(0));
    ASSERT_TRUE(pacer.pumpDue(ms(0)));
    pacer.pumped(ms(0), ms(10), pacer.listDue(ms(0), 5000), true);
    ASSERT_FALSE(pacer.pumpDue(ms(15)));
    ASSERT_FALSE(pacer.listDue(ms(20), 5000));

    pacer.searchBegan(ms(15));
    EXPECT_TRUE(pacer.pumpDue(ms(15)));
    EXPECT_TRUE(pacer.listDue(ms(15), 5000));
    pacer.pumped(ms(15), ms(16), true, false);
    // No line yet: eager again, for 50 ms from the new start.
    EXPECT_TRUE(pacer.pumpDue(ms(16)));
    ASSERT_TRUE(pacer.pumpDue(ms(64.9)));
    pacer.pumped(ms(64.9), ms(64.9), true, false);
    EXPECT_FALSE(pacer.pumpDue(ms(65)));
}
