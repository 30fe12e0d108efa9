// The event pump's order, on a window whose steps are recorded: input is
// handled on the frame the last pump showed, and only then are the search's
// new lines and selection shown; how often each happens is the pacer's.

#include "app/event_pump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using kuaisou::EventPump;
using kuaisou::PumpPacer;

namespace {

/// A window whose list gets `waiting` more lines from the search between
/// pumps. Each step is logged with the lines shown when it ran.
class RecordingWindow : public EventPump::Window {
public:
    PumpPacer::Time clock{};
    std::int64_t shown = 0;
    std::int64_t waiting = 0;
    std::vector<std::string> log;

    PumpPacer::Time now() const override { return clock; }
    void handlePendingInput() override { log.push_back("input on " + std::to_string(shown)); }
    void showWaitingWrites(bool list) override {
        if (list) {
            shown += waiting;
            waiting = 0;
        }
        log.push_back(std::string(list ? "caption and list" : "caption") + ", now " + std::to_string(shown));
    }
    std::int64_t shownLines() const override { return shown; }
};

PumpPacer::Time ms(int milliseconds) {
    return std::chrono::milliseconds(milliseconds);
}

} // namespace

TEST(EventPump, HandlesInputOnTheShownFrameBeforeShowingTheSearchsWrites) {
    RecordingWindow window;
    EventPump pump(window);
    window.waiting = 3;
    pump.searchBegan();
    pump.pump();
    EXPECT_EQ(window.log, (std::vector<std::string>{"input on 0", "caption and list, now 3"}));

    // Two more lines found; the next due pump handles input on the three shown.
    window.log.clear();
    window.waiting = 2;
    window.clock = ms(10);
    pump.pump();
    EXPECT_EQ(window.log, (std::vector<std::string>{"input on 3", "caption and list, now 5"}));
}

TEST(EventPump, PumpsAndShowsTheListAsThePacerSays) {
    // A long list: the pacer has it brought up to date at most every 40 ms,
    // and pumps at most every 10 ms; between, a call does nothing at all.
    RecordingWindow window;
    EventPump pump(window);
    window.shown = 5000;
    window.waiting = 1;
    pump.searchBegan();
    const struct {
        int at;
        std::vector<std::string> steps;
    } calls[] = {
        {0, {"input on 5000", "caption and list, now 5001"}},
        {5, {}},
        {10, {"input on 5001", "caption, now 5001"}},
        {40, {"input on 5001", "caption and list, now 5002"}},
    };
    for (const auto &call : calls) {
        SCOPED_TRACE(call.at);
        window.clock = ms(call.at);
        window.waiting = 1;
        window.log.clear();
        pump.pump();
        EXPECT_EQ(window.log, call.steps);
    }
}
