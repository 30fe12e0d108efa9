#pragma once
// The share helper: a process that makes the calls of a backend into shares
// (network and FUSE file systems) for the program, so that a call a share
// never answers holds up that process, not the program's
// (docs/decisions.md, D22).
//
// The program's side, ShareHelperFileServices, starts one helper process of
// its own when first asked, and talks to it over a socket, one call at a
// time: it writes a request and waits for the answer in a read of the
// socket, a wait that ending the program ends at once. The helper, a single
// thread, reads each request, makes the call on a plain POSIX backend of its
// own and writes the answer. An enumeration comes back whole (the entries
// FindFirstFileA and every FindNextFileA gave, pauses included, in their
// order), and is handed out from memory; so are the other answers, exactly
// as the helper's backend gave them.

#include "platform/file_services.h"
#include "platform/find_handles.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kuaisou {

/// The first argument that starts a program as a share helper instead of
/// itself (runPlatformHelper), with its socket as descriptor
/// kShareHelperSocket.
inline constexpr std::string_view kShareHelperArgument = "--kuaisou-share-helper";
inline constexpr int kShareHelperSocket = 3;

/// Serves the helper's socket `socket` until the other end closes it (or it
/// fails), then closes the backend's folders and returns the exit status.
int serveShareHelper(int socket);

/// The helper's calls, as services. Made for one thread at a time, as any
/// backend (the worker's that owns it). Only the calls that reach a
/// searched file system are the helper's: the enumerations, fileLength,
/// beginRoot and endSearch; GetDriveTypeA only lets go of the helper's
/// folders (the answer is the mount table's, which the caller reads itself),
/// and the rest answer nothing (an empty profile, no drives, no opener).
class ShareHelperFileServices final : public FileServices {
public:
    /// `command`: the program and arguments that start a helper (the first
    /// argument kShareHelperArgument, for a program whose main calls
    /// runPlatformHelper). Starts nothing yet.
    explicit ShareHelperFileServices(std::vector<std::string> command);
    /// Closes the socket and waits for the helper to close its end, which it
    /// does once its folders are closed (it is never in a call then: calls
    /// are made one at a time, on the owner's thread).
    ~ShareHelperFileServices() override;
    ShareHelperFileServices(const ShareHelperFileServices &) = delete;
    ShareHelperFileServices &operator=(const ShareHelperFileServices &) = delete;

    /// Starts the helper unless it runs; false when none could be started
    /// (the program cannot be run again, no process can be made), and then
    /// no call is made. A helper started late is told of the walk going on
    /// first. A call whose helper is lost (it ended: killed, out of memory)
    /// is asked again of a new helper, told of the walk first, kAttempts
    /// times in all; only then does it fail, as for a folder that cannot be
    /// read, and the next call starts a new helper. An answer is never asked
    /// again, whatever the file system said in it.
    bool start();
    /// The helper's process id while it runs, for tests; -1 otherwise.
    int helperId() const { return helper_; }

    const PlatformProfile &profile() const override { return profile_; }
    FindHandle FindFirstFileA(std::string_view query, FindData &data) override;
    int FindNextFileA(FindHandle handle, FindData &data) override;
    int FindClose(FindHandle handle) override;
    void beginRoot(std::string_view root, std::string_view pattern) override;
    void endSearch() override;
    int GetDriveTypeA(std::string_view root) override;
    /// The helper lets go of its folders (nothing starts one that is not running).
    void releaseFolders() override { GetDriveTypeA("/"); }
    std::vector<std::string> driveCandidates() override { return {}; }
    std::optional<std::int64_t> fileLength(std::string_view path) override;
    std::string programFolder() override { return {}; }
    std::string thousandsSeparator() override { return {}; }
    bool startOpener(std::string_view) override { return false; }

    /// How many times a call is asked in all, each time of a new helper
    /// when the one before was lost.
    static constexpr int kAttempts = 3;

private:
    /// An enumeration as the helper gave it: the encoded entries, and where
    /// the next one begins.
    struct Enumeration {
        std::string entries;
        std::size_t next = 0;
    };

    /// How a request to the helper ended. Only an answer says anything of
    /// the file system (that it failed, too); every other end is the
    /// helper's or the caller's, and says nothing of the folder asked for.
    enum class Exchange {
        Answered,   ///< the helper's answer came whole
        HelperLost, ///< the helper ended, or its socket failed, before its whole answer came
        NoHelper,   ///< no helper could be started
        Cancelled,  ///< the caller took the socket back (closed it) under the request
    };

    /// Starts a helper process and reads its first answer; false when none
    /// could be started.
    bool launch();
    /// Starts a helper unless one runs, and tells a new one of the walk:
    /// Answered once one runs that knows the walk.
    Exchange connect();
    /// One request to the running helper, its answer read into `answer`
    /// (emptied first); a helper lost in it is let go of.
    Exchange exchange(std::string_view request, std::string &answer);
    /// A call into the file system: connect() and exchange(), over again
    /// while the helper is lost, kAttempts times at most.
    Exchange call(std::string_view request, std::string &answer);
    /// A request that only tells a running helper something (the walk, to
    /// let go of its folders): never asked again and never starting a
    /// helper, since a new one has no folder open and is told the walk as
    /// it starts.
    void tell(std::string_view request);
    /// Ends the helper: closes the socket, once the helper has closed its
    /// folders.
    void stop();

    std::vector<std::string> command_;
    PlatformProfile profile_;
    int socket_ = -1;
    int helper_ = -1;
    /// The walk the owner began last (root, pattern), told to a helper that
    /// starts during it.
    std::optional<std::pair<std::string, std::string>> walk_;
    FindHandles<Enumeration> open_;
};

} // namespace kuaisou
