#include "quorpkg/archive_checks.h"
#include "quorpkg/context.h"
#include "quorpkg/install.h"
#include "quorpkg/modules.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;
using QUORPackageTool::CheckPackageFileInfo;

struct Verdict {
    Json::Value error;
    PackageVerifyResult result;

    int Code() const { return error["code"].asInt(); }
};

Verdict Verify(const TestPackage& package, Signer signer = Signer::kMaker, const std::string& volume = "")
{
    PackageExtractParam param;
    param.preferredVolume = volume;
    PackageExtractResult extracted;
    QUORPackageOperation::OperationContext context;
    Verdict verdict;
    Modules::getPackageInstallService().Verify("", "enu", package.Pack(signer), param, extracted,
                                               verdict.result, context);
    verdict.error = Reparsed(context.GetError());
    verdict.error.removeMember("description");
    return verdict;
}

TEST(Verification, NamesWhatIsWrongWithAnInfoFile)
{
    WriteFile("/etc.defaults/quorpackageslimit.conf",
              "builtin=\"system\"\nretired=\"non\"\nodd=\"unknown\"\nlimited=\"1.0-5\"\n");
    TestPackage("rival").Place();
    TestPackage("newer", "2.0-1").Place();
    const util::UniqueFd busy = Listen(8123);
    const util::UniqueFd web = Listen(80);

    const struct {
        const char* key;
        const char* value;
        const char* error;
    } cases[] = {
        {"version", "1.2.3.4.5.6-7", R"({"code": 0})"},
        {"version", "1.2.3.4.5.6.7", R"({"code": 261})"},
        {"version", "1.0-1-2", R"({"code": 261})"},
        {"package", "..", R"({"code": 261})"},
        // A name that the unit, the slice, the account or the volumes' folders cannot take.
        {"package", "it's", R"({"code": 261})"},
        {"package", "a@b", R"({"code": 261})"},
        {"package", "@appstore", R"({"code": 261})"},
        {"package", "de*o", R"({"code": 261})"},
        {"package", ".demo", R"({"code": 261})"},
        {"package", "-demo", R"({"code": 261})"},
        {"package", "1.20", R"({"code": 261})"},
        {"package", "system", R"({"code": 261})"},
        {"package", "D3mo_x.y-z", R"({"code": 0})"},
        // A package that would remove or stop itself.
        {"install_replace_packages", "demo", R"({"code": 261})"},
        {"install_break_packages", "demo>=1", R"({"code": 261})"},
        {"install_replace_force_packages", "other:demo", R"({"code": 261})"},
        {"install_break_packages", "other", R"({"code": 0})"},
        {"os_max_ver", "7.2-30000", R"({"code": 261})"},
        {"checksum", "0123", R"({"code": 150})"},
        {"package", "newer", R"({"code": 267, "curVersion": "2.0-1", "insVersion": "1.0-1"})"},
        {"package", "limited", R"({"code": 259, "curVersion": "1.0-1", "insVersion": "1.0-5"})"},
        {"package", "builtin", R"({"code": 265})"},
        {"package", "retired", R"({"code": 264})"},
        {"package", "odd", R"({"code": 321})"},
        {"os_name", "Other", R"({"code": 312, "current_os": "QVX", "require_os": "Other"})"},
        {"os_max_ver", "7.0-41000", R"({"code": 302, "firmware": "7.0-41000"})"},
        {"os_min_ver", "7.1-50000", R"({"code": 303, "firmware": "7.1-50000"})"},
        {"os_min_ver", "6.2-100", R"({"code": 261, "firmware": "7"})"},
        {"arch", "armv8", R"({"code": 281})"},
        {"adminport", "8123", R"({"code": 283, "port": 8123})"},
        {"adminport", "80", R"({"code": 0})"},
        {"install_conflict_packages", "rival", R"({"code": 284, "instPackageList": "rival"})"},
    };
    for (const auto& [key, value, error] : cases) {
        // What a refused INFO gets wrong stands beside the code, as its cause.
        Json::Value verified = Verify(TestPackage("demo").Info(key, value)).error;
        verified.removeMember("cause");
        EXPECT_EQ(verified, J(error)) << key << "=" << value;
    }
    EXPECT_EQ(Verify(TestPackage("demo").Info("package", std::string(128, 'd'))).Code(), 0);
    EXPECT_EQ(Verify(TestPackage("demo").Info("package", std::string(129, 'd'))).Code(), 261);
    EXPECT_EQ(Verify(TestPackage("demo").Info("install_dep_services", "sshd.service")).Code(), 260);
    EXPECT_EQ(Verify(TestPackage("demo").Without("scripts/start-stop-status")).Code(), 261);
    Shell("rm /etc.defaults/quorpackageslimit.conf");
    EXPECT_EQ(Verify(TestPackage("demo")).Code(), 266);
}

TEST(Verification, TellsInstallUpgradeAndRepairApart)
{
    const TestPackage package = TestPackage("demo").Info("adminport", "8123");
    EXPECT_EQ(Verify(package).result.kind, PackageVerifyResult::kInstall);

    Shell("useradd demo");
    const std::string root = package.Place();
    const util::UniqueFd ownPort = Listen(8123);
    const Verdict upgrade = Verify(package);
    EXPECT_EQ(upgrade.Code(), 0);
    EXPECT_EQ(upgrade.result.kind, PackageVerifyResult::kUpgrade);
    EXPECT_EQ(Verify(TestPackage(package).Without("scripts/postupgrade")).Code(), 261);

    WriteFile(root + "/installing", "");
    EXPECT_EQ(Verify(package).result.kind, PackageVerifyResult::kRepair);
}

