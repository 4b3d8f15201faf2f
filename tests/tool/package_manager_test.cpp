/*
 * Tests what PackageManager remembers between calls and how it finds and reads packages. A result
 * stays in the manager until another replaces it, and is copied to an OperationContext when one
 * was given to the constructor. Several tests therefore reuse one manager on purpose, while others
 * create a new one for each question to start without earlier state. The query tests build folders
 * under /var/packages by hand to cover links, renamed folders and missing INFO files.
 */
#include "quorpkg/context.h"
#include "quorpkg/package_manager.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;
using QUORPackageOperation::OperationContext;

TEST(PackageManager, MirrorsResultsIntoItsContext)
{
    // Declared before the manager, which holds a pointer to it. Locals are destroyed in reverse
    // order, so the context outlives its user.
    OperationContext context;
    PackageManager manager(&context);

    // The percent signs must come back unchanged, which shows that the detail is never used as a
    // format string.
    manager.setResult(kErrOsUnsupported, "100%s %n");
    Json::Value data;
    EXPECT_EQ(manager.getResult(data), 312);
    EXPECT_EQ(data, "100%s %n");
    EXPECT_TRUE(context.HasError());
    // The context stores the detail as serialised JSON, so a string keeps its quotes inside the
    // description, while getResult returns the plain value.
    EXPECT_EQ(context.GetError(), J(R"({"code": 312, "description": "\"100%s %n\""})"));

    // A failing operation replaces the earlier code and also its detail: 312 becomes 263 and the
    // description is empty.
    EXPECT_FALSE(manager.move("app", "/volume2"));
    EXPECT_EQ(context.GetError(), J(R"({"code": 263, "description": ""})"));

    // Clearing the error comes first because the data below is expected to report success.
    manager.setResult(kErrNone);
    manager.setContextStage("later");
    manager.appendContextScript("preinst", 3, "no");
    EXPECT_EQ(context.GetData(), J(R"({"success": true, "stage": "later", "action": "prepare",
                                       "scripts": [{"type": "preinst", "code": 3, "message": "no"}]})"));
}

TEST(PackageManager, KeepsTheFirstParameterWhileItsContextGetsTheLatest)
{
    OperationContext context;
    PackageManager manager(&context);
    // A second insert under the same key is ignored by the manager but overwrites the value in the
    // context, so the two end up with "1" and "2".
    manager.insertMapParam("version", "1");
    manager.insertMapParam("version", "2");
    manager.insertJsonParam("services", J(R"(["a"])"));
    manager.insertJsonParam("services", J(R"(["b"])"));

    EXPECT_EQ(manager.getMapParam("version"), "1");
    EXPECT_EQ(manager.getJsonParam("services"), J(R"(["a"])"));
    // A missing JSON parameter reads as an empty string value, not as null.
    EXPECT_EQ(manager.getJsonParam("absent"), "");
    EXPECT_EQ(context.GetError(), J(R"({"code": 0, "version": "2", "services": ["b"]})"));
}

TEST(PackageManager, InitCreatesItsFoldersOnlyOnAKnownPlatform)
{
    // Leaves init one folder to create and one whose mode it has to widen from 0700 to 0755.
    Shell("rm -rf /usr/local/etc/rc.d; chmod 700 /var/packages");
    const std::string conf = ReadText("/etc.defaults/quorinfo.conf");
    // An empty file gives no platform. init must fail before it creates anything, which the
    // missing rc.d folder proves.
    WriteFile("/etc.defaults/quorinfo.conf", "");
    PackageManager manager;
    EXPECT_FALSE(manager.init());
    EXPECT_EQ(manager.getResult(), 263);
    EXPECT_FALSE(Exists("/usr/local/etc/rc.d"));

    WriteFile("/etc.defaults/quorinfo.conf", conf);
    EXPECT_TRUE(manager.init());
    EXPECT_EQ(ModeOf("/usr/local/etc/rc.d"), 0755U);
    EXPECT_EQ(ModeOf("/var/packages"), 0755U);
    EXPECT_EQ(manager.getPackageInfoData().extra->arch_codes.size(), 1U);
}

TEST(PackageManager, RemembersOnlyAnAppArmorAnswerThatItCouldRead)
{
    PackageManager manager;
    // With the key missing the answer is false, but it is not remembered, so the next call reads
    // the file again.
    WriteFile("/etc.defaults/quorinfo.conf", "");
    EXPECT_FALSE(manager.isAppArmorSupported());
    WriteFile("/etc.defaults/quorinfo.conf", "support_apparmor=\"YES\"\n");
    EXPECT_TRUE(manager.isAppArmorSupported());
    WriteFile("/etc.defaults/quorinfo.conf", "support_apparmor=\"no\"\n");
    // The file now says no, yet the manager keeps the yes it has read. The memory belongs to the
    // object, so the new manager on the next line sees the current file.
    EXPECT_TRUE(manager.isAppArmorSupported());
    EXPECT_FALSE(PackageManager().isAppArmorSupported());
}

TEST(PackageManager, ExclusiveLockHoldsBetweenProcesses)
{
    const auto lock = [] { return PackageManager::ExLock(1); };
    Holder holder(lock);
    EXPECT_FALSE(lock());
    // Ending the process that holds the lock is enough to release it, without a call to UnLock.
    holder.Kill();
    EXPECT_TRUE(lock());
    EXPECT_EQ(PackageManager::UnLock(), 0);
    // Asks from another process, because the lock is meant to exclude other processes and this one
    // held it until the line before.
    EXPECT_TRUE(InOtherProcess(lock));
}

