#include "quorpkg/events.h"
#include "quorpkg/installed.h"
#include "quorpkg/modules.h"
#include "support/package.h"
#include "support/processes.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace test {
namespace {

using namespace QUORPackageCore;
using namespace QUORPackageTool;
using Names = std::set<std::string>;
using PackageList = PackageInstalledService::PackageList;
using PackageMap = PackageInstalledService::PackageMap;

constexpr char kExistenceFile[] = "/var/cache/quorpkg/installed/existence";

PackageInstalledService& Installed()
{
    return Modules::getPackageInstalledService();
}

Names AllNames()
{
    Names names;
    EXPECT_TRUE(Installed().GetAllPackageNames(names));
    return names;
}

Names KeysOf(const PackageMap& packages)
{
    Names names;
    for (const auto& [name, info] : packages) {
        EXPECT_EQ(info.package, name);
        names.insert(name);
    }
    return names;
}

// Only the INFO, which keeps large graphs cheap.
void PlaceNeeding(const std::string& name, const std::string& dependencies)
{
    WriteFile("/var/packages/" + name + "/INFO",
              "package=" + name + "\nversion=1.0\narch=noarch\ninstall_dep_packages=" + dependencies + "\n");
}

TEST(InstalledRepository, CountsFoldersWithAValidInfoUnderItsName)
{
    TestPackage("plain").Place();
    TestPackage("named-by-info").WriteMembers("/var/packages/folder");
    TestPackage("linked").WriteMembers("/srv/linked");
    MakeLink("/srv/linked", "/var/packages/linked");
    MakeLink("/nowhere", "/var/packages/dangling");
    WriteFile("/var/packages/invalid/INFO", "nonsense");
    WriteFile("/var/packages/file", "");

    EXPECT_EQ(AllNames(), (Names{"linked", "named-by-info", "plain"}));
    EXPECT_FALSE(Installed().IsInstalled("folder"));
}

TEST(InstalledRepository, CachesNothingWhenTheRegistryCannotBeRead)
{
    Shell("rmdir /var/packages");
    Names names;
    PackageList order;
    EXPECT_FALSE(Installed().GetAllPackageNames(names));
    EXPECT_FALSE(Installed().GetStartOrderByName("app", true, "enu", 0, order));
    EXPECT_FALSE(Exists(kExistenceFile));

    MakeFolder("/var/packages");
    EXPECT_EQ(AllNames(), Names{});
    EXPECT_EQ(ReadJson(kExistenceFile), J("{}"));
}

TEST(InstalledRepository, StoresEachViewInItsFile)
{
    TestPackage("app")
        .Info("install_dep_packages", "base>=1.0")
        .Info("install_break_packages", "old<2.0")
        .Info("install_conflict_packages", "rival[1.0,2.0]")
        .Info("qvxuidir", "ui")
        .Payload("ui/config",
                 R"({"a.js": {"Open": {"type": "app", "allUsers": true}, "Typeless": {}, "Text": "x"},
                                  "b.js": {"Closed": {"type": "app", "allUsers": "odd"}}, "c.js": 1})")
        .Conf("resource", R"({"data-share": {"shares": [{"name": "photos", "strong-dependence": 1}, 7,
                                  {"name": "weak"}, {"name": "odd", "strong-dependence": "yes"}]}})")
        .Place();
    TestPackage("odd").Info("qvxuidir", "ui").Payload("ui/config", "[1]").Conf("resource", "[1]").Place();

    using Repository = PackageInstalledRepository;
    const struct {
        bool (Repository::*get)(Json::Value&);
        std::string file;
        const char* view;
    } cases[] = {
        {&Repository::GetExistence, "existence", R"({"app": 1, "odd": 1})"},
        {&Repository::GetDependencyGraph, "dependency_graph",
         R"({"dependees": {"app": {"base": 1}}, "dependers": {"base": {"app": 1}}})"},
        {&Repository::GetBreakGraph, "break_graph",
         R"({"breakees": {"app": {"old": {"c": 3, "v": "2.0"}}},
             "breakers": {"old": {"app": {"c": 3, "v": "2.0"}}}})"},
        {&Repository::GetConflictGraph, "conflict_graph",
         R"({"conflictees": {"app": {"rival": {"c": 6, "v": "1.0", "max": "2.0"}}},
             "conflicters": {"rival": {"app": {"c": 6, "v": "1.0", "max": "2.0"}}}})"},
        {&Repository::GetDataShareOwnership, "datashare_ownership",
         R"({"ownees": {"app": {"photos": "strong"}}, "owners": {"photos": {"app": "strong"}}})"},
        {&Repository::GetUiConfigSketches, "ui_config_sketch",
         R"({"app": {"allUsers": true, "qvxappnames": ["Open", "Closed"]}})"},
    };
    for (const auto& each : cases) {
        Json::Value view;
        EXPECT_TRUE((Modules::getPackageInstalledRepository().*each.get)(view));
        EXPECT_EQ(view, J(each.view));
        EXPECT_EQ(ReadJson("/var/cache/quorpkg/installed/" + each.file), J(each.view));
    }

    Names names;
    EXPECT_TRUE(Installed().GetDataShareOwners("weak", names));
    EXPECT_FALSE(Installed().GetAppNamesByName("odd", names));
    EXPECT_TRUE(Installed().GetDataShareOwners("photos", names));
    EXPECT_TRUE(Installed().GetAppNamesByName("app", names));
    EXPECT_EQ(names, (Names{"Closed", "Open", "app"}));
    EXPECT_TRUE(Installed().IsAppPrivilegeAllAllowed("app"));
    EXPECT_FALSE(Installed().IsAppPrivilegeAllAllowed("odd"));

    Modules::getPackageEventService().emit("pkg_unregistered", J(R"({"package": "app"})"));
    EXPECT_EQ(List("/var/cache/quorpkg/installed"), Strings{});
}

