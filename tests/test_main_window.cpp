#include "app/main_window.h"
#include "tests/support/fake_file_services.h"
#include "tests/support/recording_surface.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

using namespace kuaisou;
using kuaisou::testing::RecordingSurface;

namespace {

// Drives and the program folder on demand; records what it is asked to open.
class DriveFake : public FileServices {
public:
    PlatformProfile platform;
    std::map<std::string, int> driveTypes; // root -> type; others give 1
    std::vector<std::string> candidates;
    std::string folder = "C:\\Tools\\kuaisou";
    std::vector<std::string> opened;

    DriveFake() {
        for (char c = 'A'; c <= 'Z'; ++c)
            candidates.push_back(std::string(1, c) + ":\\");
    }
    const PlatformProfile &profile() const override { return platform; }
    FindHandle FindFirstFileA(std::string_view, FindData &) override { return kInvalidFindHandle; }
    int FindNextFileA(FindHandle, FindData &) override { return 0; }
    int FindClose(FindHandle) override { return 0; }
    int GetDriveTypeA(std::string_view root) override {
        const auto it = driveTypes.find(std::string(root));
        return it == driveTypes.end() ? 1 : it->second;
    }
    std::vector<std::string> driveCandidates() override { return candidates; }
    std::optional<std::int64_t> fileLength(std::string_view) override { return std::nullopt; }
    std::string programFolder() override { return folder; }
    std::string thousandsSeparator() override { return ","; }
    bool startOpener(std::string_view path) override {
        opened.emplace_back(path);
        failures.insert(failures.end(), failOnLaunch.begin(), failOnLaunch.end());
        return failOnLaunch.empty();
    }
    std::vector<OpenFailure> takeOpenFailures() override { return std::exchange(failures, {}); }

    // Failures the next launch gives at once; failures waiting to be taken.
    std::vector<OpenFailure> failOnLaunch;
    std::vector<OpenFailure> failures;
};

struct Window {
    RecordingSurface surface;
    DriveFake files;
    MainWindow window{surface, files};

    Window() {
        // The design sizes of the buttons and boxes, which start-up keeps.
        surface.rect(Control::Command1) = {2520, 1080, 1695, 495};
        surface.rect(Control::Command2) = {2520, 1680, 1695, 495};
        surface.rect(Control::Combo1) = {1680, 1320, 495, 300};
        surface.rect(Control::Text1) = {120, 1320, 1455, 270};
        surface.screenW = 15360;
        surface.screenH = 11520;
    }
};

} // namespace

TEST(Halve, RoundsToEvenThenTruncatesTowardZero) {
    const struct {
        float length;
        std::int64_t half;
    } cases[] = {{7, 3}, {-121, -60}, {-3, -1}, {121, 60}, {2.5f, 1}, {3.5f, 2}, {0, 0}, {-0.5f, 0}, {3240, 1620}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(halve(c.length), c.half);
    }
}

TEST(Init, LaysOutTheWorkedLayout) {
    Window w;
    w.window.load();
    const auto &s = w.surface;
    using enum Control;
    EXPECT_EQ(s.width(Form1), 12120);
    EXPECT_EQ(s.height(Form1), 6995);
    EXPECT_EQ(s.left(Form1), (15360 - 12120) / 2);
    EXPECT_EQ(s.top(Form1), (11520 - 6995) / 2);
    EXPECT_EQ(s.rect(List1).left, 0);
    EXPECT_EQ(s.rect(List1).top, 0);
    EXPECT_EQ(s.rect(List1).width, 12000);
    EXPECT_EQ(s.rect(List1).height, 6000);
    EXPECT_EQ(s.left(Command1), 4315);
    EXPECT_EQ(s.top(Command1), 6100);
    EXPECT_EQ(s.left(Command2), 6110);
    EXPECT_EQ(s.top(Command2), 6100);
    EXPECT_EQ(s.width(Command1), 1695);
    EXPECT_EQ(s.height(Command2), 495);
    EXPECT_EQ(s.left(Combo1), 100);
    EXPECT_EQ(s.top(Combo1), 6100);
    EXPECT_EQ(s.width(Combo1), 2000);
    EXPECT_EQ(s.height(Combo1), 300);
    EXPECT_EQ(s.left(Text1), 2300);
    EXPECT_EQ(s.top(Text1), 6100);
    EXPECT_EQ(s.width(Text1), 2000);
    EXPECT_EQ(s.height(Text1), 270);
    EXPECT_EQ(s.caption, "速搜索文件");
    EXPECT_EQ(s.buttonCaptions[static_cast<int>(Command1)], "开始搜");
    EXPECT_EQ(s.buttonCaptions[static_cast<int>(Command2)], "停 止");
    EXPECT_EQ(s.pattern, "*.tmp");
    EXPECT_TRUE(s.start);
    EXPECT_FALSE(s.stop);
    // Start is enabled before Stop is disabled.
    EXPECT_EQ(std::vector<std::string>(s.log.end() - 2, s.log.end()), (std::vector<std::string>{"start:1", "stop:0"}));
}

