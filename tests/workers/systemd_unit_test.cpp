/*
 * Drives the "systemd-unit" and "systemd-user-unit" workers and checks which unit files they put
 * into, and take out of, the system's and the package user's unit folders. A test builds a
 * package, mostly from WithUnits(), acquires at a point of the package's life, compares the folder
 * with what it expects, then releases and compares again. Folders are compared as whole listings,
 * so a leftover file fails a test just as a missing one does. Several tests first plant files or
 * links, or delete the holder records, to set up the state that the worker has to cope with.
 */
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using QUORPackageTool::Resource::RestoreSystemdUnit;

const std::string kSystemUnits = "/usr/local/lib/systemd/system";
// This path lies in the home folder of the package "demo", so only tests whose package has that
// name can use it.
const std::string kUserUnits = "/volume1/@apphome/demo/.config/systemd/user";

// The name's prefix decides which worker takes a file: pkg- goes to the system folder, pkguser- to
// the user's. The contents differ, so reading a deployed unit shows which source it came from.
TestPackage WithUnits()
{
    return TestPackage("demo")
        .Conf("systemd/pkg-demo.service", "system")
        .Conf("systemd/pkguser-demo.service", "user");
}

TEST(SystemdUnit, InstallsAndRemovesTheUnitsOfAPackage)
{
    ResourceDriver units(WithUnits(), "systemd-unit");
    ASSERT_TRUE(units.Acquire(TIMING_POSTINST));
    // WithUnits() gives only pkg-demo.service of these three; the slice and the pkgctl unit come
    // on top of it. pkguser-demo.service must not show up here.
    EXPECT_EQ(List(kSystemUnits), (Strings{"demo.slice", "pkg-demo.service", "pkgctl-demo.service"}));
    // A second acquire with no release between is refused, yet it must not spoil what the first
    // one recorded: the release below still has to remove all three units.
    EXPECT_FALSE(units.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(units.Release(TIMING_PREUNINST));
    EXPECT_EQ(List(kSystemUnits), Strings{});
}

// The stale units are an older library's, which recorded no holders: the package's record shows the worker.
TEST(SystemdUnit, RestoresOverExistingUnitsUnlessTheRequestIsDamaged)
{
    // The package is placed without a driver, because RestoreSystemdUnit gets only a name and has
    // to find the package's conf folder from that.
    const std::string dir = WithUnits().Place();
    WriteFile(dir + "/conf/resource.own", R"({"systemd-unit": {}})", 0600);
    WriteFile(kSystemUnits + "/pkg-demo.service", "stale");
    WriteFile(kSystemUnits + "/pkgctl-demo.service", "stale");
    EXPECT_TRUE(RestoreSystemdUnit("demo"));
    EXPECT_EQ(ReadText(kSystemUnits + "/pkg-demo.service"), "system");
    // The text of this unit is not the package's, so the test only pins that the stale text is
    // gone.
    EXPECT_NE(ReadText(kSystemUnits + "/pkgctl-demo.service"), "stale");

    // "{}" is valid and asks for nothing, which counts as success. "{" does not parse and an empty
    // package name fits no package, so both fail.
    WriteFile(dir + "/conf/resource", "{}");
    EXPECT_TRUE(RestoreSystemdUnit("demo"));
    WriteFile(dir + "/conf/resource", "{");
    EXPECT_FALSE(RestoreSystemdUnit("demo"));
    EXPECT_FALSE(RestoreSystemdUnit(""));
}

// A unit under a name that the package's units take, which the package does not hold, is the system's: the
// install is refused, and neither it nor the removal replaces or removes that unit.
TEST(SystemdUnit, LeavesAUnitUnderItsNamesThatIsNotThePackagesAlone)
{
    // Each name is occupied alone, so a check that covers only some of them fails. With
    // pkg-demo.service taken, the listing must hold that one file: the slice and the pkgctl unit,
    // whose names were free, may not stay behind.
    for (const std::string unit : {"pkgctl-demo.service", "demo.slice", "pkg-demo.service"}) {
        SCOPED_TRACE(unit);
        const std::string path = kSystemUnits + "/" + unit;
        WriteFile(path, "the system's");
        ResourceDriver units(WithUnits(), "systemd-unit");

        EXPECT_FALSE(units.Acquire(TIMING_POSTINST));
        EXPECT_EQ(ReadText(path), "the system's");
        EXPECT_TRUE(units.Release(TIMING_PREUNINST));
        EXPECT_EQ(List(kSystemUnits), Strings{unit});
        EXPECT_EQ(ReadText(path), "the system's");
        Shell("rm -f " + path);
    }
}

// "a-b" and "a_b" would share one slice: the package that comes second is refused, and the slice stays the
// first one's until its removal.
TEST(SystemdUnit, APackageWhoseSliceAnotherHoldsIsRefused)
{
    // The slice's name turns "-" into "_", so "a-b" gets a_b.slice, which is also the slice of
    // "a_b". The pkgctl unit keeps the hyphens, as in pkgctl-a-b.service.
    ResourceDriver first(TestPackage("a-b"), "systemd-unit");
    ASSERT_TRUE(first.Acquire(TIMING_POSTINST));
    const std::string slice = ReadText(kSystemUnits + "/a_b.slice");
    ResourceDriver second(TestPackage("a_b"), "systemd-unit");

    EXPECT_FALSE(second.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(second.Release(TIMING_PREUNINST));
    EXPECT_EQ(List(kSystemUnits), (Strings{"a_b.slice", "pkgctl-a-b.service"}));
    EXPECT_EQ(ReadText(kSystemUnits + "/a_b.slice"), slice);
    Shell("rm -rf " + second.Dir());
    EXPECT_TRUE(first.Release(TIMING_PREUNINST));
    EXPECT_EQ(List(kSystemUnits), Strings{});
}

// What an older library installed, recording no holder, is the package's where its record shows the worker:
// an upgrade replaces it and the removal takes it.
TEST(SystemdUnit, UnitsThatAnOlderLibraryInstalledStayTheirPackages)
{
    ResourceDriver units(WithUnits(), "systemd-unit");
    ASSERT_TRUE(units.Acquire(TIMING_POSTINST));
    // Units on disk with no holder recorded are what the older library left. The quotes are needed
    // because the shell would read < and > as redirections.
    Shell("rm -f '/usr/quor/etc/packages/<shared_names>' '/usr/quor/etc/packages/<name_holders>'");

    ASSERT_TRUE(units.Release(TIMING_PREUNINST, QUORPackageTool::kTypeUpgrade));
    EXPECT_EQ(List(kSystemUnits), Strings{});
    ASSERT_TRUE(units.Acquire(TIMING_POSTINST, QUORPackageTool::kTypeUpgrade));
    EXPECT_EQ(List(kSystemUnits), (Strings{"demo.slice", "pkg-demo.service", "pkgctl-demo.service"}));
    // The upgrade's acquire may have recorded holders anew, so the files go once more before the
    // final release.
    Shell("rm -f '/usr/quor/etc/packages/<shared_names>' '/usr/quor/etc/packages/<name_holders>'");
    EXPECT_TRUE(units.Release(TIMING_PREUNINST));
    EXPECT_EQ(List(kSystemUnits), Strings{});
}

TEST(SystemdUserUnit, DeploysOnlyThePackagesOwnUserUnits)
{
    // The extra file makes pkguser-folder a folder whose name has the right prefix. Together with
    // the three links below it covers what must be sorted out: of these four, only the link that
    // ends at a file inside the package is deployed.
    ResourceDriver units(WithUnits().Conf("systemd/pkguser-folder/x", ""), "systemd-user-unit");
    MakeLink("../../target/README", units.Dir() + "/conf/systemd/pkguser-linked");
    MakeLink("/etc/shadow", units.Dir() + "/conf/systemd/pkguser-stolen");
    MakeLink("missing", units.Dir() + "/conf/systemd/pkguser-dangling");

    ASSERT_TRUE(units.Acquire(TIMING_POSTINST));
    EXPECT_EQ(List(kUserUnits), (Strings{"pkguser-demo.service", "pkguser-linked"}));
    EXPECT_EQ(ReadText(kUserUnits + "/pkguser-demo.service"), "user");
    EXPECT_EQ(ModeOf(kUserUnits + "/pkguser-linked"), 0600U);
    // sort -u folds equal owners into one line, so a single "demo:demo" shows that each folder and
    // file from .config down belongs to the package's user.
    EXPECT_EQ(Shell("find /volume1/@apphome/demo/.config -printf '%u:%g\\n' | sort -u"), "demo:demo");

    EXPECT_TRUE(units.Release(TIMING_POSTUNINST));
    EXPECT_FALSE(Exists(kUserUnits));
}

TEST(SystemdUserUnit, FollowsNoLinkBelowTheHomeFolder)
{
    ResourceDriver units(WithUnits(), "systemd-user-unit");
    // The links' target exists and holds a file, so a worker that followed a link would either add
    // units beside "keep" or remove it.
    WriteFile("/srv/.config/systemd/user/keep", "");
    for (const std::string link : {"/.config", "/.config/systemd", "/.config/systemd/user"}) {
        SCOPED_TRACE(link);
        // This removes the link of the turn before, not what it leads to, so each turn has a link
        // at one depth only.
        Shell("rm -rf /volume1/@apphome/demo/.config");
        MakeLink("/srv" + link, "/volume1/@apphome/demo" + link);
        EXPECT_FALSE(units.Acquire(TIMING_POSTINST));
        EXPECT_TRUE(units.Release(TIMING_POSTUNINST));
        EXPECT_EQ(List("/srv/.config/systemd/user"), Strings{"keep"});
    }
}

TEST(SystemdUserUnit, NeedsAPackageUserButNoUnits)
{
    // Without conf/privilege the package has no user to own the units. Acquiring, enabling and
    // disabling fail, but the release after uninstall succeeds, so a removal is not held up.
    ResourceDriver asRoot(WithUnits().Without("conf/privilege"), "systemd-user-unit");
    EXPECT_FALSE(asRoot.Acquire(TIMING_POSTINST));
    EXPECT_FALSE(asRoot.Acquire(TIMING_ENABLE));
    EXPECT_FALSE(asRoot.Release(TIMING_DISABLE));
    EXPECT_TRUE(asRoot.Release(TIMING_POSTUNINST));

    ResourceDriver bare(TestPackage("bare"), "systemd-user-unit");
    EXPECT_TRUE(bare.Acquire(TIMING_POSTINST));
    EXPECT_EQ(List("/volume1/@apphome/bare"), Strings{});
}

} // namespace
} // namespace test
