#include "app/main_window.h"

#include "search/texts.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kuaisou {

std::int64_t halve(float length) {
    // nearbyint rounds halfway cases to even under the default rounding mode.
    const auto whole = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(length)));
    return whole / 2;
}

namespace {

/// The path box's all-drives entry: the drives, separated by single spaces,
/// without those that lie inside another of them.
std::string allDrivesEntry(const std::vector<std::string> &drives, char folderSeparator) {
    // Mounts nest: a drive that lies inside another listed drive is searched
    // with it already, so the entry leaves it out. Lettered drives never nest.
    std::string entry;
    for (const std::string &root : drives) {
        const bool nested = std::any_of(drives.begin(), drives.end(), [&](const std::string &other) {
            return other != root && root.size() > other.size() && root.compare(0, other.size(), other) == 0 &&
                   !other.empty() && other.back() == folderSeparator;
        });
        if (!nested)
            entry += root + " ";
    }
    return std::string(trimSpaces(entry));
}

} // namespace

MainWindow::MainWindow(WindowSurface &surface, FileServices &files, Walker *walker)
    : surface_(surface), files_(files), search_(surface, files, walker) {}

void MainWindow::init() {
    layOut();
    listDrives();
    setDefaults();
}

void MainWindow::layOut() {
    using enum Control;
    WindowSurface &w = surface_;

    // Every length is read back from its control when the step runs: a list
    // that shows whole lines may keep less height than it was given, and the
    // window and the row of controls follow what it keeps.
    w.setWidth(List1, 12000);
    w.setHeight(List1, 6000);
    w.move(List1, 0, 0);
    w.setWidth(Form1, w.width(List1) + 120);
    w.setHeight(Form1, w.height(List1) + 500 + w.height(Command1));
    w.setCaption(kWindowCaption);
    w.move(Form1, static_cast<float>(halve(w.screenWidth() - w.width(Form1))),
           static_cast<float>(halve(w.screenHeight() - w.height(Form1))));
    w.move(Command1, static_cast<float>(halve(w.width(Form1) - w.width(Command1) - 100 - w.width(Command2))),
           w.height(List1) + w.top(List1) + 100);
    w.move(Command2, w.left(Command1) + w.width(Command1) + 100, w.top(Command1));
    w.setButtonCaption(Command1, kStartCaption);
    w.setButtonCaption(Command2, kStopCaption);
    w.move(Combo1, 100, w.top(Command1), 2000.0f);
    w.move(Text1, w.left(Combo1) + w.width(Combo1) + 200, w.top(Command1), 2000.0f);
}

void MainWindow::listDrives() {
    // The drives present now; the list is never refreshed.
    std::vector<std::string> present;
    for (const std::string &root : files_.driveCandidates()) {
        if (files_.GetDriveTypeA(root) > 1) {
            present.push_back(root);
            surface_.appendPathItem(root);
        }
    }
    surface_.appendPathItem(allDrivesEntry(present, files_.profile().folderSeparator));
}

void MainWindow::setDefaults() {
    const PlatformProfile &profile = files_.profile();
    if (profile.defaultRoot.empty())
        surface_.setPathText(firstCodePoints(files_.programFolder(), 3));
    else
        surface_.setPathText(profile.defaultRoot);
    surface_.setPatternText(kDefaultPattern);
    surface_.setStartEnabled(true);
    surface_.setStopEnabled(false);
}

void MainWindow::openListedFile() {
    if (surface_.lineCount() <= 0)
        return;
    const std::int64_t index = surface_.selectedIndex();
    if (index < 0)
        return;
    // The path the window kept for the line, not one read back from its
    // text: a line without a size may itself end in " ----- 1 Bytes"
    // (docs/decisions.md, D6).
    if (const auto path = surface_.listedPath(index)) {
        files_.startOpener(*path);
        reportOpenFailures();
    }
}

void MainWindow::reportOpenFailures() {
    // A notice, not the modal message box: a search that runs goes on.
    for (const OpenFailure &failure : files_.takeOpenFailures())
        surface_.showNotice(std::string(kOpenFailedText) + "\n" + failure.path + "\n" + failure.reason);
}

} // namespace kuaisou
