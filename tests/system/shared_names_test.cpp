#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <span>
#include <utility>
#include <vector>

namespace test {
namespace {

// A worker that publishes one name in a folder that every package shares. "ITEM" stands for the item that the
// package names, "PKG" for the package; the payload holds the file `payload`.
struct Publisher {
    const char* worker;
    const char* request;
    const char* published;
    TIMING acquireAt;
    TIMING releaseAt;
    const char* payload = "ITEM";
};

const Publisher kPublishers[] = {
    {"snmp", R"({"configs": [{"name": "ITEM", "mib-file-relpath": "ITEM", "module-so-relpath": "ITEM"}]})",
     "/usr/local/lib/snmp/dlmod/PKG@ITEM.so", TIMING_ENABLE, TIMING_DISABLE},
    {"sdk-plugin", R"({"plugins": [{"event": "backup/after", "relpath": "ITEM"}]})",
     "/usr/local/plugin/backup/after/PKG@ITEM", TIMING_POSTINST, TIMING_PREUNINST},
    {"content-extractor",
     R"({"extensions": [{"name": "ITEM", "type": "basic", "conf-relpath": "ITEM", "lib-relpath": "ITEM"}]})",
     "/usr/local/lib/content-extract/PKG@ITEM.so", TIMING_STARTUP, TIMING_HALT},
    {"userdata-collector", R"({"configs": [{"relpath": "ITEM"}]})",
     "/usr/quor/etc/user.data.pkg.conf/PKG@ITEM", TIMING_STARTUP, TIMING_HALT},
    // The platform's tools and peers look for these by fixed names.
    {"certificate-config", R"({"reloader-relpath": "ITEM"})", "/usr/local/share/certificate.d/PKG",
     TIMING_POSTINST, TIMING_PREUNINST},
    {"port-config", R"({"protocol-file": "ITEM"})", "/usr/local/etc/services.d/PKG.sc", TIMING_POSTINST,
     TIMING_POSTUNINST},
    {"syslog-config", R"({"logrotate-relpath": "ITEM"})", "/usr/local/etc/logrotate.d/PKG", TIMING_STARTUP,
     TIMING_HALT},
    {"syslog-config", R"({"patterndb-relpath": "ITEM"})", "/usr/local/etc/syslog-ng/patterndb.d/PKG.conf",
     TIMING_STARTUP, TIMING_HALT},
    {"webapi-desc", R"({"apis": [{"type": "cgi", "auth": ["ITEM"]}]})", "/usr/quor/quorman/webapi/ITEM",
     TIMING_STARTUP, TIMING_HALT},
    {"healthcheck", R"({"conf": ["ITEM"]})", "/usr/local/share/healthcheck/PKG@ITEM", TIMING_POSTINST,
     TIMING_POSTUNINST},
    {"backup-backend", R"({"configs": [{"relpath": "ITEM.conf"}]})",
     "/usr/local/share/quorbackup/PKG@ITEM.conf", TIMING_STARTUP, TIMING_HALT, "ITEM.conf"},
    {"feasibility-config",
     R"({"configs": [{"check-type": "poweroff", "name": "ITEM", "task": "t", "type": "x", "version": 1,
                      "plugin-relpath": "ITEM"}]})",
     "/usr/local/bin/feasibilitycheck/poweroff/PKG@ITEM", TIMING_POSTINST, TIMING_PREUNINST},
};

std::string Fill(const std::string& text, const std::string& package, const std::string& item)
{
    return std::regex_replace(std::regex_replace(text, std::regex("PKG"), package), std::regex("ITEM"), item);
}

// The package's file says whose it is.
ResourceDriver Publishing(const Publisher& test, const std::string& package, const std::string& item)
{
    return {TestPackage(package).Payload(Fill(test.payload, package, item), package, 0755), test.worker,
            Fill(test.request, package, item)};
}

