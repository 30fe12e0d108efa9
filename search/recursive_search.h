#pragma once
// The search: the Start and Stop commands and the depth-first walk that lists
// every matching file of each root's tree.

#include "platform/file_services.h"
#include "search/search_state.h"
#include "walk/walker.h"

#include <memory>
#include <string>
#include <string_view>

namespace kuaisou {

class WindowSurface;

/// The search takes each root's folders from a walker, in the walk's order,
/// and shows them. While the walker waits for a file system, the search
/// keeps handling the window's events and gives the wait up once Stop has
/// been clicked (walk/walker.h).
class Search : private WaitHook {
public:
    /// All must outlive the search. Without a walker, the search reads with
    /// the walker of `files` when they are the program's services
    /// (walk/read_ahead.h), otherwise with `files` itself, each folder on its
    /// own thread when it comes to it.
    Search(WindowSurface &surface, FileServices &files, Walker *walker = nullptr);

    /// Start's click: runs the whole search and returns after the summary
    /// message has been closed and the window is idle again.
    void startSearch();

    /// Stop's click: asks a running search to end at its next test.
    void stopSearch();

    const SearchState &state() const { return state_; }

private:
    bool keepWaiting() override;
    // The steps of startSearch, in their order.
    void beginSearch();
    void toggleStartAndStop();
    void tidyBoxes();
    void searchRoot(std::string_view root);
    void showSummary();
    /// A root as the path box names it, made a folder path: a drive letter
    /// gets its colon, and the path ends in the separator.
    std::string rootFolder(std::string_view root) const;
    void searchFolder(const WalkFolder &folder);
    void listFiles(const WalkFolder &folder);

    WindowSurface &surface_;
    FileServices &files_;
    std::unique_ptr<Walker> ownWalker_; ///< when neither `files` nor the caller brings one
    Walker *walker_;                    ///< never null
    SearchState state_;
    // The path and the line of the file being listed, written anew for each:
    // their room serves every file, so listing one allocates nothing.
    std::string filePath_;
    std::string fileLine_;
};

} // namespace kuaisou
