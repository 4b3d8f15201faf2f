#include "quorpkg/context.h"
#include "quorpkg/units.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

const std::string kPath = "/tmp/quorpkgctl.tmp-demo";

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
    EXPECT_EQ(ReadJson(kPath).getMemberNames(), (Strings{"context", "language", "type", "username"}));

    Env env;
    env.context.SetData("mine", true);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(env.Import());
        EXPECT_EQ(std::tie(env.type, env.language, env.user), std::tuple(kTypeUpgrade, "ger", "admin"));
        EXPECT_EQ(env.context.GetData(), sent.GetData());
        EXPECT_FALSE(Exists(kPath));
    }
}

TEST(UnitEnv, ReadsMissingAndIllTypedMembersAsEmpty)
{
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
        Shell(std::string("f=") + kPath + "; " + each.plant);
        Env env;
        EXPECT_EQ(env.Import(), each.imported);
        EXPECT_EQ(env.user, "nobody");
        EXPECT_FALSE(Exists(kPath));
    }
    EXPECT_EQ(ReadText("/tmp/planted"), R"({"username": "admin"})");
}

TEST(UnitEnv, NeverReachesAnotherFile)
{
    WriteFile("/tmp/victim", "{}");
    MakeFolder("/tmp/quorpkgctl.tmp-x");
    MakeLink("/tmp/victim", kPath);
    Env env;

    EXPECT_TRUE(Service::ExportUnitEnv("demo", kTypeStart, "", "", env.context, false));
    EXPECT_TRUE(TargetOf(kPath).empty());
    EXPECT_FALSE(Service::ExportUnitEnv("x/../victim", kTypeStart, "", "", env.context, false));
    EXPECT_FALSE(env.Import("x/../victim"));
    EXPECT_EQ(ReadText("/tmp/victim"), "{}");
}

} // namespace
} // namespace test
