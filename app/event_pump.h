#pragma once
// A window's event pump during a search, the same for every window: the
// input that waits is handled first, against the frame the user saw when
// making it, and only then are the search's new writes shown. Shown first,
// a line found meanwhile would scroll the list under a queued double-click,
// which would then open the line below the one clicked (docs/decisions.md,
// D7). When the pump runs for real, and when it brings the list up to date,
// is the PumpPacer's to say.

#include "app/pump_pacer.h"

#include <cstdint>

namespace kuaisou {

class EventPump {
public:
    /// What a window adapter does in a pump; EventPump calls it in that order.
    class Window {
    public:
        /// Now, from whatever clock is cheap on the platform (see PumpPacer).
        virtual PumpPacer::Time now() const = 0;
        /// Handles every event that waits: the user's input, and whatever
        /// else the window system has queued. Shows no write of the search.
        virtual void handlePendingInput() = 0;
        /// Hands the latest caption to the window system and, when `list`,
        /// shows the lines added and the selection made since and draws the
        /// list at once: the user's next input is made on this frame. Both
        /// windows do it with PendingWrites::showWaiting (app/pending_writes.h).
        virtual void showWaitingWrites(bool list) = 0;
        /// The lines the list shows on the screen.
        virtual std::int64_t shownLines() const = 0;

    protected:
        ~Window() = default;
    };

    /// `window` must outlive the pump.
    explicit EventPump(Window &window) : window_(window) {}

    /// A search begins: what the last one did counts no more.
    void searchBegan() { pacer_.searchBegan(window_.now()); }

    /// The search's WindowSurface::processEvents: pumps when the pacer says.
    void pump();

private:
    Window &window_;
    PumpPacer pacer_;
};

} // namespace kuaisou
