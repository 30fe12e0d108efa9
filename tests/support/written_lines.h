#pragma once
// Reading a file that another process writes line by line: the stand-in
// openers of the file services' tests record each start this way.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kuaisou::testing {

/// The whole lines of the file at `path`, once it holds `count` of them or
/// `limit` has passed (then fewer). A last line without its newline does not
/// count: its writer may not have finished it.
inline std::vector<std::string> wholeLines(const std::filesystem::path &path, std::size_t count,
                                           std::chrono::seconds limit) {
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (lines.size() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        lines.clear();
        std::string line;
        while (std::getline(text, line) && !text.eof())
            lines.push_back(line);
    }
    return lines;
}

} // namespace kuaisou::testing
