/*
 * Checks the file that hands an operation's type, language, user and context from the process that
 * starts a unit to the one that runs in it. Export writes one file per package into a private
 * folder; import reads it into the caller's variables and removes it. The tests put broken,
 * foreign and leftover files at that path to see which of them count.
 */
#include "quorpkg/context.h"
#include "quorpkg/units.h"
#include "support/files.h"
#include "support/processes.h"
#include "tool/package_paths.h"
#include "util/path.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

const std::string kPath = Service::GetUnitEnvPath("demo");

// What the importing side holds beforehand. The values differ from those exported in the first
// test, so a member that import leaves alone can be told from one that it sets.
struct Env {
    PKG_INSTALLATION_TYPE type = kTypeStop;
    std::string language = "enu";
    std::string user = "nobody";
    QUORPackageOperation::OperationContext context;

    bool Import(const std::string& package = "demo")
    {
        return Service::ImportUnitEnv(package, type, language, user, context, true);
    }
};

TEST(UnitEnv, CarriesAnOperationAcrossOnce)
{
    QUORPackageOperation::OperationContext sent;
    sent.SetData("package", "demo");
    ASSERT_TRUE(Service::ExportUnitEnv("demo", kTypeUpgrade, "ger", "admin", sent, false));
    EXPECT_EQ(ModeOf(kPath), 0600U);
    // No other account can take the name first, or put a file of its own in its place.
    EXPECT_EQ(ModeOf(util::DirName(kPath)), 0700U);
    EXPECT_EQ(OwnerOf(util::DirName(kPath)), "root:root");
    EXPECT_EQ(ModeOf(util::DirName(util::DirName(kPath))), 0755U);
    EXPECT_EQ(ReadJson(kPath).getMemberNames(), (Strings{"context", "language", "type", "username"}));

    Env env;
    // Must be gone after the import, which replaces the context instead of merging into it.
    env.context.SetData("mine", true);
    // The first round consumes the file. The second finds none, still succeeds, and leaves the
    // values of the first as they were.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(env.Import());
        EXPECT_EQ(std::tie(env.type, env.language, env.user), std::tuple(kTypeUpgrade, "ger", "admin"));
        EXPECT_EQ(env.context.GetData(), sent.GetData());
        EXPECT_FALSE(Exists(kPath));
    }
}

TEST(UnitEnv, ReadsMissingAndIllTypedMembersAsEmpty)
{
    // The type is a string, the language a list and the user name absent. Each replaces the
    // caller's value with an empty one, so "nobody" does not stay.
    WriteFile(kPath, R"({"type": "start", "language": [], "trace": 7})");
    Env env;
    ASSERT_TRUE(env.Import());
    EXPECT_EQ(std::tie(env.type, env.language, env.user), std::tuple(kTypeNone, "", ""));
}

TEST(UnitEnv, DiscardsAFileThatIsBrokenOrPlanted)
{
    WriteFile("/tmp/planted", R"({"username": "admin"})");
    // A broken file of our own fails the import; what another account planted counts as no file.
    const struct {
        const char* plant;
        bool imported;
    } cases[] = {
        {"echo '{' >$f", false},
        {"echo '[]' >$f", false},
        {"ln -s planted $f", true},
        {"mkfifo $f", true},
        {"install -o nobody /tmp/planted $f", true},
        {"mkdir -p $f/sub && touch $f/sub/x", true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.plant);
        // The parent folder may not exist yet, and each command finds the file's path in $f.
        Shell(std::string("f=") + kPath + "; mkdir -p ${f%/*}; " + each.plant);
        Env env;
        EXPECT_EQ(env.Import(), each.imported);
        // Still the caller's own value: neither a failed import nor an ignored file may change the
        // user.
        EXPECT_EQ(env.user, "nobody");
        EXPECT_FALSE(Exists(kPath));
    }
    EXPECT_EQ(ReadText("/tmp/planted"), R"({"username": "admin"})");
}

TEST(UnitEnv, NeverReachesAnotherFile)
{
    WriteFile("/tmp/victim", "{}");
    // Lets "x/.." resolve, so that the refusals below are due to the name and not to a missing
    // folder.
    MakeFolder(Service::GetUnitEnvPath("x"));
    MakeLink("/tmp/victim", kPath);
    Env env;

    EXPECT_TRUE(Service::ExportUnitEnv("demo", kTypeStart, "", "", env.context, false));
    // Export put a file in the link's place instead of writing through it.
    EXPECT_TRUE(TargetOf(kPath).empty());
    EXPECT_FALSE(Service::ExportUnitEnv("x/../victim", kTypeStart, "", "", env.context, false));
    EXPECT_FALSE(env.Import("x/../victim"));
    EXPECT_EQ(ReadText("/tmp/victim"), "{}");
}

// A start or stop that was killed leaves its file; the package's next one replaces it, and once the package
// is gone, the next export of any package takes it.
TEST(UnitEnv, LeavesNothingOfAPackageThatIsGone)
{
    WriteFile(Service::GetUnitEnvPath("gone"), R"({"username": "admin"})");
    WriteFile(Service::GetUnitEnvPath("kept"), R"({"username": "admin"})");
    // Only "kept" has a package folder, which is what saves its file from the export below.
    MakeFolder(PackagePaths::Installed("kept").Dir());
    WriteFile(kPath, R"({"username": "admin"})");

    Env env;
    ASSERT_TRUE(Service::ExportUnitEnv("demo", kTypeStart, "", "nobody", env.context, false));
    EXPECT_EQ(List(util::DirName(kPath)), (Strings{"demo", "kept"}));
    ASSERT_TRUE(env.Import());
    // Had the leftover file survived the export, this would be "admin".
    EXPECT_EQ(env.user, "nobody");
}

} // namespace
} // namespace test
