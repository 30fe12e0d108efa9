// Makes the benchmark tree: 20,000 folders of 20 files each under a given
// folder, the same on every run and every machine. Needs a POSIX system
// (mkdir, openat, chmod).
//
// Usage: bench_make_tree [--folders N] [--unreadable-leaves K] FOLDER
//
// --folders makes N folders instead (the first N of the same shape), for a
// quick check of a benchmark on a small tree. --unreadable-leaves makes K of
// the folders without subfolders unreadable (mode 000) once their files are
// written, spread evenly over the tree: what an ordinary user's search meets
// in a tree where some folders are another user's. Only root can then read
// them, or make the tree again over them.
//
// The tree is complete once the marker file at its root exists; a run that
// finds the marker with the expected content does nothing. A run that was cut
// short is simply redone over the same paths: every folder and file is made
// again with the same name and content, and nothing is ever deleted.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

// Every random choice below comes from this one constant, so the tree (names,
// shape, sizes and contents) is the same on every run.
constexpr std::uint64_t kTreeRandomKey = 0x6b75616973'6f7531ULL;
constexpr int kDefaultFolderCount = 20000;
constexpr int kFilesPerFolder = 20;
constexpr int kMaxDepth = 8;
constexpr int kTmpOneIn = 7;
constexpr int kNonEmptyOneIn = 13;
// Raised whenever the way the tree is made changes, so that a tree made the
// old way is not taken for complete.
constexpr int kTreeLayout = 1;

// Starts with a dot, so the search passes it over, and matches no pattern the
// benchmark asks for. Written last: its presence means the tree is whole.
constexpr const char *kMarkerName = ".kuaisou-bench-tree-complete";

// A fixed generator (SplitMix64) rather than a standard engine plus a
// distribution, whose results differ between standard libraries.
class TreeRandom {
public:
    explicit TreeRandom(std::uint64_t key) : state_(key) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    /// A number from 0 to `n` - 1.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    bool oneIn(std::uint64_t n) { return below(n) == 0; }

private:
    std::uint64_t state_;
};

constexpr std::string_view kNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

constexpr std::string_view kChineseWords[] = {"文档", "图片", "备份", "项目", "报告", "数据", "临时",
                                              "音乐", "视频", "资料", "新建", "下载", "工作", "照片"};

// Extensions of the files that are not *.tmp. None of them folds to "tmp" in
// any case, and none ends in a space or a dot.
constexpr std::string_view kOtherExtensions[] = {"txt", "log",  "dat", "cpp", "h",   "jpg",  "png", "docx",
                                                 "xml", "json", "bin", "ini", "md",  "TXT",  "Log", "tar.gz",
                                                 "csv", "pdf",  "exe", "dll", "JPG", "html", "py",  ""};

/// A name without a dot: letters and digits, some with an inner space, a few
/// with Chinese words. Never begins or ends with a space.
std::string makeStem(TreeRandom &random) {
    std::string stem;
    if (random.oneIn(25)) {
        const std::size_t words = 1 + random.below(3);
        for (std::size_t k = 0; k < words; ++k)
            stem += kChineseWords[random.below(std::size(kChineseWords))];
        if (random.oneIn(2))
            stem += std::to_string(random.below(100));
        return stem;
    }
    const std::size_t length = 3 + random.below(12);
    for (std::size_t k = 0; k < length; ++k)
        stem += kNameCharacters[random.below(kNameCharacters.size())];
    if (random.oneIn(6))
        stem[1 + random.below(length - 2)] = ' ';
    return stem;
}

struct Folder {
    std::string path; // ends without a separator
    int depth = 0;
    std::size_t parent = 0;                // index in the list of folders
    std::unordered_set<std::string> names; // entries made in it so far
};

std::string uniqueName(TreeRandom &random, Folder &folder, std::string_view extension) {
    for (;;) {
        std::string name = makeStem(random);
        if (!extension.empty())
            name += '.' + std::string(extension);
        if (folder.names.insert(name).second)
            return name;
    }
}

/// What the tree's marker holds: the settings it was made with. The standard
/// tree's text is the same as before the two options came, so a tree made
/// then is still taken for complete.
std::string markerText(int folderCount, long unreadableLeaves) {
    std::ostringstream text;
    text << "kuaisou bench tree: layout=" << kTreeLayout << " folders=" << folderCount
         << " files-per-folder=" << kFilesPerFolder << " key=" << std::hex << kTreeRandomKey;
    if (unreadableLeaves > 0)
        text << std::dec << " unreadable-leaves=" << unreadableLeaves;
    text << "\n";
    return text.str();
}

bool makeFolder(const std::string &path) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return true;
    std::fprintf(stderr, "bench_make_tree: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

bool writeFile(int folderFd, const std::string &name, const std::string &content, const std::string &where) {
    const int fd = openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "bench_make_tree: cannot make %s/%s: %s\n", where.c_str(), name.c_str(),
                     std::strerror(errno));
        return false;
    }
    const bool ok =
        content.empty() || write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!ok)
        std::fprintf(stderr, "bench_make_tree: cannot write %s/%s\n", where.c_str(), name.c_str());
    return ok;
}

