#include "support/files.h"
#include "util/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace test {
namespace {

// The library runs only the system's tools, and they find no command that a package linked into /usr/local.
TEST(Run, LooksUpOnlyInTheSystemsFoldersWhateverTheHostsSearchPath)
{
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    WriteFile("/usr/local/bin/linked-tool", "#!/bin/sh\n", 0755);
    QUORUtils::ProcessRunner runner = util::Runner("/bin/sh", {"sh", "-c", "echo \"$PATH\""});
    ASSERT_EQ(runner.run(QUORUtils::ProcessRunner::Output::kCapture), 0);
    EXPECT_EQ(runner.getCapturedOutput(), "/usr/sbin:/usr/bin:/sbin:/bin\n");

    EXPECT_EQ(util::RunTool("/bin/sh", {"-c", "! command -v linked-tool && command -v sleep"}), 0);
    EXPECT_LT(util::RunTool("/nonexistent"), 0);
}

// Whatever the library starts, it starts through these, so that no program of root's finds a package's
// command before the system's.
TEST(Run, IsTheOnlyWayThatTheLibraryStartsAProgram)
{
    const std::regex around(
        R"(QLIBCExec[lv]?\(|QLIBCPopen|\bpopen\(|\bsystem\(|\bexec[lv]p?e?\(|^\s.*ProcessRunner\s+\w+\s*[({]|ProcessRunner\s*\()");
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CHECKOUT "/src")) {
        const std::string path = entry.path().string();
        if (!entry.is_regular_file() || path.ends_with("/util/run.cpp") || path.ends_with("/util/run.h")) {
            continue;
        }
        std::ifstream file(path);
        std::string line;
        for (int number = 1; std::getline(file, line); ++number) {
            if (std::regex_search(line, around)) {
                found.push_back(path.substr(sizeof CHECKOUT) + ":" + std::to_string(number) + ": " + line);
            }
        }
    }
    EXPECT_EQ(found, std::vector<std::string>{});
}

} // namespace
} // namespace test
