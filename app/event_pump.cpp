#include "app/event_pump.h"

namespace kuaisou {

void EventPump::pump() {
    const PumpPacer::Time began = window_.now();
    if (!pacer_.pumpDue(began))
        return;
    // Input first: the user clicked on the window as the last pump left it on
    // the screen. A Stop handled here takes effect at the search's next test.
    window_.handlePendingInput();
    // Bringing the list up to date repaints it, which costs far more than the
    // caption: the pacer has it done less often than input is handled.
    const bool list = pacer_.listDue(began, window_.shownLines());
    window_.showWaitingWrites(list);
    pacer_.pumped(began, window_.now(), list, window_.shownLines() > 0);
}

} // namespace kuaisou
