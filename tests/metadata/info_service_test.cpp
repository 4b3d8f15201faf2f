#include "quorpkg/events.h"
#include "quorpkg/info_service.h"
#include "quorpkg/modules.h"
#include "support/package.h"
#include "support/processes.h"
#include "util/text.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;
using QUORPackageTool::PackageInfo;

constexpr const char* kDir = "/tmp/unpacked";
constexpr const char* kOutputFolder = "/var/run/quorpkgs";

PackageInfoService& Service()
{
    return Modules::getPackageInfoService();
}

Json::Value Resource(const std::string& dir)
{
    Json::Value resource = "stale";
    EXPECT_TRUE(Service().LoadResourceByPath(dir, resource));
    return resource;
}

PackageInfo Unpack(const TestPackage& package)
{
    package.WriteMembers(kDir);
    PackageInfo info;
    EXPECT_TRUE(PMSLoadPKGInfoFile(kDir, info, nullptr, 0));
    return info;
}

std::string WizardFile(const std::string& name)
{
    return std::string(kDir) + "/WIZARD_UIFILES/" + name;
}

TEST(InfoService, KeepsTheSevenLastUsedFilesUntilAPackageIsUnregistered)
{
    const auto dir = [](int number) { return "/tmp/" + std::to_string(number); };
    for (const int number : {0, 1, 2, 3, 4, 5, 6, 0, 7}) {
        WriteFile(dir(number) + "/conf/resource", R"(["old"])");
        Resource(dir(number));
        WriteFile(dir(number) + "/conf/resource", R"(["new"])");
    }
    EXPECT_EQ(Resource(dir(0))[0], "old");
    EXPECT_EQ(Resource(dir(1))[0], "new");

    Modules::getPackageEventService().emit(kEventUnregistered, J(R"({"package": "other"})"));
    EXPECT_EQ(Resource(dir(0))[0], "new");
}

TEST(InfoService, RemembersNeitherAMissingNorABrokenFile)
{
    EXPECT_TRUE(Resource(kDir).isNull());
    WriteFile("/tmp/unpacked/conf/resource", "[]");
    EXPECT_EQ(Resource(kDir), J("[]"));

    Json::Value privilege;
    WriteFile("/tmp/unpacked/conf/privilege", "{");
    EXPECT_FALSE(Service().LoadPrivilegeByPath(kDir, privilege));
    WriteFile("/tmp/unpacked/conf/privilege", "{}");
    EXPECT_TRUE(Service().LoadPrivilegeByPath(kDir, privilege));
    EXPECT_EQ(privilege, J("{}"));
}

TEST(InfoService, ReadsOnlyInstalledPackagesByName)
{
    TestPackage("demo").Info("displayname_ger", "Vorschau").Place();
    Unpack(TestPackage("foreign"));
    PackageInfo info;
    EXPECT_TRUE(Service().LoadInfoByName("ger", "demo", QUORPackageTool::InfoMask::kDisplayName, info));
    EXPECT_EQ(info.displayname, "Vorschau");
    EXPECT_FALSE(Service().LoadInfoByName("ger", "../../tmp/unpacked", 0, info));
}

TEST(Wizard, IsTheFirstCandidateThatWorks)
{
    const PackageInfo package = Unpack(TestPackage("demo").Without("conf/privilege"));
    const auto wizard = [&package](const std::string& language) -> Json::Value {
        PackageInfo info = package;
        return Service().LoadInstallWizardByPath("", language, kDir, "", info) ? info.wizard : "failed";
    };
    EXPECT_TRUE(wizard("enu").isNull());
    WriteFile(WizardFile("install_uifile_enu"), R"(["translated"])");
    EXPECT_TRUE(wizard("ger").isNull());
    WriteFile(WizardFile("install_uifile"), R"(["general"])");
    EXPECT_EQ(wizard("enu"), J(R"(["translated"])"));
    EXPECT_EQ(wizard("ger"), J(R"(["general"])"));

    WriteScript(WizardFile("install_uifile.sh"), R"(echo '["script"]' > "$QUORPKG_TEMP_LOGFILE")");
    WriteScript(WizardFile("install_uifile_enu.sh"), "exit 1");
    WriteScript(WizardFile("install_uifile_ger.sh"), "exit 0");
    EXPECT_EQ(wizard("enu"), J(R"(["script"])"));
    EXPECT_TRUE(wizard("ger").isNull());

    MakeFolder(WizardFile("install_uifile_x"));
    WriteScript("/tmp/foreign.sh", "touch /tmp/ran");
    EXPECT_EQ(wizard("x/../../../foreign"), "failed");
    EXPECT_FALSE(Exists("/tmp/ran"));
}

