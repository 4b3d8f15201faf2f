#include "support/lifecycle.h"
#include "support/processes.h"
#include "util/text.h"

#include <gtest/gtest.h>

namespace test {
namespace {

constexpr int kSweepers = 4;
const std::string kDone = "/tmp/reader-done";

// Each install sweeps the folders that killed processes left where archives are unpacked, while a batch makes
// its own there to read each archive's INFO. Slowed down after each folder that it makes, the batch still
// holds its folder before any sweep can take it for a killed process's, and so reads the whole archive.
TEST(LoadRace, ABatchDoesNotLoseTheFolderInWhichItReadsAnArchiveToASweep)
{
    const std::string archive = TestPackage("demo").Pack();
    // Refused once it is unpacked, after the sweep.
    const std::string refused = TestPackage("refused").Info("version", "").Pack();
    std::vector<std::unique_ptr<ChildProcess>> sweepers;
    for (int each = 0; each < kSweepers; ++each) {
        sweepers.push_back(std::make_unique<ChildProcess>([&] {
            while (!Exists(kDone)) {
                TryInstall(refused);
            }
            return 0;
        }));
    }
    const Outcome batch =
        TryShell(std::string(kStrace) +
                 "-f -qq -o /dev/null -e inject=mkdir:delay_exit=50000 quorpkg install " + archive + " 2>&1");
    WriteFile(kDone, "");
    EXPECT_EQ(batch.status, 0) << batch.output;
    EXPECT_FALSE(util::Contains(batch.output, "failed to sort qbxs")) << batch.output;
    for (const auto& sweeper : sweepers) {
        EXPECT_EQ(sweeper->Wait(), 0);
    }
}

} // namespace
} // namespace test