// "a" with the item "b-c" and "a-b" with "c" once made one name; each now has its own, and keeps it through
// the other's removal.
TEST(SharedNames, PackagesWhoseNamesRunIntoItemsGetNamesOfTheirOwn)
{
    for (const std::size_t index : {0, 1, 2, 3, 9, 10, 11}) {
        const Publisher& test = kPublishers[index];
        SCOPED_TRACE(test.worker);
        const std::string a = "a" + std::to_string(index);
        const std::string ab = a + "-b";
        ResourceDriver first = Publishing(test, a, "b-c");
        ResourceDriver second = Publishing(test, ab, "c");
        ASSERT_TRUE(first.Acquire(test.acquireAt));
        ASSERT_TRUE(second.Acquire(test.acquireAt));
        EXPECT_EQ(ReadText(Fill(test.published, a, "b-c")), a);
        EXPECT_EQ(ReadText(Fill(test.published, ab, "c")), ab);

        EXPECT_TRUE(first.Release(test.releaseAt));
        EXPECT_FALSE(Exists(Fill(test.published, a, "b-c")));
        EXPECT_EQ(ReadText(Fill(test.published, ab, "c")), ab);
        EXPECT_TRUE(second.Release(test.releaseAt));
        EXPECT_FALSE(Exists(Fill(test.published, ab, "c")));
    }
}

// What stands under the name unrecorded is the system's: the acquire is refused, and neither its rollback nor
// a release replaces or removes it.
TEST(SharedNames, WhatStandsUnderTheNameUnrecordedStaysAsItIs)
{
    for (const Publisher& test : kPublishers) {
        SCOPED_TRACE(test.worker + std::string(" ") + test.request);
        const std::string index = std::to_string(&test - kPublishers);
        const std::string package = "nginx" + index;
        const std::string path = Fill(test.published, package, "x");
        MakeFolder(path.substr(0, path.rfind('/')));
        WriteFile(path, "the system's");

        ResourceDriver driver = Publishing(test, package, "x");
        EXPECT_FALSE(driver.Acquire(test.acquireAt));
        EXPECT_EQ(ReadText(path), "the system's");
        driver.Release(test.releaseAt);
        EXPECT_EQ(ReadText(path), "the system's");
    }
}

// A file that cannot be removed fails the release and stays the package's, so that a repeated release takes
// it.
TEST(SharedNames, ARemovalThatFailsFailsTheReleaseAndIsRepeatedLater)
{
    for (const std::size_t index : {0, 1, 2, 3, 4, 6, 7, 9, 10, 11}) {
        const Publisher& test = kPublishers[index];
        SCOPED_TRACE(test.worker + std::string(" ") + test.request);
        const std::string package = "stuck" + std::to_string(index);
        const std::string path = Fill(test.published, package, "x");
        ResourceDriver driver = Publishing(test, package, "x");
        ASSERT_TRUE(driver.Acquire(test.acquireAt));
        // A folder that holds something is a file that unlink cannot remove.
        std::filesystem::remove_all(path);
        WriteFile(path + "/held", "");

        EXPECT_FALSE(driver.Release(test.releaseAt));
        EXPECT_TRUE(Exists(path + "/held"));
        std::filesystem::remove_all(path);
        WriteFile(path, "again");
        EXPECT_TRUE(driver.Release(test.releaseAt));
        EXPECT_FALSE(Exists(path));
    }
}

// A publisher whose first name is refused, so that its acquire fails before it comes to the second, under
// which the system has a file that an older library could have made.
struct Refused {
    Publisher publisher;
    const char* second;
};

const Refused kRefused[] = {
    {kPublishers[4], "/usr/local/share/certificate.d/PKG.cfg"},
};

