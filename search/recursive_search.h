#pragma once
// The search: the Start and Stop commands and the depth-first walk that lists
// every matching file of each root's tree.

#include "platform/file_services.h"
#include "search/search_state.h"

#include <string>
#include <string_view>

namespace kuaisou {

class WindowSurface;

/// While a call of the file services waits for a file system, the search
/// keeps handling the window's events and gives the wait up once Stop has
/// been clicked (platform/read_ahead.h).
class Search : private WaitHook {
public:
    /// Both must outlive the search.
    Search(WindowSurface &surface, FileServices &files);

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
    void searchFolder(const std::string &folder);
    void listFiles(const std::string &folder);

    WindowSurface &surface_;
    FileServices &files_;
    SearchState state_;
    // One find record and one handle for each kind of pass serve every depth:
    // each pass is closed before the next one is opened.
    FindData findData_{};
    FindHandle walkHandle_ = kInvalidFindHandle;
    FindHandle matchHandle_ = kInvalidFindHandle;
    // The path and the line of the file being listed, written anew for each:
    // their room serves every file, so listing one allocates nothing.
    std::string filePath_;
    std::string fileLine_;
};

} // namespace kuaisou
