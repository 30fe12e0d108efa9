#pragma once
// When a window's event pump runs for real during a search. The search asks
// for a pump (WindowSurface::processEvents) before every entry it looks at;
// a pump that repaints the list costs far more than looking at an entry, so
// the windows' EventPump (app/event_pump.h) asks this pacer instead of
// pumping every time. It reads no clock of its own: the window passes the
// time, from whatever clock is cheap on its platform, and a test passes
// whatever time it likes.

#include <chrono>
#include <cstdint>
#include <optional>

namespace kuaisou {

class PumpPacer {
public:
    /// A moment, as the time since an origin that the caller keeps the same.
    using Time = std::chrono::nanoseconds;

    /// The longest the search runs without handling events. A pump that
    /// finds nothing to do costs microseconds; one that repaints the list
    /// up to ~10 ms on a real X server, so a pause the user meets is at most
    /// about twice this. Counted from the end of the last pump, so the search
    /// always gets a whole interval of work between two pumps.
    static constexpr Time kInterval = std::chrono::milliseconds(10);
    /// For at most this long from its start, and only until the list shows
    /// its first line, a search pumps at every call: the first file it finds
    /// shows at once.
    static constexpr Time kEagerSpan = std::chrono::milliseconds(50);
    /// While the list shows fewer lines than this, every pump brings it up to date.
    static constexpr std::int64_t kAlwaysShownLines = 1000;
    /// Beyond that, the time between two updates of the list is at least
    /// kListCostRatio times what the pump of the last update took, and at
    /// least kListInterval: at most a ninth of the time goes to updating the
    /// list, and a list moving 25 times a second looks no different from one
    /// moving 100 times.
    static constexpr int kListCostRatio = 8;
    static constexpr Time kListInterval = std::chrono::milliseconds(40);

    /// A search began at `now`: what the last one did counts no more.
    void searchBegan(Time now);

    /// Whether a pump asked for at `now` runs for real.
    bool pumpDue(Time now) const { return now < eagerUntil_ || !lastPumpEnd_ || now - *lastPumpEnd_ >= kInterval; }

    /// Whether the pump that begins at `now` brings the list up to date (shows
    /// the lines added and the selection made since), when the list shows
    /// `shownLines` lines so far.
    bool listDue(Time now, std::int64_t shownLines) const;

    /// The pump that began at `began` ended at `ended`. `listShown`: it
    /// brought the list up to date; `listHasLines`: the list now shows a line.
    void pumped(Time began, Time ended, bool listShown, bool listHasLines);

private:
    Time eagerUntil_ = Time::min();   ///< pumping at every call before this
    std::optional<Time> lastPumpEnd_; ///< none before the search's first pump
    std::optional<Time> lastListEnd_; ///< the end of the last pump that updated the list
    Time listCost_ = Time::zero();    ///< how long that pump took
};

} // namespace kuaisou