TEST(PackageQueries, EnumeratesRealFoldersByVolume)
{
    TestPackage("one").Place();
    // Gets no target link, so it belongs to no volume and appears in the list for each of them.
    TestPackage("bare").WriteMembers("/var/packages/bare");
    // The folder is called ten while its INFO says renamed. The queries below identify the package
    // by its folder.
    TestPackage("renamed", "2.0").Info("beta", "yes").WriteMembers("/var/packages/ten");
    MakeLink("/volume10/@appstore/ten", "/var/packages/ten/target");
    // Neither a link to a package folder nor a folder without INFO may show up as a package.
    MakeLink("/var/packages/one", "/var/packages/link");
    MakeFolder("/var/packages/empty");

    EXPECT_EQ(PackageManager().enumPackages(nullptr, 0), (Strings{"bare", "one", "ten"}));
    // The volume is compared as a whole path component, so /volume1 does not match the target on
    // /volume10. The next line shows that a trailing slash makes no difference.
    EXPECT_EQ(PackageManager().enumPackages("/volume1", 0), (Strings{"bare", "one"}));
    EXPECT_EQ(PackageManager().enumPackages("/volume10/", 0), (Strings{"bare", "ten"}));

    const PackageBasicInfoMap versions = PackageManager().enumPackageMap(InfoMask::kAll);
    EXPECT_EQ(versions.size(), 3U);
    EXPECT_EQ(versions.at("ten").version, "2.0");
    EXPECT_TRUE(versions.at("ten").beta);
}

TEST(PackageQueries, ReportsFoldersWhoseInfoDoesNotLoad)
{
    TestPackage("good").Place();
    // A folder without INFO is skipped silently, while an INFO that cannot be parsed, as in bad
    // below, makes the call fail.
    MakeFolder("/var/packages/empty");
    PackageManager manager;
    std::vector<PackageInfo> packages;
    Strings failed;
    EXPECT_TRUE(manager.enumPackageInfoByPath("/var/packages", packages, failed, nullptr, 0));

    WriteFile("/var/packages/bad/INFO", "nonsense");
    EXPECT_FALSE(manager.enumPackageInfoByPath("/var/packages", packages, failed, nullptr, 0));
    Json::Value data;
    EXPECT_EQ(manager.getResult(data), 294);
    EXPECT_EQ(data, J("[]"));
    EXPECT_EQ(failed, Strings{"bad"});
    // The vector is appended to, not cleared: good was added once by each of the two calls, even
    // though the second one failed.
    EXPECT_EQ(packages.size(), 2U);

    // Without this reset the 294 of the call before would still be stored, and the last check
    // could pass without the new failure.
    manager.setResult(kErrNone);
    EXPECT_FALSE(manager.enumPackageInfoByPath("/nowhere", packages, failed, nullptr, 0));
    EXPECT_EQ(manager.getResult(), 294);
}

TEST(PackageQueries, GivesOneRecordForEachNameAndNeverLeavesTheRegistry)
{
    TestPackage("app").Place();
    TestPackage("foreign").WriteMembers("/tmp/foreign");
    PackageManager manager;
    std::vector<PackageInfo> packages;

    // One bad name makes the call fail, but a record is still added for it, so records keep the
    // positions of the names.
    EXPECT_FALSE(manager.getPackageInfo(Mutable(Strings{"app", "../../tmp/foreign"}), packages, nullptr, 0));
    EXPECT_EQ(manager.getResult(), 255);
    EXPECT_FALSE(manager.getPackageInfo(Mutable(Strings{"absent", "app"}), packages, nullptr, 0));
    // The code is 0 although the call returned false, because the last name, app, was found. In
    // the call before, the last name was the bad one and 255 remained.
    EXPECT_EQ(manager.getResult(), 0);
    EXPECT_EQ(NamesOf(packages), (Strings{"app", "", "", "app"}));
}

TEST(PackageQueries, ReadsAnArchivesInfoAndLeavesNothingBehind)
{
    const auto query = [](const std::string& archive, PackageInfo& info) {
        return PackageManager::queryPackageFileInfo(archive, info, kTypeNone, nullptr);
    };
    PackageInfo info;
    // The dependency comes from conf/PKG_DEPS in the archive, so the query has to read more than
    // INFO.
    ASSERT_TRUE(query(TestPackage("app").Conf("PKG_DEPS", "[base]\npkg_min_ver=2.0\n").Pack(), info));
    ASSERT_EQ(info.install_dep_packages.size(), 1U);
    EXPECT_EQ(info.install_dep_packages[0].name, "base");

    // A package that nobody signed and that has no privilege file can still be queried.
    EXPECT_TRUE(query(TestPackage("plain").Without("conf/privilege").Pack(Signer::kNobody), info));
    EXPECT_EQ(info.package, "plain");

    const std::string tampered = TestPackage("app").Pack();
    Tamper(tampered);
    WriteFile("/tmp/other/PKG_DEPS", "[base]\n");
    const std::string linked =
        TestPackage("app").BeforePacking("ln -s /tmp/other/PKG_DEPS conf/PKG_DEPS").Pack();
    for (const std::string& archive : Strings{"", "/absent", tampered, TestPackage("").Pack()}) {
        EXPECT_FALSE(query(archive, info)) << archive;
    }
    // The archive tool refuses the link, and nothing is read through it.
    info = PackageInfo();
    // The return value is left unchecked on purpose: what counts is that base does not turn up as
    // a dependency.
    query(linked, info);
    EXPECT_TRUE(info.install_dep_packages.empty());
    // The filter leaves out only the pkginstall folder itself. Anything left inside it would be
    // printed and fail the check.
    EXPECT_EQ(Shell("find /volume1/@tmp -mindepth 1 ! -path /volume1/@tmp/pkginstall"), "");
}

} // namespace
} // namespace test
