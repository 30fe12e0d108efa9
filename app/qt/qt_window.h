#pragma once
// Form1 as a Qt Widgets window: the five controls at fixed places, the
// WindowSurface that the window logic drives, and the five events forwarded
// to that logic. Lengths cross this boundary in twips and are kept in pixels.

#include "app/event_pump.h"
#include "app/main_window.h"
#include "app/pending_writes.h"
#include "search/window_surface.h"

#include <QIcon>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QListView;
class QPushButton;

namespace kuaisou {

class CaptionAnnouncer;
class ResultListModel;

/// The program's icon, a plain window, in every size it is drawn in.
QIcon programIcon();

class QtWindow : public QWidget, public WindowSurface, private EventPump::Window, private PendingWrites::Window {
    Q_OBJECT
public:
    /// Creates the window hidden, with the design values of its controls.
    /// `files` must outlive the window.
    /// `files` (and `walker`, when given) must outlive the window.
    explicit QtWindow(FileServices &files, Walker *walker = nullptr);
    ~QtWindow() override;

    /// The load event: lays the window out for use. Call once, before show().
    /// The window can then be made no smaller than init made it.
    void load();

    void beginSearch() override;
    void endSearch() override;

    std::string pathText() const override;
    void setPathText(std::string_view text) override;
    std::string patternText() const override;
    void setPatternText(std::string_view text) override;

    void clearResults() override;
    void addResultLine(std::string_view line, std::optional<std::size_t> pathLength) override;
    std::int64_t lineCount() const override;
    void selectLine(std::int64_t index) override;
    std::int64_t selectedIndex() const override;
    std::string lineText(std::int64_t index) const override;
    std::optional<std::string> listedPath(std::int64_t index) const override;

    bool startEnabled() const override;
    void setStartEnabled(bool enabled) override;
    bool stopEnabled() const override;
    void setStopEnabled(bool enabled) override;

    void setCaption(std::string_view caption) override;
    void showMessage(std::string_view text) override;
    void showNotice(std::string_view text) override;
    void processEvents() override;

    float left(Control control) const override;
    float top(Control control) const override;
    float width(Control control) const override;
    float height(Control control) const override;
    void setWidth(Control control, float width) override;
    void setHeight(Control control, float height) override;
    void move(Control control, float left, float top, std::optional<float> width = std::nullopt,
              std::optional<float> height = std::nullopt) override;
    float screenWidth() const override;
    float screenHeight() const override;

    void setButtonCaption(Control button, std::string_view caption) override;
    void appendPathItem(std::string_view item) override;
    [[noreturn]] void endProgram() override;

protected:
    /// The unload event: any close of the window ends the program.
    void closeEvent(QCloseEvent *event) override;

private:
    // The controls with the design's values, in its tab order.
    void createControls();
    void createPatternBox();
    void createResultList();
    void createButtons();
    void createPathBox();
    /// Gives `made` the name of `control` and puts it where the design has it.
    void place(QWidget *made, Control control);
    void connectEvents();
    void watchOpeners(FileServices &files);
    QWidget *widget(Control control) const;

    // Twips and pixels, at the screen's logical resolution.
    int pixelsX(float twips) const;
    int pixelsY(float twips) const;
    float twipsX(int pixels) const;
    float twipsY(int pixels) const;
    /// What the frame adds to the client area, once the window system has told.
    QSize frameExtent() const;
    /// The height the result list keeps for a requested one: whole lines only.
    int keptListHeight(int requested) const;
    void setPixelWidth(Control control, int width);
    void setPixelHeight(Control control, int height);

    // The event pump's steps (app/event_pump.h).
    PumpPacer::Time now() const override;
    void handlePendingInput() override;
    void showWaitingWrites(bool list) override { writes_.showWaiting(list); }
    std::int64_t shownLines() const override { return writes_.shownLines(); }

    // How the writes that waited are shown (app/pending_writes.h).
    void showCaption(std::string_view caption) override;
    void showList(bool newLines, std::optional<std::int64_t> selection) override;
    void drawList() override;

    ResultListModel *results_ = nullptr;
    CaptionAnnouncer *captionAnnouncer_ = nullptr;
    QLineEdit *text1_ = nullptr;
    QListView *list1_ = nullptr;
    QPushButton *command1_ = nullptr;
    QPushButton *command2_ = nullptr;
    QComboBox *combo1_ = nullptr;
    EventPump pump_;
    PendingWrites writes_;
    MainWindow main_; // its search holds a reference to this surface
};

} // namespace kuaisou