TEST(Wizard, RefusesOutputThatIsNotAnArrayInARegularFile)
{
    PackageInfo info = Unpack(TestPackage("demo").Without("conf/privilege"));
    WriteFile("/root/secret", R"(["secret"])", 0600);
    for (const std::string command : {"echo {} >", "echo [ >", "ln -s /root/secret", "mkfifo", "mkdir"}) {
        SCOPED_TRACE(command);
        WriteScript(WizardFile("uninstall_uifile.sh"), command + R"( "$QUORPKG_TEMP_LOGFILE")");
        EXPECT_FALSE(Service().LoadUninstallWizardByPath("admin", "enu", kDir, info));
        EXPECT_EQ(List(kOutputFolder), Strings{});
    }
    EXPECT_EQ(ModeOf(kOutputFolder), 01777);
}

// What a failing script printed is the package's own text, and reaches the log as a short excerpt that
// neither forges a line nor moves a terminal.
TEST(Wizard, FailingScriptsOutputIsLoggedAsABoundedEscapedExcerpt)
{
    PackageInfo info = Unpack(TestPackage("demo").Without("conf/privilege"));
    WriteScript(
        WizardFile("uninstall_uifile.sh"),
        R"(printf 'oops\nJan  1 00:00:00 nas sshd[1]: forged\033[2J'; head -c 1000000 /dev/zero | tr '\0' x; exit 1)");
    SystemLog log;
    EXPECT_FALSE(Service().LoadUninstallWizardByPath("admin", "enu", kDir, info));
    const std::string text = log.Text();
    EXPECT_TRUE(util::Contains(text, "oops\\x0AJan  1 00:00:00 nas sshd[1]: forged\\x1B[2J")) << text;
    EXPECT_FALSE(util::Contains(text, "\x1B"));
    EXPECT_LT(text.size(), 16U * 1024);
}

TEST(Wizard, FileMayBeALinkOnlyWithinThePackage)
{
    PackageInfo info = Unpack(TestPackage("demo"));
    WriteFile(WizardFile("install_uifile_enu"), R"(["English"])");
    WriteFile("/root/array", R"(["secret"])", 0600);
    WriteFile("/root/object", R"({"key": "secret"})", 0600);
    const auto loadsThroughLinkTo = [&info](const std::string& target) {
        Shell("ln -sf " + target + " " + WizardFile("install_uifile"));
        return Service().LoadInstallWizardByPath("admin", "ger", kDir, "", info);
    };
    SystemLog log;

    EXPECT_TRUE(loadsThroughLinkTo("install_uifile_enu"));
    EXPECT_FALSE(loadsThroughLinkTo("/root/array"));
    EXPECT_FALSE(loadsThroughLinkTo("../../../root/object"));
    EXPECT_EQ(info.wizard, J(R"(["English"])"));
    EXPECT_FALSE(log.Contains("secret"));
}

TEST(Wizard, OfAnUpgradeRunsAsThePackageAndSeesTheInstalledVersion)
{
    PackageInfo info = Unpack(TestPackage("demo", "2.0-1"));
    WriteScript(WizardFile("upgrade_uifile.sh"),
                R"(echo "[\"`id -un` $QUORPKG_PKG_STATUS $QUORPKG_PKGVER $QUORPKG_OLD_PKGVER )"
                R"($QUORPKG_USERNAME $QUORPKG_TEMP_QBXFILE\"]" > "$QUORPKG_TEMP_LOGFILE")");
    Shell("useradd --system demo");
    EXPECT_FALSE(Service().LoadUpgradeWizardByPath("admin", "enu", kDir, "/tmp/demo.qbx", info));

    TestPackage("demo", "1.0-1").Place();
    EXPECT_TRUE(Service().LoadUpgradeWizardByPath("admin", "enu", kDir, "/tmp/demo.qbx", info));
    EXPECT_EQ(info.wizard[0], "demo UPGRADE 1.0-1 1.0-1 admin /tmp/demo.qbx");
}

} // namespace
} // namespace test
