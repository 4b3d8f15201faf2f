#include "support/lifecycle.h"
#include "support/processes.h"
#include "util/text.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;

// The lines of the package's log that name a file operation, with the extraction's random name made fixed.
Strings FileOperationLines()
{
    return util::Split(Shell("cut -f 2 /var/log/packages/demo.log | grep ' /bin/' | "
                             "sed -E 's/extract\\.[A-Za-z0-9]+/extract.X/g'"),
                       "\n");
}

// Each operation as the log frames it, with the status of the command that once did it.
Strings Framed(const std::string& subject, const Strings& commands)
{
    Strings lines;
    for (const std::string& command : commands) {
        lines.push_back(subject + " Begin " + command);
        lines.push_back(subject + " End " + command + " ret=[0]");
    }
    return lines;
}

Strings LayOut(const std::string& subject)
{
    const std::string extraction = "/volume1/@tmp/pkginstall/extract.X/";
    const std::string staged = "/var/packages/@staged/demo";
    return Framed(subject,
                  {"/bin/mkdir -p /volume1/@appstore/demo", "/bin/rm -rf /volume1/@appstore/demo",
                   "/bin/mv -f " + extraction + "package /volume1/@appstore/demo",
                   "/bin/touch " + staged + "/installing",
                   "/bin/mv -f " + extraction + "INFO " + staged + "/INFO",
                   "/bin/mv -f " + extraction + "scripts " + staged + "/scripts",
                   "/bin/mv -f " + extraction + "conf " + staged + "/conf", "/bin/rm -rf " + staged});
}

Strings RemoveFolders(const std::string& subject)
{
    return Framed(subject, {"/bin/rm -rf /volume1/@appstore/demo", "/bin/rm -rf /volume1/@apptemp/demo"});
}

// The library moves, makes and removes the package's files itself, a process for each would cost more than
// the work: with the system's file commands all failing, an install, an upgrade and a removal still work, and
// the package's log names each operation by the command that once did it, as before.
TEST(FileWork, NeedsNoFileCommandAndLogsEachOperationAsItsCommand)
{
    for (const char* command : {"/bin/rm", "/bin/mv", "/bin/touch", "/bin/cp"}) {
        WriteFile(command, "#!/bin/sh\nexit 1\n", 0755);
    }
    Install(TestPackage("demo", "1").Conf("privilege", R"({"defaults": {"run-as": "package"}})"), Unbooted());
    Install(TestPackage("demo", "2").Conf("privilege", R"({"defaults": {"run-as": "package"}})"), Unbooted());
    EXPECT_EQ(Shell("cat /var/packages/demo/INFO | grep ^version="), "version=\"2\"");
    EXPECT_EQ(TryUninstall("demo")["success"], true);
    for (const char* gone : {"/var/packages/demo", "/var/packages/@staged", "/volume1/@appstore/demo"}) {
        EXPECT_FALSE(Exists(gone)) << gone;
    }

    Strings expected = LayOut("install demo 1");
    for (const Strings& part :
         {RemoveFolders("upgrade demo 1"), LayOut("upgrade demo 2"), RemoveFolders("uninstall demo 2")}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(FileOperationLines(), expected);
}

} // namespace
} // namespace test