// Another process hears of a change only through the files, whose eviction may have failed.
TEST(InstalledRepository, BelievesNoViewFileThatTheRegistryChangedSince)
{
    using Repository = PackageInstalledRepository;
    const auto views = [](Repository& repository) {
        std::vector<Json::Value> all;
        for (const auto get : {&Repository::GetExistence, &Repository::GetDependencyGraph,
                               &Repository::GetBreakGraph, &Repository::GetConflictGraph,
                               &Repository::GetDataShareOwnership, &Repository::GetUiConfigSketches}) {
            EXPECT_TRUE((repository.*get)(all.emplace_back()));
        }
        return all;
    };
    // Each with a memory of its own, as in three processes; they stay on the event bus until the end.
    PackageInstalledRepositoryImpl processes[] = {
        {Modules::getConfigurationService(), Modules::getPackageEventService()},
        {Modules::getConfigurationService(), Modules::getPackageEventService()},
        {Modules::getConfigurationService(), Modules::getPackageEventService()}};
    const auto written = views(processes[0]);
    ASSERT_EQ(List("/var/cache/quorpkg/installed").size(), written.size());

    TestPackage("app")
        .Info("install_dep_packages", "base")
        .Info("install_break_packages", "old<2.0")
        .Info("install_conflict_packages", "rival")
        .Info("qvxuidir", "ui")
        .Payload("ui/config", R"({"a.js": {"Open": {"type": "app"}}})")
        .Conf("resource", R"({"data-share": {"shares": [{"name": "photos", "strong-dependence": true}]}})")
        .Place();
    const auto seen = views(processes[1]);
    Shell("rm -r /var/cache/quorpkg");
    EXPECT_EQ(seen, views(processes[2]));
    for (std::size_t view = 0; view < seen.size(); ++view) {
        EXPECT_NE(seen[view], written[view]) << view;
    }
}

TEST(InstalledRepository, ServesAViewUntilAPackageEventEvictsIt)
{
    TestPackage("first").Place();
    EXPECT_EQ(AllNames(), Names{"first"});
    TestPackage("second").Place();
    WriteFile(kExistenceFile, "{}");
    EXPECT_EQ(AllNames(), Names{"first"});

    const std::pair<const char*, Names> files[] = {
        {R"({"stale": 1})", {"stale"}}, {"[]", {}}, {"[1]", {"first", "second"}}, {"{", {"first", "second"}}};
    for (const auto& [content, names] : files) {
        Modules::getPackageEventService().emit("pkg_registered", J(R"({"package": "second"})"));
        WriteFile(kExistenceFile, content);
        EXPECT_EQ(AllNames(), names) << content;
    }
}

TEST(InstalledRepository, AnswersWithoutAWritableCache)
{
    TestPackage("app").Place();
    WriteFile("/var/cache/quorpkg/installed", "in the way");
    SystemLog log;
    EXPECT_TRUE(Installed().IsInstalled("app"));
    EXPECT_TRUE(log.Contains(std::string("Failed to put graph cache into file, path=[") + kExistenceFile));
}

TEST(InstalledOrder, WalksADiamondAndEndsOnACycle)
{
    PlaceNeeding("a", "c:b");
    PlaceNeeding("b", "d");
    PlaceNeeding("c", "d");
    PlaceNeeding("d", "absent");
    PlaceNeeding("x", "y");
    PlaceNeeding("y", "x");

    PackageList start;
    PackageList stop;
    PackageList cycle;
    EXPECT_TRUE(Installed().GetStartOrderByName("a", true, "enu", 0, start));
    EXPECT_EQ(NamesOf(start), (Strings{"absent", "d", "b", "c", "a"}));
    EXPECT_EQ(start.back().version, "");
    EXPECT_FALSE(Installed().GetStartOrderByName("a", true, "enu", InfoMask::kBeta, start));
    ASSERT_TRUE(Installed().GetStopOrderByName("d", true, "enu", InfoMask::kBeta, stop));
    EXPECT_EQ(NamesOf(stop), (Strings{"a", "b", "c", "d"}));
    EXPECT_EQ(stop.back().version, "1.0");
    EXPECT_TRUE(Installed().GetStartOrderByName("x", true, "enu", 0, cycle));
    EXPECT_EQ(NamesOf(cycle), (Strings{"y", "x"}));

    const auto dependees = [](const char* name, int level) {
        PackageMap found;
        EXPECT_TRUE(Installed().GetDependeesByNameAndLevel(name, level, "enu", 0, found));
        return KeysOf(found);
    };
    EXPECT_EQ(dependees("a", -1), Names{});
    EXPECT_EQ(dependees("a", 1), (Names{"b", "c"}));
    EXPECT_EQ(dependees("a", 2), (Names{"b", "c", "d"}));
    EXPECT_EQ(dependees("x", INT_MAX), (Names{"x", "y"}));
    PackageMap dependers;
    EXPECT_TRUE(Installed().GetDependersByNameAndLevel("d", 1, "enu", 0, dependers));
    EXPECT_EQ(KeysOf(dependers), (Names{"b", "c"}));
}

