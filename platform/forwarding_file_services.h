#pragma once
// File services that pass every call on to other services: the one base of
// every service that handles a few calls itself and leaves the rest to
// another (the program's services over their workers, the share routing,
// the tests' watchers). A folder read at once (readWalkFolder) is not passed
// on: a forwarder that watches queries then sees them.

#include "platform/file_services.h"

namespace kuaisou {

class ForwardingFileServices : public FileServices {
public:
    /// `inner` must outlive this object.
    explicit ForwardingFileServices(FileServices &inner) : inner_(inner) {}

    const PlatformProfile &profile() const override { return inner_.profile(); }
    FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
        return inner_.FindFirstFileA(query, data);
    }
    int FindNextFileA(FindHandle handle, FindData &data) override { return inner_.FindNextFileA(handle, data); }
    int FindClose(FindHandle handle) override { return inner_.FindClose(handle); }
    void beginSearch(WaitHook &hook) override { inner_.beginSearch(hook); }
    void beginRoot(std::string_view root, std::string_view pattern) override { inner_.beginRoot(root, pattern); }
    void endSearch() override { inner_.endSearch(); }
    int GetDriveTypeA(std::string_view root) override { return inner_.GetDriveTypeA(root); }
    std::vector<std::string> driveCandidates() override { return inner_.driveCandidates(); }
    std::optional<std::int64_t> fileLength(std::string_view path) override { return inner_.fileLength(path); }
    std::string programFolder() override { return inner_.programFolder(); }
    std::string thousandsSeparator() override { return inner_.thousandsSeparator(); }
    bool startOpener(std::string_view path) override { return inner_.startOpener(path); }
    std::vector<OpenFailure> takeOpenFailures() override { return inner_.takeOpenFailures(); }
    int openerEndNotifier() const override { return inner_.openerEndNotifier(); }
    ReadError whyFindFailed() const override { return inner_.whyFindFailed(); }
    void releaseFolders() override { inner_.releaseFolders(); }

protected:
    FileServices &inner() { return inner_; }

private:
    FileServices &inner_;
};

} // namespace kuaisou
