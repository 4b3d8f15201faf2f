#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/sweep.h"
#include "util/json.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

// What the next operation and a list read from the records that an operation keeps, whatever state its
// process is in.
namespace test {
namespace {

// An operation holds the lock of all a moment before it writes its intent and after it has ended it: an
// operation refused meanwhile names the holder all the same, by its process and command.
TEST(RecoveryRecords, ARefusalAsBusyNamesTheHolderThatHasWrittenNoIntent)
{
    const std::string archive = TestPackage("demo", "2").Pack();
    Install(TestPackage("demo", "1"));
    const Holder holder([] {
        const int file = open("/run/quorsdk/lock/lock_pkg", O_RDWR | O_CLOEXEC);
        return file >= 0 && flock(file, LOCK_EX) == 0;
    });
    for (const std::string& operation : {"install " + archive, std::string("start demo"),
                                         std::string("stop demo"), std::string("uninstall demo")}) {
        SCOPED_TRACE(operation);
        const Outcome outcome = TryShell(std::string(kPackageCommand) + " " + operation + " 2>&1");
        EXPECT_NE(outcome.status, 0) << outcome.output;
        EXPECT_TRUE(util::Contains(outcome.output, "holder=[process " + std::to_string(holder.Pid()) + " ("))
            << outcome.output;
    }
}

} // namespace
} // namespace test
