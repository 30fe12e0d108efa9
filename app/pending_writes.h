#pragma once
// The writes a search makes to a window that wait for its event pump, the
// same for every window: the caption, the new lines and the selection. From
// a search's beginning to its end each is recorded here, and handed to the
// window system only when the pump brings the window up to date, and then
// only its latest value; outside a search it is handed on at once. Why they
// wait, and why nothing is lost by it, is docs/decisions.md, D16; why the
// selection a double-click reads is the one on the screen, not the one
// recorded here, D7.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kuaisou {

class PendingWrites {
public:
    /// What a window adapter does to show the writes; PendingWrites says when.
    class Window {
    public:
        /// Hands `caption` to the window system.
        virtual void showCaption(std::string_view caption) = 0;
        /// Brings the list up to date: when `newLines`, shows the lines added
        /// since it was last brought up to date; when `selection` is given,
        /// selects that line (-1: none, otherwise a line the list holds) and
        /// scrolls it into view.
        virtual void showList(bool newLines, std::optional<std::int64_t> selection) = 0;
        /// Draws the list now, not when the window system's queue is next
        /// empty: the input the next pump handles is made on this frame.
        virtual void drawList() = 0;

    protected:
        ~Window() = default;
    };

    /// `window` must outlive this object.
    explicit PendingWrites(Window &window) : window_(window) {}

    /// A search begins (WindowSurface::beginSearch): its writes wait from now on.
    void searchBegan() { searching_ = true; }
    /// The search has ended (WindowSurface::endSearch): shows every write that
    /// waits, and draws the list if it changed. From now on writes show at once.
    void searchEnded();
    /// Whether a search runs, from searchBegan() to searchEnded().
    bool searching() const { return searching_; }

    /// WindowSurface::setCaption.
    void setCaption(std::string_view caption);

    // lineAdded and selectLine are called for every line a search lists, hence inline.

    /// The adapter has added a line at the end of its list (WindowSurface::addResultLine).
    void lineAdded() {
        ++lines_;
        if (!searching_)
            showList();
    }
    /// WindowSurface::selectLine: an index that names no line selects none.
    void selectLine(std::int64_t index) {
        selection_ = index >= 0 && index < lines_ ? index : -1;
        if (!searching_)
            showList();
    }
    /// The adapter has emptied its list (WindowSurface::clearResults): a
    /// selection that waits is dropped with the lines.
    void listCleared();

    /// The event pump's last step (EventPump::Window::showWaitingWrites):
    /// hands on the caption and, when `list`, brings the list up to date and
    /// draws it if it changed.
    void showWaiting(bool list);
    /// The lines the list shows: those added until it was last brought up to date.
    std::int64_t shownLines() const { return shownLines_; }

private:
    void showCaption();
    /// Returns whether the list changed.
    bool showList();

    Window &window_;
    bool searching_ = false;
    std::string caption_; ///< the caption set last, when captionWaits_
    bool captionWaits_ = false;
    std::int64_t lines_ = 0;                ///< every line added
    std::int64_t shownLines_ = 0;           ///< the lines the list was last told of
    std::optional<std::int64_t> selection_; ///< a line selected, not shown yet
};

} // namespace kuaisou
