/*
 * Checks that a relative path is accepted only if it stays inside a root folder once links are
 * followed, and that installing a file replaces a link instead of writing through it. Both tests
 * build small trees under /tmp with links that lead inside, outside or nowhere.
 */
#include "support/files.h"

#include <quor/error.h>
#include <quor/pkg_utils.h>

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUOR::PkgUtils;
using namespace std::string_literals;

TEST(RelativePaths, MustStayInsideTheRealRoot)
{
    WriteFile("/tmp/app/bin/tool", "");
    // Shares its beginning with /tmp/app, so a check that only compared the start of the strings
    // would take it for a file inside.
    WriteFile("/tmp/app2/file", "");
    MakeLink("/tmp/app", "/tmp/root");
    MakeLink("bin", "/tmp/app/inner");
    MakeLink("/etc", "/tmp/app/outer");
    MakeLink("/etc/not-yet", "/tmp/app/dangling");
    MakeLink("loop", "/tmp/app/loop");
    const struct {
        std::string path;
        bool legal;
        bool exists;
    } cases[] = {
        {"bin/tool", true, true},
        {"inner/../bin/./tool", true, true},
        {"bin/later", true, false},
        {"../app2/file", false, true},
        {"/tmp/app/bin/tool", false, true},
        {"outer/passwd", false, true},
        {"outer/../tmp", false, true},
        {"dangling", false, false},
        {"new/../../x", false, false},
        {"bin/tool\0x"s, false, false},
        {"loop", false, false},
    };
    // Links count before "..": "outer/../tmp" goes through /etc to /tmp and is illegal, though
    // shortening the text alone would give "tmp" inside the root. A path that is legal but does
    // not exist yet passes the first check and not the second.
    for (const auto& [path, legal, exists] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(IsLegalRelPath("/tmp/root", path), legal);
        std::string resolved;
        EXPECT_EQ(ResolveRelPath("/tmp/root", path, resolved), legal && exists);
        // Success gives the root and path joined as they were passed, with links and dots kept;
        // failure leaves the string empty.
        EXPECT_EQ(resolved, legal && exists ? "/tmp/root/" + path : "");
    }
}

TEST(InstallFile, MakesParentsAndReplacesOnlyWhenAskedAndNeverThroughALink)
{
    WriteFile("/tmp/source", "new", 0600);
    EXPECT_TRUE(InstallExecutable("/tmp/source", "/tmp/a/b/tool", false));
    EXPECT_EQ(ModeOf("/tmp/a/b/tool"), 0755U);

    WriteFile("/tmp/victim", "old");
    MakeLink("/tmp/victim", "/tmp/a/conf");
    EXPECT_FALSE(InstallConfigFile("/tmp/source", "/tmp/a/conf", 0644, false));
    EXPECT_EQ(QLIBCErrGet(), CoreError::kFileExists);
    // A device is no file to install, and copying /dev/zero would never end.
    EXPECT_FALSE(InstallConfigFile("/dev/zero", "/tmp/a/conf", 0644, true));
    EXPECT_TRUE(InstallConfigFile("/tmp/source", "/tmp/a/conf", 0644, true));
    EXPECT_EQ(ReadText("/tmp/a/conf"), "new");
    // The link itself was replaced, so the file it pointed to keeps its content.
    EXPECT_EQ(ReadText("/tmp/victim"), "old");
    // Neither the refused calls nor the successful one may leave a temporary file behind.
    EXPECT_EQ(List("/tmp/a"), (Strings{"b", "conf"}));
}

} // namespace
} // namespace test