// The package's record shows the worker after its failed acquire, and still nothing older made the second
// name: neither the rollback nor a later release takes the system's file under it.
TEST(SharedNames, ANameThatTheFailedAcquireNeverCameToStaysTheSystems)
{
    for (const Refused& refused : kRefused) {
        const Publisher& test = refused.publisher;
        SCOPED_TRACE(test.worker);
        const std::string package = "refused" + std::to_string(&refused - kRefused);
        for (const char* path : {test.published, refused.second}) {
            MakeFolder(Fill(path, package, "x").substr(0, Fill(path, package, "x").rfind('/')));
            WriteFile(Fill(path, package, "x"), "the system's");
        }
        ResourceDriver driver = Publishing(test, package, "x");

        EXPECT_FALSE(driver.Acquire(test.acquireAt));
        EXPECT_TRUE(ReadJson(driver.Dir() + "/conf/resource.own").isMember(test.worker));
        driver.Release(test.releaseAt, QUORPackageTool::kTypeUpgrade);
        driver.Release(test.releaseAt);
        for (const char* path : {test.published, refused.second}) {
            EXPECT_EQ(ReadText(Fill(path, package, "x")), "the system's") << path;
        }
    }
}

const std::string kRecord = "/usr/quor/etc/packages/<shared_names>";

// What an older library made for a publisher: each name as the gate gives it now, and as that library gave
// it; and the worker's record when that library wrote it otherwise.
struct Older {
    std::size_t publisher;
    std::vector<std::pair<std::string, std::string>> names;
    const char* own = nullptr;
};

const Older kOlder[] = {
    {0,
     {{"/usr/share/snmp/mibs/PKG@ITEM.txt", "/usr/share/snmp/mibs/PKG-ITEM.txt"},
      {"/etc/snmp/config.d/PKG@ITEM.conf", "/etc/snmp/config.d/PKG-ITEM.conf"},
      {"/usr/local/lib/snmp/dlmod/PKG@ITEM.so", "/usr/local/lib/snmp/dlmod/PKG-ITEM.so"}}},
    {2,
     {{"/usr/local/lib/content-extract/PKG@ITEM.conf", "/usr/local/lib/content-extract/PKG-ITEM.conf"},
      {"/usr/local/lib/content-extract/PKG@ITEM.so", "/usr/local/lib/content-extract/PKG-ITEM.so"}}},
    {4, {{"/usr/local/share/certificate.d/PKG", "/usr/local/share/certificate.d/PKG"}}},
    {5, {{"/usr/local/etc/services.d/PKG.sc", "/usr/local/etc/services.d/PKG.sc"}}},
    {6, {{"/usr/local/etc/logrotate.d/PKG", "/usr/local/etc/logrotate.d/PKG"}}},
    {7, {{"/usr/local/etc/syslog-ng/patterndb.d/PKG.conf", "/usr/local/etc/syslog-ng/patterndb.d/PKG.conf"}}},
    {8, {{"/usr/quor/quorman/webapi/ITEM", "/usr/quor/quorman/webapi/ITEM"}}},
    {9,
     {{"/usr/local/share/healthcheck/PKG@ITEM", "/usr/local/share/healthcheck/PKG_ITEM"}},
     R"({"links": ["/usr/local/share/healthcheck/PKG_ITEM"]})"},
    {10,
     {{"/usr/local/share/quorbackup/PKG@ITEM.conf", "/usr/local/share/quorbackup/PKG-ITEM.conf"}},
     R"({"configs": ["PKG-ITEM.conf"]})"},
    {11,
     {{"/usr/local/share/feasibilitycheck/poweroff/PKG@ITEM.cfg",
       "/usr/local/share/feasibilitycheck/poweroff/PKG-ITEM.cfg"},
      {"/usr/local/bin/feasibilitycheck/poweroff/PKG@ITEM",
       "/usr/local/bin/feasibilitycheck/poweroff/PKG-ITEM"}},
     R"({"installed-cfg": ["/usr/local/share/feasibilitycheck/poweroff/PKG-ITEM.cfg"],
         "installed-plugin": ["/usr/local/bin/feasibilitycheck/poweroff/PKG-ITEM"]})"},
};

