/*
 * Pacing state for one search: searchBegan resets it, pumped records each pump's end and list
 * cost, and pumpDue and listDue read it.
 */
#include "app/pump_pacer.h"

#include <algorithm>

namespace kuaisou {

void PumpPacer::searchBegan(Time now) {
    eagerUntil_ = now + kEagerSpan;
    lastPumpEnd_.reset();
    lastListEnd_.reset();
    listCost_ = Time::zero();
}

bool PumpPacer::listDue(Time now, std::int64_t shownLines) const {
    if (shownLines < kAlwaysShownLines || !lastListEnd_)
        return true;
    // A list update that took 10 ms makes the next wait max(40 ms, 8 × 10 ms) = 80 ms.
    return now - *lastListEnd_ >= std::max(kListInterval, kListCostRatio * listCost_);
}

void PumpPacer::pumped(Time began, Time ended, bool listShown, bool listHasLines) {
    lastPumpEnd_ = ended;
    if (listShown) {
        listCost_ = ended - began;
        lastListEnd_ = ended;
    }
    if (listHasLines)
        eagerUntil_ = Time::min();
}

} // namespace kuaisou
