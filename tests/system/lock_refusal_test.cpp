#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// The error of what the package command answers, for the one package of a batch.
Json::Value ErrorOf(const std::string& commands)
{
    const Json::Value answer = J(TryShell(commands).output);
    return answer.isMember("results") ? answer["results"][0]["error"] : answer["error"];
}

// A lock that cannot be taken at all is no busy one: the refusal keeps its code and says why.
TEST(LockRefusal, NamesWhyTheLockCannotBeTaken)
{
    Install(TestPackage("demo"));
    const std::string plainUser = "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/quor/bin/quorpkg ";
    for (const char* operation : {"start demo", "stop demo", "uninstall demo"}) {
        SCOPED_TRACE(operation);
        const Json::Value error = ErrorOf(plainUser + operation);
        EXPECT_EQ(error["code"], 275) << error;
        EXPECT_NE(error["description"].asString().find("it needs root"), std::string::npos) << error;
    }

    // Where the locks of the system lie, nothing can be made.
    Shell("mount -t tmpfs -o ro tmpfs /run/quorsdk");
    for (const char* operation : {"start demo", "uninstall demo"}) {
        SCOPED_TRACE(operation);
        const Json::Value error = ErrorOf(std::string("/usr/quor/bin/quorpkg ") + operation);
        EXPECT_EQ(error["code"], 275) << error;
        EXPECT_NE(error["description"].asString().find(
                      "path=[/run/quorsdk/lock/lock_pkg] err=[Read-only file system]"),
                  std::string::npos)
            << error;
    }
    Shell("umount /run/quorsdk");
    EXPECT_EQ(TryShell("/usr/quor/bin/quorpkg start demo").status, 0);
}

} // namespace
} // namespace test