TEST(Verification, ChoosesTheVolume)
{
    Shell("mkdir /volume2 && mount -t tmpfs -o size=1g volume2 /volume2");
    const auto volumeFor = [](const TestPackage& package, const char* requested) {
        return Verify(package, Signer::kMaker, requested).result.targetVolume;
    };
    EXPECT_EQ(volumeFor(TestPackage("demo"), ""), "/volume1");
    EXPECT_EQ(volumeFor(TestPackage("demo"), "/volume2"), "/volume2");
    EXPECT_EQ(volumeFor(TestPackage("demo").Info("install_type", "system"), "/volume2"),
              "/usr/local/packages");
    TestPackage("demo").Place();
    EXPECT_EQ(volumeFor(TestPackage("demo"), "/volume2"), "/volume1");

    Shell("umount /volume1 /volume2");
    EXPECT_EQ(Verify(TestPackage("other")).Code(), 297);
}

TEST(Verification, ConfinesAnArchiveThatIsNotTheMakers)
{
    constexpr int kSoundButNotTheMakers = 289;
    const struct {
        const char* members;
        int code;
    } cases[] = {
        {R"("join-groupname": "demo", "tool": [1, {"relpath": "a", "user": "package"}])",
         kSoundButNotTheMakers},
        {R"("join-groupname": "users")", 319},
        {R"("groupname": "disk")", 319},
        {R"("defaults": {"run-as": "root"})", 319},
        {R"("defaults": {"run-as": ["package"]})", 319},
        {R"("join-groupname": "administrators")", 319},
        {R"("join-groupname": "root\u0000")", 319},
        {R"("privilege-migration": null)", 319},
        {R"("ctrl-script": [])", 319},
        {R"("executable": [])", 319},
        {R"("tool": [{"user": "root"}])", 319},
        {R"("tool": [{"group": {}}])", 319},
        {R"("tool": [{"capabilities": ""}])", 319},
    };
    for (const auto& [members, code] : cases) {
        const std::string privilege = std::string(R"({"defaults": {"run-as": "package"}, )") + members + "}";
        EXPECT_EQ(Verify(TestPackage("demo").Conf("privilege", privilege), Signer::kNobody).Code(), code)
            << members;
    }
    EXPECT_EQ(Verify(TestPackage("demo").Without("conf/privilege"), Signer::kStranger).Code(), 319);
    EXPECT_EQ(Verify(TestPackage("demo").Without("conf/privilege")).Code(), 0);
}

TEST(Verification, ReservesInternalWorkersToTheMaker)
{
    const auto requesting = [](const std::string& id) {
        return TestPackage("demo").Conf("resource", R"({")" + id + R"(": {}})");
    };
    for (const char* id :
         {"sdk-plugin",         "sysnotify",         "pam-config",     "quorlog",     "userdata-collector",
          "webapi-desc",        "crontab-job",       "pgsql-db",       "web-config",  "feasibility-config",
          "healthcheck",        "worker-plugin",     "backup-backend", "quorcrond",   "quorcrond-nonroot",
          "quorscheduler",      "csp-rule",          "authentication", "media-index", "selfcheck",
          "certificate-config", "content-extractor", "tls-profile",    "snmp",        "app-privilege"}) {
        EXPECT_EQ(Verify(requesting(id), Signer::kNobody).Code(), 320) << id;
    }
    for (const char* id : {"systemd-unit", "systemd-user-unit", "indexdb", "syslog-config", "data-share",
                           "video-driver", "port-config", "usr-local-linker"}) {
        EXPECT_EQ(Verify(requesting(id), Signer::kNobody).Code(), 289) << id;
    }
    EXPECT_EQ(Verify(requesting("pam-config")).Code(), 0);
}

TEST(PackageFileCheck, TurnsAFailureIntoAMessageForTheUser)
{
    TestPackage("idle").Place();
    const struct {
        const char* key;
        const char* value;
        const char* message;
    } cases[] = {
        {"beta", "no", "[]"},
        {"version", "x", R"(["pkgmgr:broken_package"])"},
        {"os_name", "Other", R"(["error:error_error_system"])"},
        {"os_min_ver", "7.1-42", R"(["PkgMgr_OpFail_RequireNewerVer", {"%REQUIRED_VER%": "7.1-0042"}])"},
        {"arch", "ppc", R"(["PkgMgr_OpFail_NotSupportPlatform", {"%PRODUCT_NAME%": "QVX Appliance"}])"},
        {"install_dep_packages", "b:a", R"(["PkgMgr_OpFail_DependPkgs", {"%DEP_PKGS%": "a,b"}])"},
        {"install_dep_packages", "idle", R"(["PkgMgr_OpFail_DependUnstart", {"%DEP_PKGS%": "idle"}])"},
        {"install_dep_packages", "a:idle",
         R"(["PkgMgr_OpFail_DependUninstUnstart", {"%DEP_PKGS%": "a, idle"}])"},
    };
    for (const auto& [key, value, text] : cases) {
        Json::Value expected = J(text);
        if (expected.size() == 2) {
            expected[1]["%PKG_NAME%"] = "Demo";
        }
        const std::string archive = TestPackage("demo").Info("displayname", "Demo").Info(key, value).Pack();
        std::string displayName;
        Json::Value message;
        EXPECT_EQ(CheckPackageFileInfo("enu", archive.c_str(), displayName, message), expected.empty());
        EXPECT_EQ(message, expected);
        EXPECT_EQ(displayName, "Demo");
    }
}

} // namespace
} // namespace test