TEST(Init, FollowsTheHeightTheListKeeps) {
    Window w;
    // A list that shows whole lines of 195 twips keeps 5850 of the 6000 it is given.
    w.surface.keepHeight = [](Control c, float h) { return c == Control::List1 ? h - static_cast<int>(h) % 195 : h; };
    w.window.load();
    using enum Control;
    EXPECT_EQ(w.surface.height(List1), 5850);
    EXPECT_EQ(w.surface.height(Form1), 5850 + 500 + 495);
    EXPECT_EQ(w.surface.top(Command1), 5950);
    EXPECT_EQ(w.surface.top(Combo1), 5950);
    EXPECT_EQ(w.surface.top(Text1), 5950);
}

TEST(Init, PlacesTheWindowByHalvingTheScreenDifference) {
    const struct {
        float screenW, screenH;
        float left, top;
    } cases[] = {
        {12120 - 121, 6995 - 121, -60, -60}, // smaller screens: negative, half the excess
        {12120 + 121, 6995 + 121, 60, 60},   // odd differences lose their half
        {12120, 6995, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.screenW);
        Window w;
        w.surface.screenW = c.screenW;
        w.surface.screenH = c.screenH;
        w.window.load();
        EXPECT_EQ(w.surface.left(Control::Form1), c.left);
        EXPECT_EQ(w.surface.top(Control::Form1), c.top);
    }
}

TEST(Init, StartIsCentredByHalvingAnOddDifference) {
    Window w;
    // A Stop button one twip wider makes the difference odd: 12120 - 1695 - 100 - 1696 = 8629.
    w.surface.rect(Control::Command2).width = 1696;
    w.window.load();
    EXPECT_EQ(w.surface.left(Control::Command1), 4314);
    EXPECT_EQ(w.surface.left(Control::Command2), 4314 + 1695 + 100);
}

TEST(Init, ListsPresentDrivesThenTheAllDrivesEntry) {
    const struct {
        std::map<std::string, int> types;
        std::vector<std::string> items;
    } cases[] = {
        {{{"C:\\", 3}, {"D:\\", 2}, {"E:\\", 5}}, {"C:\\", "D:\\", "E:\\", "C:\\ D:\\ E:\\"}},
        {{}, {""}},
        {{{"A:\\", 0}, {"B:\\", 1}, {"Z:\\", 4}}, {"Z:\\", "Z:\\"}},
    };
    for (const auto &c : cases) {
        Window w;
        w.files.driveTypes = c.types;
        w.window.load();
        EXPECT_EQ(w.surface.pathItems, c.items);
    }
}

TEST(Init, AllDrivesEntryLeavesOutMountsInsideAnotherDrive) {
    Window w;
    w.files.platform = {'/', false, "/"};
    w.files.candidates = {"/", "/home/", "/mnt/data/"};
    w.files.driveTypes = {{"/", 3}, {"/home/", 3}, {"/mnt/data/", 4}};
    w.window.load();
    EXPECT_EQ(w.surface.pathItems, (std::vector<std::string>{"/", "/home/", "/mnt/data/", "/"}));
    EXPECT_EQ(w.surface.path, "/");
}

TEST(Init, DefaultRootIsTheProgramFoldersFirstThreeCharacters) {
    const struct {
        std::string folder, root;
    } cases[] = {{"C:\\Tools", "C:\\"}, {"D:\\", "D:\\"}, {"E:", "E:"}, {"盘:\\程序", "盘:\\"}};
    for (const auto &c : cases) {
        Window w;
        w.files.folder = c.folder;
        w.window.load();
        EXPECT_EQ(w.surface.path, c.root);
    }
}

