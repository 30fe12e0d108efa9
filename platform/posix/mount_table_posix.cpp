// The drives of a POSIX system, read from the mount table in /proc. The table
// alone decides: no mount point is looked at, so a hung network share never
// holds up the list.

#include "platform/posix/mount_table.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace kuaisou {

namespace {

// Undoes the octal escapes of the mount table: the kernel writes a space,
// tab, line feed and backslash in a field as \040, \011, \012 and \134.
std::string unescapeMountField(std::string_view field) {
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
    static constexpr std::string_view kNetwork[] = {"nfs", "nfs4", "cifs",       "smb3", "smbfs",     "ncpfs",
                                                    "afs", "9p",   "fuse.sshfs", "ceph", "glusterfs", "davfs"};
    return std::find(std::begin(kNetwork), std::end(kNetwork), type) != std::end(kNetwork);
}

// Calls into a FUSE file system are answered by its daemon, which may wait
// on anything; fuseblk is a local disk's file system run through FUSE.
bool isFuseFileSystem(std::string_view type) {
    return type == "fuse" || type.starts_with("fuse.");
}

// Read-only images a system mounts from files: snaps, live systems.
bool isImageFileSystem(std::string_view type) {
    return type == "squashfs" || type == "erofs";
}

// The places where a system keeps mounts of its own, which a desktop's file
// manager does not show the user.
bool isSystemMountPoint(std::string_view point) {
    static constexpr std::string_view kSystem[] = {"/boot", "/efi",  "/dev",           "/proc",
                                                   "/sys",  "/snap", "/var/lib/snapd", "/run"};
    if (point.find("/.") != std::string_view::npos)
        return true;
    if (point.starts_with("/run/media/") && point.size() > std::string_view("/run/media/").size())
        return false;
    return std::any_of(std::begin(kSystem), std::end(kSystem),
                       [&](std::string_view folder) { return holds(folder, point); });
}

// One line of /proc/self/mountinfo:
//   36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue
// mount id, parent id, device, root within its file system, mount point,
// mount options, optional fields up to "-", type, source, file-system options.
struct Mount {
    std::string_view id;
    std::string_view parent;
    std::string_view device;
    std::string root;
    std::string point;
    std::string type;
    std::string source;
    std::string subvolume; ///< btrfs: the subvolume it was mounted with
};

// The value of `name` among comma-separated options, or nothing.
std::string optionValue(std::string_view options, std::string_view name) {
    while (!options.empty()) {
        const auto comma = options.find(',');
        const std::string_view option = options.substr(0, comma);
        if (option.size() > name.size() && option.starts_with(name) && option[name.size()] == '=')
            return unescapeMountField(option.substr(name.size() + 1));
        options = comma == std::string_view::npos ? std::string_view{} : options.substr(comma + 1);
    }
    return {};
}

std::vector<Mount> parseMountInfo(std::string_view text) {
    std::vector<Mount> mounts;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        // Fields are separated by single spaces; a space within a field is
        // written \040, so an empty field (an empty source) stays a field.
        std::vector<std::string_view> fields;
        for (;;) {
            const auto space = line.find(' ');
            fields.push_back(line.substr(0, space));
            if (space == std::string_view::npos)
                break;
            line = line.substr(space + 1);
        }
        const auto dash = std::find(fields.begin() + std::min<std::size_t>(fields.size(), 6), fields.end(), "-");
        if (fields.end() - dash < 3)
            continue;
        Mount mount{fields[0],
                    fields[1],
                    fields[2],
                    unescapeMountField(fields[3]),
                    unescapeMountField(fields[4]),
                    unescapeMountField(dash[1]),
                    unescapeMountField(dash[2]),
                    {}};
        if (mount.type == "btrfs" && fields.end() - dash > 3)
            mount.subvolume = optionValue(dash[3], "subvol");
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

// Which mounts the user can reach. A mount is hidden by one made later over
// its own root or over a folder above its mount point, and so is every mount
// inside a hidden one; a mount made over another's root is reached where
// the one below it would be.
class Visibility {
public:
    explicit Visibility(const std::vector<Mount> &mounts) : mounts_(mounts) {
        for (std::size_t i = 0; i < mounts.size(); ++i) {
            byId_.emplace(mounts[i].id, i);
            byPoint_.emplace(mounts[i].point, i);
        }
    }

    bool visible(std::size_t index) const {
        if (coveredOnTop(index))
            return false;
        // Up the chain of parents; never longer than the table, even for a
        // table whose parents go round in a circle.
        for (std::size_t step = 0, at = index; step < mounts_.size(); ++step) {
            if (coveredAbove(at))
                return false;
            const auto parent = byId_.find(mounts_[at].parent);
            if (parent == byId_.end() || parent->second == at)
                return true;
            if (mounts_[parent->second].point != mounts_[at].point && coveredOnTop(parent->second))
                return false;
            at = parent->second;
        }
        return true;
    }

private:
    // Whether another mount was made over the root of this one.
    bool coveredOnTop(std::size_t index) const { return mountedAt(mounts_[index].point, mounts_[index].id, index); }

    // Whether a mount was made, within the same parent, over a folder above this one.
    bool coveredAbove(std::size_t index) const {
        for (std::string_view above = mounts_[index].point; above.size() > 1;) {
            const auto slash = above.rfind('/');
            if (slash == std::string_view::npos)
                return false;
            above = above.substr(0, slash == 0 ? 1 : slash);
            if (mountedAt(above, mounts_[index].parent, index))
                return true;
        }
        return false;
    }

    // Whether a mount other than `self` sits at `point` in the mount `parent`.
    bool mountedAt(std::string_view point, std::string_view parent, std::size_t self) const {
        const auto [first, last] = byPoint_.equal_range(point);
        return std::any_of(first, last, [&](const auto &entry) {
            return entry.second != self && mounts_[entry.second].parent == parent;
        });
    }

    const std::vector<Mount> &mounts_;
    std::unordered_map<std::string_view, std::size_t> byId_;
    std::unordered_multimap<std::string_view, std::size_t> byPoint_;
};

// Whether the mount shows its file system from the top: a device's from its
// root, a btrfs subvolume's from the subvolume's root, a network share from
// the folder it exports. Anything else is a folder inside it, bound elsewhere.
bool showsAWholeFileSystem(const Mount &mount, bool network) {
    return network || mount.root == "/" || (!mount.subvolume.empty() && mount.root == mount.subvolume);
}

} // namespace

bool holds(std::string_view folder, std::string_view path) {
    return path.starts_with(folder) &&
           (path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/');
}

std::vector<MountedDrive> drivesInMountInfo(std::string_view mountInfo) {
    const std::vector<Mount> mounts = parseMountInfo(mountInfo);
    Visibility visibility(mounts);
    std::vector<const Mount *> kept;
    std::vector<MountedDrive> drives{{"/", false}};
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        const Mount &mount = mounts[i];
        const bool network = isNetworkFileSystem(mount.type);
        const bool device = mount.source.starts_with("/dev/") && !isImageFileSystem(mount.type);
        if (!(network || device) || !showsAWholeFileSystem(mount, network) || isSystemMountPoint(mount.point) ||
            mount.point.find(' ') != std::string::npos || !visibility.visible(i))
            continue;
        // The same files mounted again: the mount made first is the one the
        // system set up, and "/" comes before all.
        if (std::any_of(kept.begin(), kept.end(),
                        [&](const Mount *other) { return other->device == mount.device && other->root == mount.root; }))
            continue;
        kept.push_back(&mount);
        if (mount.point != "/")
            drives.push_back({mount.point, network});
    }
    std::sort(drives.begin() + 1, drives.end(),
              [](const MountedDrive &a, const MountedDrive &b) { return a.point < b.point; });
    return drives;
}

std::vector<std::string> shareMountPoints(std::string_view mountInfo) {
    std::vector<std::string> points;
    for (Mount &mount : parseMountInfo(mountInfo))
        if (isNetworkFileSystem(mount.type) || isFuseFileSystem(mount.type))
            points.push_back(std::move(mount.point));
    return points;
}

std::string readMountInfo() {
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace kuaisou
