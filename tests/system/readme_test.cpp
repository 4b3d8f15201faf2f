/*
 * Reads the shell blocks out of the README's walkthrough, runs them in order against the checkout,
 * and compares their joined output and the state they leave with what is expected.
 */
#include "support/files.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <sstream>

namespace test {
namespace {

// The shell blocks of the README's walkthrough, in their order.
std::vector<std::string> WalkthroughBlocks()
{
    std::istringstream lines(ReadText(CHECKOUT "/README.md"));
    std::vector<std::string> blocks;
    bool inWalkthrough = false;
    bool inBlock = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("## ")) {
            // Any other second-level heading ends the walkthrough, so blocks of later sections are
            // not collected.
            inWalkthrough = line == "## Walkthrough";
        } else if (inWalkthrough && line == "```sh") {
            inBlock = true;
            blocks.emplace_back();
        } else if (inBlock && line == "```") {
            inBlock = false;
        } else if (inBlock) {
            blocks.back() += line + '\n';
        }
    }
    return blocks;
}

// A person who follows the walkthrough gets what it says, so that no example that it offers breaks unseen.
TEST(Readme, TheWalkthroughRunsAsItStands)
{
    const std::vector<std::string> blocks = WalkthroughBlocks();
    // Stops early if a changed heading or fence leaves too few blocks to run.
    ASSERT_GE(blocks.size(), 4U);
    std::string said;
    for (const std::string& block : blocks) {
        SCOPED_TRACE(block);
        // Each block gets its own shell, so variables do not carry over; set -e makes a failure in
        // mid-block count.
        const Outcome outcome = TryShell("cd " CHECKOUT " && set -e\n" + block);
        ASSERT_EQ(outcome.status, 0) << outcome.output << outcome.errors;
        said += outcome.output + '\n';
    }
    for (const char* expected :
         {"This is visit 1, served by counter 1.0-1", "This is visit 2, served by counter 1.1-1",
          "Hello from the walkthrough", "upgrade counter 1.1-1 End"}) {
        EXPECT_NE(said.find(expected), std::string::npos) << expected << " in\n" << said;
    }
    // The walkthrough must end with no package installed, while the guestbook's data outlives its
    // package.
    EXPECT_EQ(Shell("ls /var/packages"), "");
    EXPECT_EQ(Shell("ls /volume1/guestbook"), "greetings.txt");
}

} // namespace
} // namespace test
