/*
 * Builds installation queues from the lists of a Store and checks the order, the source chosen for
 * each package and what is reported as unavailable. An entry is a package's name, followed by
 * "beta" when it comes from that channel, and dependencies stand before the packages that need
 * them. The last test asks PackageManager for an ancestry from the same kind of list, which runs
 * the other way, from the package to its dependencies.
 */
#include "quorpkg/package_info.h"
#include "quorpkg/package_manager.h"
#include "support/installation_queue.h"
#include "support/store.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;
using Names = std::set<std::string>;

TEST(InstallationQueue, PutsDependenciesFirstAndTheLateInstallsLast)
{
    Store store;
    store.SetList(J(R"({"packages": [
        {"package": "BundledPkg34", "version": "1.0"}, {"package": "BundledPkg32", "version": "1.0"},
        {"package": "app", "version": "1.0", "deppkgs": "left:right"}, {"package": "other", "version": "1.0"},
        {"package": "left", "version": "1.0", "deppkgs": "deep"}, {"package": "right", "version": "1.0"},
        {"package": "deep", "version": "1.0"}]})"));

    // All that the first dependency needs is gathered before the second.
    EXPECT_EQ(InstallationQueue({"app", "other", "app"}).entries,
              (Strings{"other", "deep", "left", "right", "app"}));
    // The two late packages swap places, so their order is fixed and does not follow the request.
    EXPECT_EQ(InstallationQueue({"BundledPkg34", "BundledPkg32", "other"}).entries,
              (Strings{"other", "BundledPkg32", "BundledPkg34"}));
}

TEST(InstallationQueue, TakesEachPackageFromTheFirstSourceThatSuits)
{
    Store store;
    // For "lib>=2.0" the stable 1.0 is too low and the beta 2.0 suits. For "old>=5.0" neither
    // channel suffices, and "foreign" is only in the feed added below.
    store.SetList(J(R"({
        "packages": [{"package": "app", "version": "1.0", "deppkgs": "lib>=2.0:old>=5.0:foreign"},
                     {"package": "lib", "version": "1.0"}, {"package": "old", "version": "1.0"}],
        "beta_packages": [{"package": "lib", "version": "2.0", "beta": true},
                          {"package": "old", "version": "2.0", "beta": true}]})"));
    store.AddFeed("/feed", J(R"({"packages": [{"package": "foreign", "version": "1.0"},
                                              {"package": "barred", "version": "1.0", "ctl_install": "no"}]})"));

    // "app" is queued even though two of its dependencies cannot be had; the caller learns of them
    // from the unavailable names.
    const InstallationQueue official({"app"});
    EXPECT_EQ(official.entries, (Strings{"lib beta", "app"}));
    EXPECT_EQ(official.unavailable, (Names{"foreign", "old"}));
    // The official list has the package asked for, so the feed is not even contacted for the
    // missing dependency.
    EXPECT_TRUE(store.Requests("/feed").empty());
    // With true the beta 2.0 is taken although a stable 1.0 exists.
    EXPECT_EQ(InstallationQueue({"old"}, true).entries, Strings{"old beta"});

    // Asking for names that the official list lacks brings in the feed, which then also supplies
    // "foreign". "barred" is found there but may not be installed.
    const InstallationQueue mixed({"app", "barred", "unknown"});
    EXPECT_EQ(mixed.entries, (Strings{"lib beta", "foreign", "app"}));
    EXPECT_EQ(mixed.unavailable, (Names{"barred", "old", "unknown"}));
}

TEST(InstallationQueue, FailsOnACycleButNotWithoutAServer)
{
    Store store;
    store.SetList(J(R"({"packages": [{"package": "a", "version": "1.0", "deppkgs": "b"},
                                     {"package": "b", "version": "1.0", "deppkgs": "a"}]})"));
    EXPECT_EQ(InstallationQueue({"a"}).result, kErrDependencyCycle);

    store.SetList(J("{}"));
    store.Stop();
    // An unreachable server is no error of the queue; the package merely counts as unavailable.
    const InstallationQueue offline({"a"});
    EXPECT_EQ(offline.result, kErrNone);
    EXPECT_EQ(offline.unavailable, Names{"a"});
}

TEST(ServerAncestry, IsOrderedFromTheStableList)
{
    Store store;
    store.SetList(J(R"({
        "packages": [{"package": "lib", "version": "1.0"}, {"package": "app", "version": "1.0", "deppkgs": "lib"},
                     {"package": "self", "version": "1.0", "deppkgs": "self"},
                     {"package": "loop", "version": "1.0", "deppkgs": "ring"},
                     {"package": "ring", "version": "1.0", "deppkgs": "loop"}],
        "beta_packages": [{"package": "preview", "version": "1.0", "beta": true}]})"));
    PackageManager manager;
    std::vector<PackageInfo> records;
    ASSERT_TRUE(manager.getAncestryDepOrderByServer("app", "enu", records));
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].package + " " + records[1].package, "app lib");
    records.clear();
    EXPECT_TRUE(manager.getPackageInfoFromQuorServer("enu", records));
    // Five stable records and one beta: this call reads both channels, unlike the ancestry.
    EXPECT_EQ(records.size(), 6);

    // Folds success into kErrNone, so that each outcome is compared as one code.
    const auto failure = [&](const char* name) {
        return manager.getAncestryDepOrderByServer(name, "enu", records) ? kErrNone : manager.getResult();
    };
    // Exists only as a beta, which this order does not consider.
    EXPECT_EQ(failure("preview"), kErrNotInstalled);
    EXPECT_EQ(failure("self"), kErrNone);
    // A cycle has a general code here, while the queue above has one of its own for it.
    EXPECT_EQ(failure("loop"), kErrGeneral);
    // The size is text instead of a number. This one entry makes the ancestry fail even for "app",
    // which has nothing to do with it.
    store.Offer(J(R"({"package": "odd", "version": "1.0", "size": "large"})"));
    EXPECT_EQ(failure("app"), kErrTransfer);
    // The queue only passes over such an entry.
    EXPECT_EQ(InstallationQueue({"lib", "odd"}).entries, Strings{"lib"});
}

} // namespace
} // namespace test
