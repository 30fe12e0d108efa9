// When a window hands a search's writes to the window system, on a window
// whose steps are recorded: during a search at the pump, and only the latest
// caption and selection; at the search's end whatever still waits; outside a
// search at once.

#include "app/pending_writes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using kuaisou::PendingWrites;

namespace {

/// Logs each step: "caption TEXT", "list[ new lines][ select N]", "draw".
class RecordingWindow : public PendingWrites::Window {
public:
    std::vector<std::string> log;

    void showCaption(std::string_view caption) override { log.push_back("caption " + std::string(caption)); }
    void showList(bool newLines, std::optional<std::int64_t> selection) override {
        std::string step = "list";
        if (newLines)
            step += " new lines";
        if (selection)
            step += " select " + std::to_string(*selection);
        log.push_back(step);
    }
    void drawList() override { log.push_back("draw"); }

    /// The steps since the last call.
    std::vector<std::string> take() { return std::exchange(log, {}); }
};

using Steps = std::vector<std::string>;

struct Writes {
    RecordingWindow window;
    PendingWrites writes{window};

    void addLines(int count) {
        for (int i = 0; i < count; ++i)
            writes.lineAdded();
    }
};

} // namespace

TEST(PendingWrites, ASearchsWritesWaitForThePumpAndOnlyTheLatestShows) {
    Writes w;
    w.writes.searchBegan();
    w.writes.setCaption("a");
    w.writes.setCaption("b");
    w.addLines(3);
    w.writes.selectLine(1);
    w.writes.selectLine(2);
    EXPECT_EQ(w.window.take(), Steps{});
    EXPECT_EQ(w.writes.shownLines(), 0);

    // A pump that leaves the list for later hands on the caption alone.
    w.writes.showWaiting(false);
    EXPECT_EQ(w.window.take(), Steps{"caption b"});
    EXPECT_EQ(w.writes.shownLines(), 0);

    const struct {
        const char *what;
        void (*write)(PendingWrites &);
        Steps steps;
        std::int64_t shown;
    } pumps[] = {
        {"the lines and the selection waiting", [](PendingWrites &) {}, {"list new lines select 2", "draw"}, 3},
        {"nothing new: nothing shown, nothing drawn", [](PendingWrites &) {}, {}, 3},
        {"a line, not selected", [](PendingWrites &p) { p.lineAdded(); }, {"list new lines", "draw"}, 4},
        {"a selection, no line", [](PendingWrites &p) { p.selectLine(0); }, {"list select 0", "draw"}, 4},
        {"a caption", [](PendingWrites &p) { p.setCaption("c"); }, {"caption c"}, 4},
    };
    for (const auto &pump : pumps) {
        SCOPED_TRACE(pump.what);
        pump.write(w.writes);
        w.writes.showWaiting(true);
        EXPECT_EQ(w.window.take(), pump.steps);
        EXPECT_EQ(w.writes.shownLines(), pump.shown);
    }
}

TEST(PendingWrites, TheSearchsEndShowsWhatWaitsThenWritesShowAtOnce) {
    Writes w;
    w.writes.setCaption("init"); // before any search: at once
    w.writes.searchBegan();
    EXPECT_TRUE(w.writes.searching());
    w.writes.setCaption("last folder");
    w.addLines(2);
    w.writes.selectLine(1);
    EXPECT_EQ(w.window.take(), Steps{"caption init"});

    w.writes.searchEnded();
    EXPECT_FALSE(w.writes.searching());
    EXPECT_EQ(w.window.take(), (Steps{"caption last folder", "list new lines select 1", "draw"}));
    EXPECT_EQ(w.writes.shownLines(), 2);

    // The window system paints on its own outside a search: nothing is drawn.
    w.writes.setCaption("closing");
    w.writes.lineAdded();
    w.writes.selectLine(2);
    EXPECT_EQ(w.window.take(), (Steps{"caption closing", "list new lines", "list select 2"}));
    EXPECT_EQ(w.writes.shownLines(), 3);

    // A search whose writes were all shown at its last pump draws nothing more.
    w.writes.searchBegan();
    w.writes.lineAdded();
    w.writes.showWaiting(true);
    w.window.take();
    w.writes.searchEnded();
    EXPECT_EQ(w.window.take(), Steps{});
}

TEST(PendingWrites, AnIndexThatNamesNoLineSelectsNone) {
    const struct {
        std::int64_t index, selected;
    } cases[] = {
        {0, 0}, {2, 2}, {-1, -1}, {3, -1}, {100, -1}, {std::numeric_limits<std::int64_t>::min(), -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        Writes w;
        w.addLines(3);
        w.window.take();
        w.writes.selectLine(c.index);
        EXPECT_EQ(w.window.take(), Steps{"list select " + std::to_string(c.selected)});
    }
}

TEST(PendingWrites, ClearingTheListDropsWhatWaitsForIt) {
    Writes w;
    w.writes.searchBegan();
    w.addLines(2);
    w.writes.showWaiting(true);
    w.writes.selectLine(1);
    w.writes.lineAdded();
    w.window.take();

    w.writes.listCleared();
    EXPECT_EQ(w.writes.shownLines(), 0);
    w.writes.showWaiting(true);
    EXPECT_EQ(w.window.take(), Steps{});

    // As many lines as the list showed before it was cleared are new lines.
    w.addLines(2);
    w.writes.showWaiting(true);
    EXPECT_EQ(w.window.take(), (Steps{"list new lines", "draw"}));
    EXPECT_EQ(w.writes.shownLines(), 2);
}
