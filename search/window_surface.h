#pragma once
// The operations on the main window and its controls that the search and the
// window logic use. Each toolkit adapter implements it once; tests implement it
// with a recording fake.

#include <cstdint>
#include <string>
#include <string_view>

namespace kuaisou {

class WindowSurface {
public:
    virtual ~WindowSurface() = default;

    // The editable text of the path box (Combo1) and of the pattern box (Text1), UTF-8.
    virtual std::string pathText() const = 0;
    virtual void setPathText(std::string_view text) = 0;
    virtual std::string patternText() const = 0;
    virtual void setPatternText(std::string_view text) = 0;

    // The result list (List1). Indexes count from 0; -1 means no line.
    virtual void clearResults() = 0;
    virtual void addResultLine(std::string_view line) = 0;
    virtual std::int64_t lineCount() const = 0;
    /// Makes line `index` the selected one and scrolls it into view.
    virtual void selectLine(std::int64_t index) = 0;
    virtual std::int64_t selectedIndex() const = 0;
    virtual std::string lineText(std::int64_t index) const = 0;

    // Whether Start (Command1) and Stop (Command2) can be clicked.
    virtual bool startEnabled() const = 0;
    virtual void setStartEnabled(bool enabled) = 0;
    virtual bool stopEnabled() const = 0;
    virtual void setStopEnabled(bool enabled) = 0;

    virtual void setCaption(std::string_view caption) = 0;

    /// Shows a modal message box with one OK button, no icon and the
    /// application's title, and returns once the user has closed it.
    virtual void showMessage(std::string_view text) = 0;

    /// Handles pending user input and repaints, then returns. Event handlers
    /// (Stop, a double-click, closing the window) run only in here.
    virtual void processEvents() = 0;
};

} // namespace kuaisou
