#pragma once
// The operations on the main window and its controls that the search and the
// window logic use. Each toolkit adapter implements it once; tests implement it
// with a recording fake.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kuaisou {

/// The window and its controls, by their names in the window's design.
enum class Control {
    Form1,    ///< the window; its geometry is its outer size, frame included
    List1,    ///< result list
    Command1, ///< Start
    Command2, ///< Stop
    Combo1,   ///< path box
    Text1,    ///< pattern box
};

/// The window as the search and the window logic drive it.
///
/// When a write shows. A search runs inside Start's click: the window then
/// handles events only in processEvents(). Between beginSearch() and
/// endSearch() a write of the caption, of the lines or of the selection may
/// reach the screen only at the next processEvents() that pumps for real, and
/// then only its latest value; endSearch() shows whatever still waits. Outside
/// a search such writes show no later than when the program next waits for
/// input. Every other write (the boxes' texts, the enabled states, geometry)
/// takes effect at once.
///
/// What a read returns meanwhile. lineCount(), lineText() and listedPath():
/// every line added, shown or not. selectedIndex(): the line selected on the
/// screen, so a double-click means the line the user saw selected, not one
/// that selectLine() has yet to show. Texts and enabled states: the value
/// last written. (docs/decisions.md, D7 and D16.)
class WindowSurface {
public:
    virtual ~WindowSurface() = default;

    /// A search begins: it calls this before it does anything else to the
    /// window, and endSearch() right before its summary message. An adapter
    /// that shows every write at once needs neither.
    virtual void beginSearch() {}
    /// The search has ended: every write it made is shown before this returns.
    virtual void endSearch() {}

    // The editable text of the path box (Combo1) and of the pattern box (Text1), UTF-8.
    virtual std::string pathText() const = 0;
    virtual void setPathText(std::string_view text) = 0;
    virtual std::string patternText() const = 0;
    virtual void setPatternText(std::string_view text) = 0;

    // The result list (List1). Indexes count from 0; -1 means no line.
    virtual void clearResults() = 0;
    /// Appends `line` at the end. `pathLength` says where the path it lists
    /// ends (its first `pathLength` bytes); nothing for a line without a size,
    /// which is the path alone but opens nothing. The text alone cannot tell
    /// the two apart: a file's name may itself end in " ----- 1 Bytes"
    /// (docs/decisions.md, D6).
    virtual void addResultLine(std::string_view line, std::optional<std::size_t> pathLength) = 0;
    /// Every line added, shown or not.
    virtual std::int64_t lineCount() const = 0;
    /// Makes line `index` the selected one and scrolls it into view.
    virtual void selectLine(std::int64_t index) = 0;
    /// The line selected on the screen; -1 for none.
    virtual std::int64_t selectedIndex() const = 0;
    virtual std::string lineText(std::int64_t index) const = 0;
    /// The path that line `index` lists, exactly as the search found it;
    /// nothing for a line without a size or an index that names no line.
    virtual std::optional<std::string> listedPath(std::int64_t index) const = 0;

    // Whether Start (Command1) and Stop (Command2) can be clicked.
    virtual bool startEnabled() const = 0;
    virtual void setStartEnabled(bool enabled) = 0;
    virtual bool stopEnabled() const = 0;
    virtual void setStopEnabled(bool enabled) = 0;

    virtual void setCaption(std::string_view caption) = 0;

    /// Shows a modal message box with one OK button, no icon and the
    /// application's title, and returns once the user has closed it.
    virtual void showMessage(std::string_view text) = 0;

    /// Shows a message with one OK button and a warning icon that waits for
    /// nobody: it returns at once, and the program, a running search too,
    /// goes on while the message is open.
    virtual void showNotice(std::string_view text) = 0;

    /// Handles pending user input, then shows the writes that wait, in that
    /// order: input is handled against the frame it was made on. Event
    /// handlers (Stop, a double-click, closing the window) run only in here.
    /// During a search, a call may return at once without pumping: every
    /// window pumps through one EventPump (app/event_pump.h), for real as
    /// its PumpPacer says, often enough that nobody sees the difference.
    virtual void processEvents() = 0;

    // Geometry in twips, relative to the client area for a control and to the
    // screen for the window. A read gives what the control keeps at that
    // moment, after any adjustment of its own (a list showing whole lines,
    // sizes kept in whole pixels).
    virtual float left(Control control) const = 0;
    virtual float top(Control control) const = 0;
    virtual float width(Control control) const = 0;
    virtual float height(Control control) const = 0;
    virtual void setWidth(Control control, float width) = 0;
    virtual void setHeight(Control control, float height) = 0;
    /// Moves to `left`, `top`; a size that is not given is left unchanged.
    virtual void move(Control control, float left, float top, std::optional<float> width = std::nullopt,
                      std::optional<float> height = std::nullopt) = 0;
    virtual float screenWidth() const = 0;
    virtual float screenHeight() const = 0;

    /// The caption of a button (Command1 or Command2).
    virtual void setButtonCaption(Control button, std::string_view caption) = 0;
    /// Appends an item at the end of the path box's drop-down list.
    virtual void appendPathItem(std::string_view item) = 0;

    /// Ends the program at once with exit status 0; no further code of the
    /// program runs (a real window never returns from this).
    virtual void endProgram() = 0;
};

} // namespace kuaisou