// Turns what the gate recorded into what an older library left: no record, and the files under its names.
void AsAnOlderLibraryLeftIt(const Older& older, const std::string& package, const ResourceDriver& driver)
{
    std::filesystem::remove(kRecord);
    if (older.own) {
        driver.SetOwn(J(Fill(older.own, package, "x-y")));
    }
    for (const auto& [now, before] : older.names) {
        std::filesystem::rename(Fill(now, package, "x-y"), Fill(before, package, "x-y"));
    }
    // That library's record of web API names, which it wrote as it made them.
    WriteJson("/usr/quor/etc/packages/<name_holders>",
              J(R"({"webapi-desc": {"x-y": ")" + package + R"("}})"));
}

// A package that an older library installed is upgraded onto the names of its own and removed: nothing of
// it stays, and the system's file beside its names is untouched.
TEST(SharedNames, APackageThatAnOlderLibraryInstalledKeepsItsNamesThroughUpgradeAndRemoval)
{
    for (const Older& older : kOlder) {
        const Publisher& test = kPublishers[older.publisher];
        SCOPED_TRACE(test.worker + std::string(" ") + test.request);
        const std::string package = "older" + std::to_string(older.publisher);
        const std::string neighbour = Fill(
            older.names[0].first.substr(0, older.names[0].first.rfind('/')) + "/system.conf", package, "x-y");
        WriteFile(neighbour, "the system's");
        ResourceDriver driver = Publishing(test, package, "x-y");
        ASSERT_TRUE(driver.Acquire(test.acquireAt));
        AsAnOlderLibraryLeftIt(older, package, driver);

        EXPECT_TRUE(driver.Release(test.releaseAt, QUORPackageTool::kTypeUpgrade));
        EXPECT_TRUE(driver.Acquire(test.acquireAt, QUORPackageTool::kTypeUpgrade));
        for (const auto& [now, before] : older.names) {
            EXPECT_TRUE(Exists(Fill(now, package, "x-y"))) << now;
            EXPECT_EQ(Exists(Fill(before, package, "x-y")), now == before) << before;
        }
        EXPECT_TRUE(driver.Release(test.releaseAt));
        for (const auto& [now, before] : older.names) {
            EXPECT_FALSE(Exists(Fill(now, package, "x-y"))) << now;
            EXPECT_FALSE(Exists(Fill(before, package, "x-y"))) << before;
        }
        EXPECT_EQ(ReadText(neighbour), "the system's");
    }
}

// The same uninstalled at once, without the upgrade.
TEST(SharedNames, APackageThatAnOlderLibraryInstalledLeavesNothingAtItsRemoval)
{
    for (const Older& older : kOlder) {
        const Publisher& test = kPublishers[older.publisher];
        SCOPED_TRACE(test.worker + std::string(" ") + test.request);
        const std::string package = "gone" + std::to_string(older.publisher);
        ResourceDriver driver = Publishing(test, package, "x-y");
        ASSERT_TRUE(driver.Acquire(test.acquireAt));
        AsAnOlderLibraryLeftIt(older, package, driver);

        EXPECT_TRUE(driver.Release(test.releaseAt));
        for (const auto& [now, before] : older.names) {
            EXPECT_FALSE(Exists(Fill(before, package, "x-y"))) << before;
        }
    }
}

// A file under a package's fixed name stays the system's while the package's own record does not show the
// worker as having made it: here the record of another worker, and for the web API its holders' record.
TEST(SharedNames, AFixedNameThatThePackagesRecordDoesNotShowMadeStaysTheSystems)
{
    for (const std::size_t index : {4, 5, 6, 7, 8}) {
        const Publisher& test = kPublishers[index];
        SCOPED_TRACE(test.worker + std::string(" ") + test.request);
        const std::string package = "fixed" + std::to_string(index);
        const std::string path = Fill(test.published, package, "x");
        MakeFolder(path.substr(0, path.rfind('/')));
        WriteFile(path, "the system's");
        ResourceDriver driver = Publishing(test, package, "x");
        ResourceDriver(TestPackage(package), "usr-local-linker").SetOwn(J("{}"));
        if (index == 8) {
            driver.SetOwn(J("{}"));
        }

        EXPECT_FALSE(driver.Acquire(test.acquireAt, QUORPackageTool::kTypeUpgrade));
        driver.Release(test.releaseAt);
        EXPECT_EQ(ReadText(path), "the system's");
    }
}

