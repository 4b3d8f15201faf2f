#include "quorpkg/package_manager.h"
#include "support/constraints.h"
#include "support/package.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;
using Names = std::set<std::string>;

TestPackage Named(const std::string& name, const std::string& version = "1.0-1")
{
    return TestPackage(name, version).Info("displayname", "The " + name);
}

std::map<std::string, PackageInfo> InstalledRecords()
{
    std::map<std::string, PackageInfo> records;
    PackageManager::enumPackageInfoMap(records, nullptr, InfoMask::kAll);
    return records;
}

TEST(Dependers, AreTheDirectOnesByNameOrDisplayName)
{
    Named("lib").Place();
    Named("b").Info("install_dep_packages", "lib").Place();
    Named("a").Info("install_dep_packages", "lib").Info("displayname_ger", "Das a").Place();
    Named("top").Info("install_dep_packages", "a").Place();

    Strings names;
    EXPECT_FALSE(PackageManager::arePackagesDepended("lib", nullptr, names));
    EXPECT_EQ(names, (Strings{"a", "b"}));
    std::string text;
    EXPECT_FALSE(PackageManager::arePackagesDepended("lib", "ger", text));
    EXPECT_TRUE(PackageManager::arePackagesDepended("top", "ger", text));
    EXPECT_EQ(text, "Das a, The b");
}

TEST(StopList, NamesTheOtherPackagesThatAUserCouldStop)
{
    Named("self").Place();
    Named("other").Place();
    Named("fixed").Info("ctl_stop", "no").Place();
    PackageManager manager;
    Json::Value list;
    EXPECT_FALSE(manager.getDepPkgListStop({"other", "self", "fixed", "absent"}, "self", nullptr, list));
    EXPECT_EQ(list, J(R"([{"name": "The other", "id": "other"}])"));
    EXPECT_TRUE(manager.getDepPkgListStop("self", nullptr, list));
    EXPECT_EQ(list, J("[]"));
}

TEST(InstalledMatches, AreThoseThatMeetAnyConstraint)
{
    Named("a").Place();
    Named("b").Place();
    Strings names = {"earlier"};
    EXPECT_FALSE(PackageManager::areDepPkgsInstalled(Constraints("a>=2.0:absent"), names, nullptr));
    EXPECT_TRUE(PackageManager::areDepPkgsInstalled(Constraints("a>=2.0:b"), names, nullptr));
    EXPECT_EQ(names, (Strings{"earlier", "The b"}));
}

TEST(Conflicts, CountInBothDirectionsWhetherAskedOfTheRegistryOrOfRecords)
{
    Named("plain").Place();
    Named("newer", "3.0-1").Place();
    Named("broken").Place();
    Named("replaced").Place();
    Named("hostile").Info("install_conflict_packages", "candidate<2.0").Place();
    Named("outdated").Info("install_conflict_packages", "candidate<1.0").Place();
    const PackageBasicInfo candidate("candidate", "1.5-1");
    const DepPkgVector conflicts = Constraints("plain:newer[1.0,2.0]:broken:replaced:absent");
    const DepPkgVector breaks = Constraints("broken:hostile:plain>1.0");
    const DepPkgVector replaces = Constraints("replaced");

    std::string text;
    EXPECT_TRUE(PackageManager::arePackagesConflict(candidate, conflicts, breaks, replaces, text, nullptr));
    EXPECT_EQ(text, "hostile, plain");
    Names names;
    EXPECT_TRUE(PackageManager::arePackagesConflict(candidate, conflicts, breaks, replaces, names,
                                                    Mutable(InstalledRecords())));
    EXPECT_EQ(names, (Names{"hostile", "plain"}));

    EXPECT_FALSE(PackageManager::arePackagesConflict({"candidate", "2.0-1"}, {}, text, nullptr));
    EXPECT_FALSE(PackageManager::arePackagesConflict({"candidate", "2.0-1"}, {}, {}, {}, names,
                                                     Mutable(InstalledRecords())));
}

TEST(Breakers, AreThePackagesWhoseRulesHitThisVersion)
{
    Named("b").Info("install_break_packages", "victim<2.0").Place();
    Named("a").Info("install_break_packages", "other:victim<3.0").Place();

    Strings names = {"earlier"};
    EXPECT_TRUE(PackageManager().IsBrokenByOtherPkg({"victim", "1.0"}, &names, nullptr));
    EXPECT_EQ(names, (Strings{"earlier", "The a", "The b"}));
    EXPECT_TRUE(PackageManager().IsBrokenByOtherPkg({"victim", "2.0"}, InstalledRecords(), &names));
    EXPECT_EQ(names, Strings{"The a"});

    EXPECT_FALSE(PackageManager().IsBrokenByOtherPkg({"victim", "3.0"}, nullptr, nullptr));
    EXPECT_FALSE(PackageManager().IsBrokenByOtherPkg({"victim", "3.0"}, InstalledRecords(), nullptr));
}

} // namespace
} // namespace test
