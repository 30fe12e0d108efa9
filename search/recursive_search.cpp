#include "search/recursive_search.h"

#include "search/texts.h"
#include "search/window_surface.h"
#include "walk/read_ahead.h"

#include <vector>

namespace kuaisou {

namespace {

// One left-to-right pass that turns every pair of spaces into one space.
std::string halveSpaceRuns(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ')
            ++i;
    }
    return out;
}

std::vector<std::string> splitAtSpaces(std::string_view text) {
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    std::size_t start = 0;
    for (;;) {
        const auto space = text.find(' ', start);
        parts.emplace_back(text.substr(start, space - start));
        if (space == std::string_view::npos)
            return parts;
        start = space + 1;
    }
}

} // namespace

namespace {

// The program's services bring the walker that shares their workers.
Walker *walkerOf(FileServices &files, Walker *given) {
    if (given)
        return given;
    auto *program = dynamic_cast<ReadAheadFileServices *>(&files);
    return program ? &program->walker() : nullptr;
}

} // namespace

Search::Search(WindowSurface &surface, FileServices &files, Walker *walker)
    : surface_(surface), files_(files), walker_(walkerOf(files, walker)) {
    if (!walker_) {
        ownWalker_ = std::make_unique<Walker>(files);
        walker_ = ownWalker_.get();
    }
}

void Search::stopSearch() {
    state_.stopRequested = true;
}

bool Search::keepWaiting() {
    surface_.processEvents();
    return !state_.stopRequested;
}

void Search::startSearch() {
    beginSearch();
    toggleStartAndStop();
    tidyBoxes();
    for (const std::string &root : splitAtSpaces(surface_.pathText())) {
        if (state_.stopRequested)
            break;
        searchRoot(trimSpaces(root));
    }
    showSummary();
    toggleStartAndStop();
    surface_.setCaption(kClosingCaption);
}

void Search::beginSearch() {
    surface_.beginSearch();
    files_.beginSearch(*this);
    walker_->beginSearch(*this);
    surface_.clearResults();
    state_.fileCount = 0;
    state_.totalBytes = 0;
    state_.stopRequested = false;
}

// Inverted rather than set: Start is only clickable while enabled, so the
// first call disables Start and enables Stop for the whole search, and the
// second turns them back.
void Search::toggleStartAndStop() {
    surface_.setStartEnabled(!surface_.startEnabled());
    surface_.setStopEnabled(!surface_.stopEnabled());
}

void Search::tidyBoxes() {
    surface_.setPathText(trimSpaces(surface_.pathText()));

    // A pattern without any dot gets "*.*" appended; one with a dot is left
    // exactly as typed, surrounding spaces included.
    if (const std::string patternBox = surface_.patternText(); patternBox.find('.') == std::string::npos)
        surface_.setPatternText(std::string(trimSpaces(patternBox)) + "*.*");

    // Each pass is written back into the path box, so the box shows the
    // collapse step by step just as the roots are read from it.
    while (surface_.pathText().find("  ") != std::string::npos)
        surface_.setPathText(halveSpaceRuns(surface_.pathText()));
}

std::string Search::rootFolder(std::string_view root) const {
    const PlatformProfile &profile = files_.profile();
    std::string folder(root);
    if (profile.driveLetters && folder.find(':') == std::string::npos && codePointCount(folder) == 1)
        folder += ':';
    if (folder.empty() || folder.back() != profile.folderSeparator)
        folder += profile.folderSeparator;
    return folder;
}

void Search::searchRoot(std::string_view root) {
    state_.rootPath = rootFolder(root);
    // Read again for every root, so an edit made during the search counts
    // from the next root on.
    state_.pattern = std::string(trimSpaces(surface_.patternText()));
    // Below the root, the walk stays in the root's own tree: no link put in
    // a folder's place and no loop through a mount is entered
    // (docs/decisions.md, D11 and D19).
    searchFolder(walker_->beginRoot(state_.rootPath, state_.pattern));
}

void Search::showSummary() {
    // Every line and the last caption are on the screen while the summary is open.
    surface_.endSearch();
    walker_->endSearch();
    files_.endSearch();
    const std::string thousandsSeparator = files_.thousandsSeparator();
    if (state_.fileCount > 0)
        surface_.showMessage(foundMessage(state_.fileCount, state_.totalBytes, thousandsSeparator));
    else
        surface_.showMessage(kNotFoundMessage);
}

void Search::searchFolder(const WalkFolder &folder) {
    surface_.setCaption(std::string(kProgressCaption) + folder.path());
    surface_.processEvents();

    // The walker has read the folder's entries whole before the search looks
    // at them, so the subfolders are known before its files are listed and
    // the files before any subfolder is entered; a folder that cannot be
    // read contributes nothing. Every subfolder is kept, however many
    // (docs/decisions.md, D2).
    if (!walker_->list(folder) || folder.error())
        return;
    // The folder's first entry (its "." where it has one), then each
    // subfolder, kept once it has been looked at: a Stop before that keeps
    // it out of the walk.
    std::size_t kept = 0;
    if (keepWaiting())
        while (kept < folder.subfolderCount() && keepWaiting())
            ++kept;
    listFiles(folder);

    for (std::size_t i = 0; i < kept; ++i) {
        surface_.processEvents();
        if (state_.stopRequested)
            break;
        searchFolder(folder.takeSubfolder(i));
    }
}

void Search::listFiles(const WalkFolder &folder) {
    const std::string thousandsSeparator = files_.thousandsSeparator();
    std::string &path = filePath_;
    std::string &line = fileLine_;
    for (std::size_t i = 0; i < folder.fileCount(); ++i) {
        surface_.processEvents();
        if (state_.stopRequested)
            break;
        // The walker hands each length over as soon as it is read, so a
        // folder's first line shows while the rest of its lengths are read.
        const Expected<std::int64_t> length = walker_->length(folder, i);
        if (!length.ok() && length.error() == ReadError::Cancelled)
            break;
        // The name is used exactly as enumerated, leading spaces and all, so
        // the line and its length always belong to the very file that was
        // found (docs/decisions.md, D1).
        path.assign(folder.path()).append(folder.fileName(i));
        writeResultLine(line, path, length.optional(), thousandsSeparator);
        ++state_.fileCount;
        if (length.ok())
            state_.totalBytes += static_cast<double>(length.value());
        // The window keeps where the path ends: a double-click opens exactly
        // this path, whatever the file's name holds (docs/decisions.md, D6).
        surface_.addResultLine(line, length.ok() ? std::optional(path.size()) : std::nullopt);
        surface_.selectLine(surface_.lineCount() - 1);
    }
}

} // namespace kuaisou
