/*
 * Holds a search's caption, line count and selection until the pump asks for them, then hands the
 * latest of each to the window; outside a search, the caption, new lines and selection are handed
 * on at once.
 */
#include "app/pending_writes.h"

#include <utility>

namespace kuaisou {

void PendingWrites::searchEnded() {
    searching_ = false;
    showWaiting(true);
}

void PendingWrites::setCaption(std::string_view caption) {
    caption_.assign(caption);
    captionWaits_ = true;
    if (!searching_)
        showCaption();
}

void PendingWrites::listCleared() {
    lines_ = shownLines_ = 0;
    selection_.reset();
}

void PendingWrites::showWaiting(bool list) {
    showCaption();
    if (list && showList())
        window_.drawList();
}

void PendingWrites::showCaption() {
    if (!captionWaits_)
        return;
    captionWaits_ = false;
    window_.showCaption(caption_);
}

bool PendingWrites::showList() {
    const bool newLines = shownLines_ != lines_;
    if (!newLines && !selection_)
        return false;
    shownLines_ = lines_;
    // std::exchange hands on the selection and clears it, so a later showList sees no selection
    // unless selectLine records another.
    window_.showList(newLines, std::exchange(selection_, std::nullopt));
    return true;
}

} // namespace kuaisou
