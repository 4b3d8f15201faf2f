/*
 * Checks which installed packages are reported as updatable or repairable for a given store list,
 * feed and state on disk. A list test places its packages, fills a Store and calls Offered, which
 * turns a Query into one library call and flattens the answer into "name version" strings.
 * Replacing the store's list between two calls changes what the next one sees. The last test
 * covers the helpers that create and look up tasks.
 */
#include "quorpkg/package_manager.h"
#include "quorpkg/updates.h"
#include "support/store.h"

#include <gtest/gtest.h>
#include <quor/task.h>

namespace test {
namespace {

using namespace QUORPackageTool;

// The defaults ask for official updates without repairs, sorting or betas, so a test names just
// the field it varies. Designated initialisers must follow the order of declaration.
struct Query {
    bool official = true;
    bool updates = true;
    bool repairs = false;
    bool sorted = false;
    bool betas = false;
};

Strings Offered(const Query& query)
{
    // The list starts with a marker entry, which shows whether the call replaced it. Left alone,
    // it comes out as "untouched " with the empty version behind the space.
    Json::Value result = J(R"([{"package": "untouched", "version": ""}])");
    const bool listed = getUpdatableRepairablePackageList(
        false, query.official, "enu", query.updates, query.repairs,
        Mutable(PackageManager().enumPackageMap(InfoMask::kBeta)), result, query.sorted, query.betas);
    // A failed call puts "failed" in front of whatever the list still holds, so failure never
    // looks like an empty answer.
    Strings entries = listed ? Strings{} : Strings{"failed"};
    for (const Json::Value& entry : result) {
        entries.push_back(entry["package"].asString() + " " + entry["version"].asString());
    }
    return entries;
}

TEST(UpdatableList, HoldsOneNewerEntryForEachInstalledPackageOfItsChannel)
{
    for (const char* name : {"both", "same", "preview", "foreign", "limited"}) {
        TestPackage(name).Place();
    }
    // The installed package is itself a beta, so its 3.0 from the beta list is due without asking
    // for betas, while preview has to wait for them.
    TestPackage("tester").Info("beta", "yes").Place();
    WriteFile("/etc.defaults/quorpackageslimit.conf", "limited=non\n");
    Store store;
    // The stable 2.0 of both is expected even when betas are asked for and the beta list has 3.0.
    // The entry of same is no newer than the installed one, and absent is not installed, so
    // neither may appear.
    store.SetList(J(R"({
        "packages": [{"package": "both", "version": "2.0"}, {"package": "same", "version": "1.0-1"},
                     {"package": "absent", "version": "2.0"}],
        "beta_packages": [{"package": "both", "version": "3.0", "beta": true},
                          {"package": "preview", "version": "3.0", "beta": true},
                          {"package": "tester", "version": "3.0", "beta": true}]})"));
    store.AddFeed("/feed", J(R"({"packages": [{"package": "foreign", "version": "3.0", "beta": true},
                                              {"package": "limited", "version": "3.0"}]})"));

    EXPECT_EQ(Offered({}), (Strings{"both 2.0", "tester 3.0"}));
    EXPECT_EQ(Offered({.betas = true}), (Strings{"both 2.0", "preview 3.0", "tester 3.0"}));
    // With official off the answer comes from the feed, where foreign counts although it is a beta
    // and betas is off. The limit file keeps limited out.
    EXPECT_EQ(Offered({.official = false}), Strings{"foreign 3.0"});
    EXPECT_EQ(Offered({.updates = false}), Strings{});
}

TEST(UpdatableList, RepairsBrokenPackagesWithTheSameVersionOrANewerOne)
{
    for (const char* name : {"broken", "newer"}) {
        // An "installing" file in the package's folder makes it count as broken.
        WriteFile(TestPackage(name).Place() + "/installing", "");
    }
    TestPackage("well").Without("conf/privilege").Place();
    Store store;
    // The store's 0.9-1 is older than the installed newer, so it is no repair. The package well
    // lacks a file but does not count as broken.
    store.SetList(J(R"({"packages": [{"package": "broken", "version": "1.0-1"},
        {"package": "newer", "version": "0.9-1"}, {"package": "well", "version": "1.0-1"}]})"));
    EXPECT_EQ(Offered({.repairs = true}), Strings{"broken 1.0-1"});
}

TEST(UpdatableList, IsSortedDependenciesFirstOrNotGivenAtAll)
{
    TestPackage("app").Place();
    TestPackage("lib").Place();
    Store store;
    // The dependent package is offered first, so the expected order can come only from deppkgs.
    store.Offer(J(R"({"package": "app", "version": "2.0", "deppkgs": "lib"})"));
    store.Offer(J(R"({"package": "lib", "version": "2.0"})"));
    EXPECT_EQ(Offered({.sorted = true}), (Strings{"lib 2.0", "app 2.0"}));

    // A package that names itself as a dependency is still listed, but a cycle of two has no valid
    // order: the call then fails and leaves the caller's list as it was.
    store.SetList(J(R"({"packages": [{"package": "app", "version": "2.0", "deppkgs": "app"}]})"));
    EXPECT_EQ(Offered({.sorted = true}), Strings{"app 2.0"});
    store.SetList(J(R"({"packages": [{"package": "app", "version": "2.0", "deppkgs": "lib"},
        {"package": "lib", "version": "2.0", "deppkgs": "app"}]})"));
    EXPECT_EQ(Offered({.sorted = true}), (Strings{"failed", "untouched "}));
    store.SetList(J("{}"));
    store.Stop();
    EXPECT_EQ(Offered({}), (Strings{"failed", "untouched "}));
}

TEST(TaskHelpers, GiveNullInPlaceOfAnException)
{
    const QVX::TaskMgr tasks("@administrators");
    EXPECT_EQ(GetTaskWithTaskMgr(tasks, "job"), nullptr);
    EXPECT_EQ(GetNewTask("@administrators", "../job"), nullptr);
    // The helpers return raw pointers that the caller owns, hence the unique_ptr. The object is
    // freed at the end of this statement, yet the next lookup finds the job that returned null
    // above.
    EXPECT_TRUE(std::unique_ptr<QVX::Task>(GetNewTask("@administrators", "job")));
    EXPECT_TRUE(std::unique_ptr<QVX::Task>(GetTaskWithTaskMgr(tasks, "job")));
}

} // namespace
} // namespace test
