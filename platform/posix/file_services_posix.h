#pragma once
// The POSIX file services, built with the source of their mount table given,
// so that the drive list can be shown for any table.

#include "platform/file_services.h"

#include <functional>
#include <memory>
#include <string>

namespace kuaisou {

/// The POSIX services, opening files with `opener` and reading the mount
/// table (the text of /proc/self/mountinfo) from `mountInfo` whenever they
/// need it. makePlatformFileServices gives them readMountInfo.
std::unique_ptr<FileServices> makePosixFileServices(std::string opener, std::function<std::string()> mountInfo);

} // namespace kuaisou
