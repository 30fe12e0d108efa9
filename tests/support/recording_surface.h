#pragma once
// A window surface that records what the program does to it, so a test reads
// like the behaviour it checks. Geometry is kept as set, except where a test
// installs an adjustment (a list that keeps whole lines only).

#include "search/window_surface.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kuaisou::testing {

class RecordingSurface : public WindowSurface {
public:
    struct Rect {
        float left = 0, top = 0, width = 0, height = 0;
    };

    // What the window shows.
    std::string path;
    std::string pattern;
    std::vector<std::string> lines;
    /// For each line, where its path ends; nothing for a line without a size.
    std::vector<std::optional<std::size_t>> pathLengths;
    std::int64_t selected = -1;
    bool start = true;
    bool stop = false;
    std::string caption;
    std::vector<std::string> pathItems;
    std::array<Rect, 6> rects{};
    std::array<std::string, 6> buttonCaptions{};
    float screenW = 0, screenH = 0;

    // What happened, in order: "begin" and "end" (of a search), "caption:TEXT",
    // "events", "line:TEXT", "message:TEXT", "notice:TEXT", "path:TEXT",
    // "pattern:TEXT", "clear", "start:0|1", "stop:0|1", "select:N".
    std::vector<std::string> log;
    std::vector<std::string> captions;
    std::vector<std::string> messages;
    std::vector<std::string> notices;
    std::vector<std::string> pathWrites;
    int pumps = 0;
    bool ended = false;

    /// Runs inside every processEvents, with the number of that pump (from 1):
    /// the place where a test clicks Stop, edits a box or double-clicks.
    std::function<void(int pump)> onEvents;
    /// Adjusts a height that is set on a control, as a toolkit may.
    std::function<float(Control, float)> keepHeight;

    void beginSearch() override { log.push_back("begin"); }
    void endSearch() override { log.push_back("end"); }
    std::string pathText() const override { return path; }
    void setPathText(std::string_view text) override {
        path = text;
        pathWrites.push_back(path);
        log.push_back("path:" + path);
    }
    std::string patternText() const override { return pattern; }
    void setPatternText(std::string_view text) override {
        pattern = text;
        log.push_back("pattern:" + pattern);
    }
    void clearResults() override {
        lines.clear();
        pathLengths.clear();
        selected = -1;
        log.push_back("clear");
    }
    void addResultLine(std::string_view line, std::optional<std::size_t> pathLength) override {
        lines.emplace_back(line);
        pathLengths.push_back(pathLength);
        log.push_back("line:" + lines.back());
    }
    std::int64_t lineCount() const override { return static_cast<std::int64_t>(lines.size()); }
    void selectLine(std::int64_t index) override {
        selected = index;
        log.push_back("select:" + std::to_string(index));
    }
    std::int64_t selectedIndex() const override { return selected; }
    std::string lineText(std::int64_t index) const override { return lines.at(static_cast<std::size_t>(index)); }
    std::optional<std::string> listedPath(std::int64_t index) const override {
        const auto &length = pathLengths.at(static_cast<std::size_t>(index));
        if (!length)
            return std::nullopt;
        return lines.at(static_cast<std::size_t>(index)).substr(0, *length);
    }
    bool startEnabled() const override { return start; }
    void setStartEnabled(bool enabled) override {
        start = enabled;
        log.push_back(std::string("start:") + (enabled ? "1" : "0"));
    }
    bool stopEnabled() const override { return stop; }
    void setStopEnabled(bool enabled) override {
        stop = enabled;
        log.push_back(std::string("stop:") + (enabled ? "1" : "0"));
    }
    void setCaption(std::string_view text) override {
        caption = text;
        captions.push_back(caption);
        log.push_back("caption:" + caption);
    }
    void showMessage(std::string_view text) override {
        messages.emplace_back(text);
        log.push_back("message:" + messages.back());
    }
    void showNotice(std::string_view text) override {
        notices.emplace_back(text);
        log.push_back("notice:" + notices.back());
    }
    void processEvents() override {
        ++pumps;
        log.push_back("events");
        if (onEvents)
            onEvents(pumps);
    }

    float left(Control c) const override { return rect(c).left; }
    float top(Control c) const override { return rect(c).top; }
    float width(Control c) const override { return rect(c).width; }
    float height(Control c) const override { return rect(c).height; }
    void setWidth(Control c, float w) override { rect(c).width = w; }
    void setHeight(Control c, float h) override { rect(c).height = keepHeight ? keepHeight(c, h) : h; }
    void move(Control c, float l, float t, std::optional<float> w = std::nullopt,
              std::optional<float> h = std::nullopt) override {
        rect(c).left = l;
        rect(c).top = t;
        if (w)
            setWidth(c, *w);
        if (h)
            setHeight(c, *h);
    }
    float screenWidth() const override { return screenW; }
    float screenHeight() const override { return screenH; }
    void setButtonCaption(Control button, std::string_view text) override {
        buttonCaptions[static_cast<std::size_t>(button)] = text;
    }
    void appendPathItem(std::string_view item) override { pathItems.emplace_back(item); }
    void endProgram() override { ended = true; }

    Rect &rect(Control c) { return rects[static_cast<std::size_t>(c)]; }
    const Rect &rect(Control c) const { return rects[static_cast<std::size_t>(c)]; }
};

} // namespace kuaisou::testing
