#include "support/lifecycle.h"
#include "support/power_cut.h"
#include "support/processes.h"
#include "support/store.h"
#include "support/units.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

// Power cuts during and after an install, an upgrade and an automatic upgrade.
namespace test {
namespace {

void InstallRunning()
{
    Install(TracedPackage("demo", "1"));
    WriteUserData();
}

// What makes the state before the operation and gives its command. The automatic upgrade takes the new
// version from the store.
std::function<std::string()> PreparationOf(const std::string& operation, std::optional<Store>& store)
{
    if (operation == "install") {
        return [] { return "/usr/quor/bin/quorpkg install " + TracedPackage("demo", "1").Pack(); };
    }
    if (operation == "upgrade") {
        return [] {
            InstallRunning();
            return "/usr/quor/bin/quorpkg install " + TracedPackage("demo", "2").Pack();
        };
    }
    store.emplace().Offer(TracedPackage("demo", "2"));
    WriteFile("/etc/quorinfo.conf", ReadText("/etc/quorinfo.conf") + "enable_pkg_autoupdate_all=\"yes\"\n" +
                                        "pkg_autoupdate_all=\"yes\"\n");
    return [] {
        InstallRunning();
        return std::string("/usr/quor/bin/quorpkg chkupgradepkg");
    };
}

// The cuts of one operation are shared out among this many cases, each in a sandbox of its own.
constexpr int kShares = 12;

class PowerCut : public testing::TestWithParam<std::tuple<std::string, int>> {};

// The state after a cut is the old one, the new one, or one listed broken; in each a repeat of the operation
// leaves the new version whole and running, and no user data is lost. A reported success stays.
TEST_P(PowerCut, LeavesTheOldVersionOrTheNewOneOrOneMarkedForRepair)
{
    const auto& [name, share] = GetParam();
    std::optional<Store> store;
    const auto prepare = PreparationOf(name, store);
    const auto reset = [&] {
        if (Exists(kRegistry)) {
            TryUninstall("demo");
        }
        return prepare();
    };
    // A fresh install has no data of the package's to keep.
    const bool keepsData = name != "install";

    // The first run also makes the package's user and the caches, which the runs after a reset find made, so
    // the calls of the second are those of the cuts.
    {
        SCOPED_TRACE("cut after the first success");
        const std::string first = reset();
        const DiskState before = DiskNow();
        const Traces run = Traced(first);
        ASSERT_TRUE(run.succeeded) << run.output;
        const DiskState after = DiskNow();
        ASSERT_NE(after, before);
        EXPECT_EQ(LostElsewhere(LoseUnflushed(run.calls)), Strings{});
        EXPECT_EQ(DiskNow(), after);
    }
    std::string command = reset();
    const DiskState old = DiskNow();
    const Traces uncut = Traced(command);
    ASSERT_TRUE(uncut.succeeded) << uncut.output;
    const DiskState whole = DiskNow();
    // A fresh install by the command leaves the package stopped, an upgrade running as it ran.
    const bool runs = IsPackageActive("demo");
    EXPECT_EQ(runs, name != "install") << uncut.output;
    {
        SCOPED_TRACE("cut after the success");
        EXPECT_EQ(LostElsewhere(LoseUnflushed(uncut.calls)), Strings{});
        EXPECT_EQ(DiskNow(), whole);
    }
    const Strings cuts = CutsOf(uncut.calls);
    ASSERT_FALSE(cuts.empty());
    for (std::size_t at = share; at < cuts.size(); at += kShares) {
        SCOPED_TRACE("cut before " + cuts[at]);
        command = reset();
        const Traces run = Traced(command, cuts[at]);
        EXPECT_TRUE(run.cut) << "a tool reached the call first: " << run.output;
        const Strings emptied = LoseUnflushed(run.calls);
        EXPECT_EQ(LostElsewhere(emptied), Strings{});
        const DiskState cut = DiskNow();
        ExpectOldNewOrListedBroken(emptied, cut, old, whole);
        EXPECT_TRUE(!keepsData || IsUserDataIntact());

        const Outcome repeat = TryShell(command + " 2>&1");
        EXPECT_EQ(DiskNow(), whole) << "after the repeat: " << repeat.output;
        EXPECT_EQ(IsPackageActive("demo"), runs) << repeat.output;
        EXPECT_TRUE(!keepsData || IsUserDataIntact());
    }
}

INSTANTIATE_TEST_SUITE_P(EachOperation, PowerCut,
                         testing::Combine(testing::Values("install", "upgrade", "chkupgradepkg"),
                                          testing::Range(0, kShares)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param));
                         });

} // namespace
} // namespace test
