#include "quorpkg/package_info.h"
#include "quorpkg/services.h"
#include "support/constraints.h"
#include "support/files.h"
#include "support/package.h"
#include "util/file.h"

#include <gtest/gtest.h>

#include <functional>

namespace test {
namespace {

using namespace QUORPackageTool;

constexpr const char* kDir = "/tmp/package";

bool Load(const TestPackage& package, PackageInfo& info, const char* language, PKG_INFO_ADDITIONAL mask)
{
    util::RemoveTree(kDir);
    package.WriteMembers(kDir);
    return PMSLoadPKGInfoFile(kDir, info, language, mask);
}

PackageInfo Read(const TestPackage& package, PKG_INFO_ADDITIONAL mask = InfoMask::kAll,
                 const char* language = "enu")
{
    PackageInfo info;
    EXPECT_TRUE(Load(package, info, language, mask));
    return info;
}

TestPackage With(const std::string& key, const std::string& value)
{
    return TestPackage("demo").Info(key, value);
}

#define SHOWN(expression) [](const PackageInfo& info) { return testing::PrintToString(expression); }

TEST(Info, StoresEachKeyInItsMemberWhenTheMaskSelectsIt)
{
    using namespace InfoMask;
    const struct {
        const char* key;
        const char* value;
        PKG_INFO_ADDITIONAL bit;
        std::string (*show)(const PackageInfo&);
        const char* expected;
    } cases[] = {
        {"os_name", "x", kNone, SHOWN(info.extra->os_name), R"("x")"},
        {"model", " a  b", kNone, SHOWN(info.model), R"({ "a", "b" })"},
        {"exclude_model", "a", kNone, SHOWN(info.exclude_model), R"({ "a" })"},
        {"arch", "armv7 ppc854x", kNone, SHOWN(info.extra->arch_codes), "{ 3, 24, 25 }"},
        {"arch", " ", kNone, SHOWN(info.extra->arch_codes), "{ 1000 }"},
        {"exclude_arch", "i686", kNone, SHOWN(info.extra->exclude_arch_codes), "{ 15 }"},
        {"checkport", "no", kNone, SHOWN(info.checkport), "false"},
        {"checksum", "x", kNone, SHOWN(info.checksum), R"("x")"},
        {"support_aaprofile", "yes", kNone, SHOWN(info.support_aaprofile), "true"},
        {"extractsize", "5000000", kNone, SHOWN(info.extractsize), "5120000000"},
        {"extractsize", "18014398509481984", kNone, SHOWN(info.extractsize), "18446744073709551615"},
        {"precheckstartstop", "yes", kNone, SHOWN(info.extra->precheckstartstop), "true"},
        {"precheckstartstop", "Yes", kNone, SHOWN(info.extra->precheckstartstop), "false"},
        {"use_deprecated_replace_mechanism", "yes", kNone,
         SHOWN(info.extra->use_deprecated_replace_mechanism), "true"},
        {"beta", "yes", kBeta, SHOWN(info.beta), "true"},
        {"report_url", "x", kReportBetaUrl, SHOWN(std::pair(info.report_url, info.beta)), R"(("x", true))"},
        {"distributor", "x", kDistributor, SHOWN(info.distributor), R"("x")"},
        {"distributor_url", "x", kDistributorUrl, SHOWN(info.distributor_url), R"("x")"},
        {"maintainer", "x", kMaintainer, SHOWN(info.maintainer), R"("x")"},
        {"maintainer_url", "x", kMaintainerUrl, SHOWN(info.maintainer_url), R"("x")"},
        {"qvxappname", "x", kQvxApps, SHOWN(info.qvxappname), R"("x")"},
        {"qvxapppage", "x", kQvxAppPage, SHOWN(info.qvxapppage), R"("x")"},
        {"qvxapplaunchname", "x", kQvxAppLaunchName, SHOWN(PMSGetAppLaunchName(info)), R"("x")"},
        {"helpurl", "x", kHelpUrl, SHOWN(info.helpurl), R"("x")"},
        {"support_url", "x", kSupportUrl, SHOWN(info.support_url), R"("x")"},
        {"support_center", "yes", kSupportCenter, SHOWN(info.support_center), "true"},
        {"startable", "no", kStartable, SHOWN(info.startable), "false"},
        {"ctl_uninstall", "no", kCtlUninstall, SHOWN(PMSGetCtlUninstall(info)), "false"},
        {"install_reboot", "yes", kInstallReboot, SHOWN(info.install_reboot), "true"},
        {"install_type", "x", kInstallType, SHOWN(info.install_type), R"("x")"},
        {"install_on_cold_storage", "yes", kInstallOnColdStorage, SHOWN(PMSGetIntallOnColdStorage(info)),
         "true"},
        {"silent_install", "yes", kSilentInstall, SHOWN(info.silent_install), "true"},
        {"silent_upgrade", "yes", kSilentUpgrade, SHOWN(info.silent_upgrade), "true"},
        {"silent_uninstall", "yes", kSilentUninstall, SHOWN(info.silent_uninstall), "true"},
        {"adminurl", "x", kUrl, SHOWN(info.adminurl), R"("x")"},
        {"adminprotocol", "http https", kUrl, SHOWN(info.adminprotocol), R"({ "http", "https" })"},
        {"adminport", "65536", kUrl, SHOWN(std::pair(info.adminport, info.adminprotocol)),
         R"((65536, { "http" }))"},
        {"adminport", "65537", kUrl, SHOWN(std::pair(info.adminport, info.adminprotocol)), "(65537, {})"},
        {"package_icon", "x", kIcon, SHOWN(info.package_icon), R"("x")"},
        {"package_icon_256", "x", kIcon, SHOWN(info.package_icon_256), R"("x")"},
        {"install_dep_packages", "A", kDependentPackages, SHOWN(info.install_dep_packages.size()), "1"},
        {"install_conflict_packages", "A", kConflictPkgs, SHOWN(info.install_conflict_packages.size()), "1"},
        {"install_break_packages", "A", kBreakPkgs, SHOWN(PMSGetBreakPkgs(info).size()), "1"},
        {"install_replace_packages", "A", kReplacePkgs, SHOWN(PMSGetReplacePkgs(info).size()), "1"},
        {"install_replace_force_packages", "A", kReplaceForcePkgs, SHOWN(PMSGetReplaceForcePkgs(info).size()),
         "1"},
        {"install_provide_packages", "A", kProvidePkgs, SHOWN(PMSGetProvidePkgs(info).size()), "1"},
    };
    for (const auto& [key, value, bit, show, expected] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(show(Read(With(key, value), bit)), expected);
        if (bit != kNone) {
            EXPECT_EQ(show(Read(With(key, value), ~bit)), show(PackageInfo()));
        }
    }
}

TEST(Info, KeepsTheServiceKeysApart)
{
    const PackageInfo info = Read(With("install_dep_services", "pgsql nonsense")
                                      .Info("start_dep_services", "nginx.service")
                                      .Info("instuninst_restart_services", "nginx.service")
                                      .Info("startstop_restart_services", "firewall"));
    EXPECT_EQ(info.extra->install_dep_service_set, std::set<std::string>{"pgsql-adapter.service"});
    EXPECT_EQ(info.install_dep_services, gmapServiceProperty.at("pgsql-adapter.service").serviceBit);
    EXPECT_EQ(info.extra->start_dep_service_set, std::set<std::string>{"nginx.service"});
    EXPECT_EQ(info.instuninst_restart_services, kRestartWebServer);
    EXPECT_EQ(info.startstop_restart_services, kRestartFirewall);
}

TEST(Info, IsRefusedForABadGeneralKeyButNeverForAnOptionalOne)
{
    const std::pair<const char*, Strings> refused[] = {
        {"package", {"", ".", "..", "a/b", "a:b", "a<b", "a|b", "@attributes", std::string(492, 'a')}},
        {"version", {""}},
        {"arch", {""}},
        {"os_min_ver", {"7.0", "7-1", "7.0.1.2-1", "7.0-1-2-3", "7.0-", "7.x-1", " 7.0-1"}},
        {"os_max_ver", {"7.0"}},
        {"qvxuidir",
         {" ", "ui/app", "..", "app:v1.0", "app:../etc", "..:ui", std::string(100000, 'a') + ":"}},
    };
    PackageInfo info;
    for (const auto& [key, values] : refused) {
        for (const std::string& value : values) {
            EXPECT_FALSE(Load(With(key, value).Info("firmware", "7.0-1"), info, nullptr, InfoMask::kNone))
                << key << "=" << value.substr(0, 20);
        }
    }
    EXPECT_TRUE(Load(With("package", std::string(491, 'a')).WithoutInfo("maintainer").Info("adminport", "-1"),
                     info, nullptr, InfoMask::kAll));

    EXPECT_FALSE(PMSLoadPKGInfoFile("/tmp/package/INFO", info, nullptr, InfoMask::kAll));
    EXPECT_EQ(info.package, "");
}

// An INFO that holds a NUL byte names two packages, as the system's reader cuts a value there and a reader of
// whole lines does not. One reached through a link is refused too, so that the check is never passed by.
TEST(Info, IsRefusedWhenItHoldsANulByteOrIsALink)
{
    using namespace std::string_literals;
    const TestPackage forged = With("package", "demo\0evil"s);
    forged.WriteMembers("/tmp/forged");
    TestPackage("demo").WriteMembers("/tmp/honest");
    const struct {
        const char* name;
        std::function<void()> place;
    } cases[] = {
        {"a NUL byte", [&] { forged.WriteMembers(kDir); }},
        {"a link to a NUL byte", [] { MakeLink("/tmp/forged/INFO", std::string(kDir) + "/INFO"); }},
        {"a link to an honest INFO", [] { MakeLink("/tmp/honest/INFO", std::string(kDir) + "/INFO"); }},
    };
    for (const auto& [name, place] : cases) {
        SCOPED_TRACE(name);
        util::RemoveTree(kDir);
        MakeFolder(kDir);
        place();
        PackageInfo info;
        EXPECT_FALSE(PMSLoadPKGInfoFile(kDir, info, nullptr, InfoMask::kAll));
        EXPECT_EQ(info.package, "");
    }
    EXPECT_EQ(Read(TestPackage("demo")).package, "demo");
}

TEST(Info, LetsTheFirstKeyWithAValueDecide)
{
    EXPECT_TRUE(Read(With("ctl_stop", "yes").Info("startable", "no")).startable);
    EXPECT_FALSE(Read(With("ctl_stop", "").Info("startable", "no")).startable);
    EXPECT_TRUE(Read(With("beta", "no").Info("report_url", "x")).beta);

    const TestPackage old = With("firmware", "6.2.3-25426-3").Info("os_max_ver", "7.1-5");
    EXPECT_EQ(PMSGetOSMinVer(Mutable(Read(old))), (OSVersionTriple{7, 0, 40000}));
    PackageInfo info = Read(TestPackage(old).WithoutInfo("os_min_ver"));
    EXPECT_EQ(PMSGetOSMinVer(info), (OSVersionTriple{6, 2, 25426}));
    EXPECT_EQ(PMSGetOSMinVerNano(info), 3);
    EXPECT_EQ(PMSGetOSMaxVer(info), (OSVersionTriple{7, 1, 5}));
    EXPECT_EQ(PMSGetOSMaxVerNano(info), 0);
}

TEST(Info, GivesTextsInTheLanguageThatIsAskedFor)
{
    TestPackage package = With("description", "plain")
                              .Info("description_enu", "English")
                              .Info("description_ger", "deutsch")
                              .Info("displayname", "Name")
                              .Info("displayname_enu", "English name")
                              .Info("displayname_ger", "Name deutsch");
    const auto texts = [&package](const char* language) {
        const PackageInfo info = Read(package, InfoMask::kDescription | InfoMask::kDisplayName, language);
        return Strings{info.description, info.description_enu, info.displayname};
    };
    EXPECT_EQ(texts("enu"), (Strings{"English", "English", "English name"}));
    EXPECT_EQ(texts("ger"), (Strings{"deutsch", "", "Name deutsch"}));
    EXPECT_EQ(texts("fre"), (Strings{"plain", "", "Name"}));
    EXPECT_EQ(texts(nullptr), (Strings{"plain", "", "Name"}));

    package.WithoutInfo("description").WithoutInfo("displayname").WithoutInfo("displayname_enu");
    EXPECT_EQ(texts("enu"), (Strings{"", "", "demo"}));
}

TEST(Info, FindsTheUiFolders)
{
    using Folders = std::map<std::string, std::string>;
    const std::pair<const char*, Folders> cases[] = {
        {" ui ", {{"demo", "ui"}}},
        {"app:ui/app  help.v2:doc", {{"app", "ui/app"}, {"help.v2", "doc"}}},
        {"stray a:b:c, :d e: a:f", {{"a", "f"}}},
    };
    for (const auto& [value, folders] : cases) {
        EXPECT_EQ(Read(With("qvxuidir", value)).extra->ui_dirs, folders) << value;
    }
}

TEST(Info, PrefersDependencyFilesToItsOwnValues)
{
    TestPackage package = With("install_dep_packages", "A>1").Info("install_conflict_packages", "B");
    PackageInfo info = Read(package.Conf("PKG_DEPS", "[C]\npkg_min_ver=2\n"));
    EXPECT_EQ(Describe(info.install_dep_packages), "(C >= 2)");
    EXPECT_EQ(Describe(info.install_conflict_packages), "(B)");

    // Any bit of the upper word selects the conflicts.
    info = Read(package.Conf("PKG_CONX", "[D]\n"), InfoMask::kCtlUninstall);
    EXPECT_EQ(Describe(info.install_conflict_packages), "(D)");
}

TEST(Info, TellsWhereThePackageIsInstalledAndWhetherItHasAnUninstallWizard)
{
    const TestPackage package = TestPackage("demo").Member("WIZARD_UIFILES/uninstall_uifile_enu.sh", "");
    EXPECT_EQ(Read(package).target_volume, "");
    package.Place();
    EXPECT_EQ(Read(package, InfoMask::kNone).target_volume, "/volume1");

    for (const auto& [language, found] :
         {std::pair<const char*, bool>{"enu", true}, {nullptr, true}, {"ger", false}, {"", false}}) {
        EXPECT_EQ(Read(package, InfoMask::kIsUninstallPages, language).is_uninstall_pages, found);
    }
    EXPECT_TRUE(Read(TestPackage("demo").Member("WIZARD_UIFILES/uninstall_uifile", "[]")).is_uninstall_pages);
}

} // namespace
} // namespace test