// What the package's record lists is an older library's only where the record showed its worker before this
// library ran any worker for the package: a link that someone else made into the package stays, however the
// record came to list it, while the link that an older library left goes.
TEST(SharedNames, OnlyWhatTheRecordShowedBeforeThisLibraryRanIsAnOlderLibrarys)
{
    const auto listing = [](const std::string& link) { return J(R"({"links": [")" + link + R"("]})"); };
    ResourceDriver older(TestPackage("older").Payload("bin/tool", ""), "usr-local-linker", R"({"bin": []})");
    MakeLink(older.Target("bin/tool"), "/usr/local/bin/older-tool");
    older.SetOwn(listing("/usr/local/bin/older-tool"));
    EXPECT_TRUE(older.Release(TIMING_HALT));
    EXPECT_FALSE(Exists("/usr/local/bin/older-tool"));

    // Its first run takes no name.
    ResourceDriver linker(TestPackage("demo").Payload("bin/tool", ""), "usr-local-linker", R"({"bin": []})");
    ASSERT_TRUE(linker.Acquire(TIMING_STARTUP));
    MakeLink(linker.Target("bin/tool"), "/usr/local/bin/tool");
    linker.SetOwn(listing("/usr/local/bin/tool"));
    EXPECT_TRUE(linker.Release(TIMING_HALT));
    EXPECT_EQ(TargetOf("/usr/local/bin/tool"), linker.Target("bin/tool"));
}

// A package that is removed and installed afresh is this library's alone, whatever an older library did for
// it before.
TEST(SharedNames, APackageInstalledAfreshAdoptsNothingOfTheOneRemovedBefore)
{
    const std::string link = "/usr/local/bin/tool";
    const std::string target = "/var/packages/demo/target/bin/tool";
    const auto package = [] {
        return TestPackage("demo")
            .Conf("resource", R"({"usr-local-linker": {"bin": []}})")
            .Payload("bin/tool", "#!/bin/sh\n", 0755);
    };
    const auto listing = [](const std::string& links) {
        WriteJson("/var/packages/demo/conf/resource.own",
                  J(R"({"systemd-unit": {}, "usr-local-linker": {"links": [)" + links + "]}}"));
    };
    Install(package());
    Shell("quorpkg stop demo");
    // As an older library left it, which the gate then meets.
    std::filesystem::remove(kRecord);
    listing("");
    Shell("quorpkg start demo");
    Shell("quorpkg uninstall demo");

    Install(package());
    MakeLink(target, link);
    listing('"' + link + '"');
    Shell("quorpkg stop demo");
    EXPECT_EQ(TargetOf(link), target);
}

// A hold that its package kept with nothing at the name, as a claim for a file that was never made leaves it,
// ends with the package: the name is free for the next.
TEST(SharedNames, ARemovedPackageHoldsNoNameWithNothingAtIt)
{
    const auto linking = [](const std::string& name) {
        return TestPackage(name)
            .Conf("resource", R"({"usr-local-linker": {"bin": ["bin/tool"]}})")
            .Payload("bin/tool", "#!/bin/sh\n", 0755);
    };
    Install(TestPackage("demo"));
    Json::Value record = ReadJson(kRecord);
    record["names"]["/usr/local/bin/tool"] =
        J(R"({"kind": "usr-local-link", "package": "demo", "item": "bin/tool"})");
    WriteJson(kRecord, record);
    Shell("quorpkg uninstall demo");

    Install(linking("other"));
    EXPECT_EQ(TargetOf("/usr/local/bin/tool"), "/var/packages/other/target/bin/tool");
}

} // namespace
} // namespace test
