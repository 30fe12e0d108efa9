// The drives of a POSIX system, read from the mount table in /proc.

#include "platform/mount_table.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kuaisou {

namespace {

// Undoes the octal escapes (\040 for a space) of /proc/self/mounts.
std::string unescapeMountField(std::string_view field) {
    // Each backslash followed by three octal digits becomes one byte, so "\040" gives 0*64 + 4*8 +
    // 0 = 32, a space; any other backslash is copied as it stands.
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool isNetworkFileSystem(std::string_view type) {
    // Types are matched whole, so "fuse.sshfs" counts as network but no other fuse type does.
    static constexpr std::string_view kNetwork[] = {"nfs", "nfs4", "cifs",       "smb3", "smbfs",     "ncpfs",
                                                    "afs", "9p",   "fuse.sshfs", "ceph", "glusterfs", "davfs"};
    return std::find(std::begin(kNetwork), std::end(kNetwork), type) != std::end(kNetwork);
}

bool isFolder(const std::string &path) {
    struct stat st;
    // stat follows links, and any failure counts as not a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::vector<MountedDrive> drivesInMountTable(std::string_view table) {
    std::vector<MountedDrive> drives;
    while (!table.empty()) {
        const auto newline = table.find('\n');
        std::string_view rest = table.substr(0, newline);
        // The last line counts even without a closing newline.
        table = newline == std::string_view::npos ? std::string_view{} : table.substr(newline + 1);
        // Device, mount point and type: the first three fields, separated by
        // single spaces (a space within a field is written \040).
        std::string_view fields[3];
        int count = 0;
        for (; count < 3 && !rest.empty(); ++count) {
            const auto space = rest.find(' ');
            fields[count] = rest.substr(0, space);
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        }
        // A line with fewer than three fields, such as a blank one, is passed over.
        if (count < 3)
            continue;
        const bool network = isNetworkFileSystem(fields[2]);
        // A network mount is kept whatever its device field; any other mount needs a device under
        // /dev/, which leaves out pseudo file systems such as proc.
        if (!network && !fields[0].starts_with("/dev/"))
            continue;
        std::string point = unescapeMountField(fields[1]);
        // The space test runs on the unescaped path, since the table writes spaces as \040.
        if (point == "/" || point.find(' ') != std::string::npos)
            continue;
        // When a folder is mounted more than once, its first line decides the network flag.
        if (std::none_of(drives.begin(), drives.end(), [&](const MountedDrive &d) { return d.point == point; }))
            drives.push_back({std::move(point), network});
    }
    return drives;
}

std::vector<MountedDrive> mountedDrives() {
    std::vector<MountedDrive> result{{"/", false}};
    std::ifstream file("/proc/self/mounts");
    std::stringstream table;
    // If the table cannot be read, the text is empty and only "/" is returned.
    table << file.rdbuf();
    for (MountedDrive &drive : drivesInMountTable(table.str()))
        if (isFolder(drive.point))
            result.push_back(std::move(drive));
    // Sorting from the second element keeps "/" first.
    std::sort(result.begin() + 1, result.end(),
              [](const MountedDrive &a, const MountedDrive &b) { return a.point < b.point; });
    return result;
}

} // namespace kuaisou