TEST(InstalledOrder, CopesWithALongLadderOfDiamonds)
{
    constexpr int kDiamonds = 700;
    for (int i = 0; i < kDiamonds; ++i) {
        PlaceNeeding(util::Format("top%d", i), util::Format("left%d:right%d", i, i));
        PlaceNeeding(util::Format("left%d", i), util::Format("top%d", i + 1));
        PlaceNeeding(util::Format("right%d", i), util::Format("top%d", i + 1));
    }
    PackageList order;
    ASSERT_TRUE(Installed().GetStartOrderByName("top0", true, "enu", 0, order));
    EXPECT_EQ(order.size(), 3U * kDiamonds + 1);
    EXPECT_EQ(order.front().package, "top700");
    EXPECT_EQ(order.back().package, "top0");
}

TEST(CandidateChecks, MatchAnyOfTheConstraints)
{
    TestPackage("x", "3.0").Place();
    const std::pair<const char*, Names> cases[] = {
        {"x>=2.0:absent", {"x"}}, {"x<3.0", {}}, {"x<=2.0:x>=1.0", {"x"}}, {"x[1.0,2.0]", {}}};
    for (const auto& [constraints, names] : cases) {
        const PackageInfo info = RecordOf(TestPackage("new").Info("install_dep_packages", constraints));
        PackageMap found;
        EXPECT_TRUE(
            Installed().GetAllPackagesWhoMatchConstraints(info.install_dep_packages, "enu", 0, found));
        EXPECT_EQ(KeysOf(found), names) << constraints;
    }

    WriteFile("/var/packages/x/INFO", "nonsense");
    PackageMap found;
    EXPECT_FALSE(Installed().GetAllPackagesWhoMatchConstraints({{"x", ""}}, "enu", 0, found));
}

TEST(CandidateChecks, FindConflictersInBothDirectionsAndBreakers)
{
    TestPackage("peer", "1.0").Place();
    TestPackage("hostile").Info("install_conflict_packages", "new[1.0,2.0]").Place();
    TestPackage("breaker").Info("install_break_packages", "new[1.5,3.0]").Place();
    const auto against = [](const char* version) {
        return TestPackage("new", version).Info("install_conflict_packages", "peer<2.0");
    };
    const struct {
        TestPackage candidate;
        Names conflicters;
        Names breakers;
    } cases[] = {
        {TestPackage("new", "0.9"), {}, {}},
        {against("2.0"), {"hostile", "peer"}, {"breaker"}},
        {against("3.1"), {"peer"}, {}},
        {against("3.1").Info("install_break_packages", "peer"), {}, {}},
        {against("3.1").Info("install_replace_packages", "peer>1.0"), {"peer"}, {}},
        {against("1.0").Info("install_replace_packages", "peer:hostile"), {"hostile"}, {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(&each - cases);
        PackageMap conflicters;
        PackageMap breakers;
        EXPECT_TRUE(Installed().GetConflictersByInfo(RecordOf(each.candidate), "enu", 0, conflicters));
        EXPECT_TRUE(Installed().GetBreakersByInfo(RecordOf(each.candidate), "enu", 0, breakers));
        EXPECT_EQ(KeysOf(conflicters), each.conflicters);
        EXPECT_EQ(KeysOf(breakers), each.breakers);
    }
}

TEST(InstalledGroups, AreResolvedThroughPrivilegeFiles)
{
    const std::string joins =
        R"("join-pkg-groupnames": [{"packagename": "db"}, {"packagename": "absent"}, {"packagename": "garbled"}])";
    TestPackage("db").Conf("privilege", R"({"groupname": "dbgroup"})").Place();
    TestPackage("garbled").Conf("privilege", "{").Place();
    TestPackage("named").Conf("privilege", R"({"username": "someone", )" + joins + "}").Place();
    TestPackage("plain").Conf("privilege", "{" + joins + "}").Place();

    Names groups;
    Names users;
    EXPECT_TRUE(Installed().GetJoineeGroupNamesByPrivilege(J("{" + joins + "}"), groups));
    EXPECT_EQ(groups, Names{"dbgroup"});
    EXPECT_FALSE(Installed().GetJoineeGroupNamesByPrivilege(J(R"({"join-pkg-groupnames": [1]})"), groups));
    EXPECT_TRUE(Installed().GetJoinerUserNamesByName("db", users));
    EXPECT_EQ(users, (Names{"plain", "someone"}));
}

} // namespace
} // namespace test