TEST(OpenListedFile, OpensTheSelectedLinesFileOnly) {
    Window w;
    w.window.resultDoubleClicked(); // an empty list: nothing happens
    EXPECT_TRUE(w.files.opened.empty());

    w.surface.lines = {"/r/a.tmp ----- 1 Bytes", "/r/gone.tmp"};
    w.surface.pathLengths = {8, std::nullopt};
    w.surface.selected = 1; // a line without a size opens nothing
    w.window.resultDoubleClicked();
    EXPECT_TRUE(w.files.opened.empty());
    w.surface.selected = -1; // no selection: nothing
    w.window.resultDoubleClicked();
    EXPECT_TRUE(w.files.opened.empty());
    w.surface.selected = 0;
    w.window.resultDoubleClicked();
    EXPECT_EQ(w.files.opened, (std::vector<std::string>{"/r/a.tmp"}));
}

#ifndef _WIN32
// A line without a size is the path alone, and a file's name may itself hold
// " ----- " and end in "Bytes": its text can read exactly like a sized line
// of another file. The real search on a real tree lists each of these, and a
// double-click opens the very path that was listed, or nothing for a line
// without a size (a dangling link: its length cannot be read).
TEST(OpenListedFile, OpensExactlyThePathTheSearchListed) {
    const kuaisou::testing::TemporaryFolder folder{"kuaisou-open"};
    ASSERT_FALSE(folder.path().empty());
    const std::string root = folder.path();
    const struct {
        std::string name;
        std::optional<int> size; ///< nothing: a dangling link
        std::string line;        ///< below the root
        bool opens;
    } cases[] = {
        // In the order the search lists them: by name, without regard to case.
        {"a ----- 2 Bytes", 3, "a ----- 2 Bytes ----- 3 Bytes", true},
        {"b -----  Bytes", std::nullopt, "b -----  Bytes", false},
        {"c -----  Bytes", 0, "c -----  Bytes -----  Bytes", true},
        {"d ----- ", 1, "d -----  ----- 1 Bytes", true},
        {"e Bytes", std::nullopt, "e Bytes", false},
        {"y", 1, "y ----- 1 Bytes", true},
        {"y ----- 1 Bytes", std::nullopt, "y ----- 1 Bytes", false},
    };
    for (const auto &c : cases) {
        if (c.size)
            std::ofstream(root + c.name) << std::string(static_cast<std::size_t>(*c.size), 'x');
        else
            std::filesystem::create_symlink(root + "nowhere", root + c.name);
    }

    RecordingSurface surface;
    const std::unique_ptr<FileServices> disk = makePlatformFileServices();
    kuaisou::testing::RecordingOpener files(*disk);
    MainWindow window(surface, files);
    surface.path = root;
    surface.pattern = "*.*";
    window.startClicked();

    ASSERT_EQ(surface.lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.line);
        EXPECT_EQ(surface.lines[i], root + c.line);
        files.opened.clear();
        surface.selected = static_cast<std::int64_t>(i);
        window.resultDoubleClicked();
        EXPECT_EQ(files.opened, c.opens ? std::vector<std::string>{root + c.name} : std::vector<std::string>{});
    }
}
#endif
TEST(OpenListedFile, TellsOfAFileThatWasNotOpenedWithoutStopping) {
    Window w;
    w.surface.lines = {"/r/a b.tmp ----- 1 Bytes"};
    w.surface.pathLengths = {10};
    w.surface.selected = 0;
    w.window.resultDoubleClicked(); // opened: nothing to tell
    w.window.openerEnded();
    EXPECT_TRUE(w.surface.notices.empty());

    // The handler could not be started: told at once.
    w.files.failOnLaunch = {{"/r/a b.tmp", "找不到用来打开文件的程序 xdg-open。"}};
    w.window.resultDoubleClicked();
    EXPECT_EQ(w.surface.notices,
              std::vector<std::string>{"无法打开文件:\n/r/a b.tmp\n找不到用来打开文件的程序 xdg-open。"});

    // Handlers that ended later, reporting failures: told when they end, each once.
    w.files.failures = {{"/r/1.tmp", "文件不存在。"}, {"/r/2.tmp", "没有可以打开这种文件的程序。"}};
    w.window.openerEnded();
    w.window.openerEnded();
    ASSERT_EQ(w.surface.notices.size(), 3u);
    EXPECT_EQ(w.surface.notices[1], "无法打开文件:\n/r/1.tmp\n文件不存在。");
    EXPECT_EQ(w.surface.notices[2], "无法打开文件:\n/r/2.tmp\n没有可以打开这种文件的程序。");
    // A notice, never the modal message box that waits for the user.
    EXPECT_TRUE(w.surface.messages.empty());
}

TEST(Unload, EndsTheProgram) {
    Window w;
    w.window.unload();
    EXPECT_TRUE(w.surface.ended);
}
