#pragma once
// The tests' forwarders: the platform's one base (platform/forwarding_file_services.h),
// and the platform's services with a recording opener.

#include "platform/forwarding_file_services.h"

#include <memory>

namespace kuaisou::testing {

using kuaisou::ForwardingFileServices;

/// The platform's own services, except that opening a file is recorded, not done.
class RecordingPlatformOpener : public ForwardingFileServices {
public:
    RecordingPlatformOpener() : RecordingPlatformOpener(makePlatformFileServices()) {}

    std::vector<std::string> opened;
    bool startOpener(std::string_view path) override {
        opened.emplace_back(path);
        return true;
    }

private:
    explicit RecordingPlatformOpener(std::unique_ptr<FileServices> platform)
        : ForwardingFileServices(*platform), platform_(std::move(platform)) {}
    std::unique_ptr<FileServices> platform_;
};

} // namespace kuaisou::testing