int usage() {
    std::fprintf(stderr, "usage: bench_make_tree [--folders N] [--unreadable-leaves K] FOLDER\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    int folderCount = kDefaultFolderCount;
    long unreadableLeaves = 0;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--folders" && i + 1 < argc)
            folderCount = std::atoi(argv[++i]);
        else if (argument == "--unreadable-leaves" && i + 1 < argc)
            unreadableLeaves = std::atol(argv[++i]);
        else if (argument.rfind("--", 0) == 0)
            return usage();
        else
            positional.emplace_back(argument);
    }
    if (positional.size() != 1 || positional[0].empty() || folderCount < 1 || unreadableLeaves < 0)
        return usage();
    std::string root = positional[0];
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const std::string markerPath = root + "/" + kMarkerName;
    const std::string expectedMarker = markerText(folderCount, unreadableLeaves);

    if (std::ifstream marker(markerPath); marker) {
        std::stringstream found;
        found << marker.rdbuf();
        if (found.str() == expectedMarker) {
            std::printf("tree at %s is complete, left as it is\n", root.c_str());
            return 0;
        }
        std::fprintf(stderr, "bench_make_tree: %s holds a tree made with other settings; remove it first\n",
                     root.c_str());
        return 1;
    }

    const auto started = std::chrono::steady_clock::now();
    TreeRandom random(kTreeRandomKey);

    // The shape: each new folder goes under a folder picked at random, moved
    // up a level now and then, and never at the deepest level. Picking among
    // all folders so far makes a few wide folders near the top; the moves up
    // spread the rest over every depth instead of piling them at the deepest.
    std::vector<Folder> folders;
    folders.reserve(static_cast<std::size_t>(folderCount) + 1);
    folders.push_back({root, 0, 0, {}});
    for (int i = 0; i < folderCount; ++i) {
        std::size_t parent = 0;
        do {
            parent = random.below(folders.size());
            while (folders[parent].depth > 1 && random.oneIn(3))
                parent = folders[parent].parent;
        } while (folders[parent].depth >= kMaxDepth);
        std::string name = uniqueName(random, folders[parent], "");
        folders.push_back({folders[parent].path + "/" + name, folders[parent].depth + 1, parent, {}});
    }

    // The folders without subfolders, in the order they were made (that of
    // the random picks, not the walk's), from which --unreadable-leaves takes
    // its folders evenly; known before anything is made, so that a count too
    // large makes nothing.
    std::vector<std::size_t> leaves;
    {
        std::vector<bool> hasSubfolder(folders.size(), false);
        for (std::size_t i = 1; i < folders.size(); ++i)
            hasSubfolder[folders[i].parent] = true;
        for (std::size_t i = 1; i < folders.size(); ++i)
            if (!hasSubfolder[i])
                leaves.push_back(i);
    }
    if (unreadableLeaves > static_cast<long>(leaves.size())) {
        std::fprintf(stderr, "bench_make_tree: the tree has %zu folders without subfolders, fewer than %ld\n",
                     leaves.size(), unreadableLeaves);
        return 1;
    }

    if (!makeFolder(root))
        return 1;
    // Parents come before their children in `folders`.
    for (std::size_t i = 1; i < folders.size(); ++i)
        if (!makeFolder(folders[i].path))
            return 1;

    long tmpFiles = 0, nonEmptyFiles = 0, bytes = 0;
    std::vector<long> perDepth(kMaxDepth + 1, 0);
    for (std::size_t i = 1; i < folders.size(); ++i) {
        Folder &folder = folders[i];
        ++perDepth[static_cast<std::size_t>(folder.depth)];
        const int folderFd = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0) {
            std::fprintf(stderr, "bench_make_tree: cannot open %s: %s\n", folder.path.c_str(), std::strerror(errno));
            return 1;
        }
        for (int k = 0; k < kFilesPerFolder; ++k) {
            const bool tmp = random.oneIn(kTmpOneIn);
            const std::string_view extension =
                tmp ? std::string_view("tmp") : kOtherExtensions[random.below(std::size(kOtherExtensions))];
            const std::string name = uniqueName(random, folder, extension);
            std::string content;
            if (random.oneIn(kNonEmptyOneIn)) {
                // Mostly small, some up to a few KB.
                const std::size_t size = random.oneIn(3) ? 1 + random.below(64) : 64 + random.below(6000);
                content.resize(size);
                for (char &c : content)
                    c = kNameCharacters[random.below(kNameCharacters.size())];
                ++nonEmptyFiles;
                bytes += static_cast<long>(size);
            }
            tmpFiles += tmp;
            if (!writeFile(folderFd, name, content, folder.path)) {
                close(folderFd);
                return 1;
            }
        }
        close(folderFd);
    }

    // Last, with their files in them.
    const auto count = static_cast<std::size_t>(unreadableLeaves);
    for (std::size_t j = 0; j < leaves.size(); ++j) {
        if ((j + 1) * count / leaves.size() == j * count / leaves.size())
            continue;
        if (chmod(folders[leaves[j]].path.c_str(), 0) != 0) {
            std::fprintf(stderr, "bench_make_tree: cannot make %s unreadable: %s\n", folders[leaves[j]].path.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0 || !writeFile(rootFd, kMarkerName, expectedMarker, root))
        return 1;
    close(rootFd);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("made %d folders, %d files (%ld *.tmp, %ld non-empty, %ld bytes) under %s in %.1f s\n", folderCount,
                folderCount * kFilesPerFolder, tmpFiles, nonEmptyFiles, bytes, root.c_str(), seconds);
    if (unreadableLeaves > 0)
        std::printf("%ld of the %zu folders without subfolders made unreadable (mode 000)\n", unreadableLeaves,
                    leaves.size());
    std::printf("folders by depth:");
    for (std::size_t d = 1; d < perDepth.size(); ++d)
        std::printf(" %zu:%ld", d, perDepth[d]);
    std::printf("\n");
    return 0;
}
