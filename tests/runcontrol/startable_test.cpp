/*
 * Places packages with one defect each and checks whether the manager lets them start, and which
 * result code it leaves. The limits file under /etc.defaults and the package folders under
 * /var/packages are the input, so both must be written before the check. The second test follows
 * one package through a minimum version and then a missing limits file.
 */
#include "quorpkg/package_info.h"
#include "quorpkg/package_manager.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

const std::string kLimits = "/etc.defaults/quorpackageslimit.conf";

bool IsStartable(PackageManager& manager, const std::string& name)
{
    PackageInfo info;
    EXPECT_TRUE(PackageManager::getInstallPackageInfo(name, info, nullptr, InfoMask::kAll));
    return manager.CheckPackageStartable(info, kTypeNone);
}

TEST(Startable, NamesTheFirstObstacle)
{
    // A limit need not be a version: each of these three words refuses the package with a code of
    // its own, 265, 264 and 321.
    WriteFile(kLimits, "system=\"system\"\nnon=\"non\"\nunknown=\"unknown\"\n");
    for (const char* name : {"fine", "system", "non", "unknown", "no-volume", "broken", "installing"}) {
        TestPackage(name).Place();
    }
    TestPackage("foreign").Info("arch", "armv8").Place();
    TestPackage("too-old").Info("os_max_ver", "7.0-41000").Place();
    TestPackage("too-new").Info("os_min_ver", "7.9-90000").Place();
    TestPackage("on-root").Info("install_type", "system").Place();
    // The obstacle to "broken" lies in another package's info, not in its own.
    TestPackage("breaker").Info("install_break_packages", "broken<2.0").Place();
    // Both lose their target, but only no-volume is refused for it: on-root has the install type
    // "system". The empty file marks an installation in progress.
    Shell("cd /var/packages && rm no-volume/target on-root/target && touch installing/installing");

    // Set before each check, so that a refusal that reports no code of its own, as for "foreign",
    // shows by leaving it in place.
    constexpr auto kUnchanged = kErrUnitNotActive;
    const std::tuple<const char*, bool, int> cases[] = {
        {"fine", true, kUnchanged},    {"on-root", true, kUnchanged},     {"system", false, 265},
        {"non", false, 264},           {"unknown", false, 321},           {"foreign", false, kUnchanged},
        {"too-old", false, 302},       {"too-new", false, 303},           {"no-volume", false, 297},
        {"broken", false, kUnchanged}, {"installing", false, kUnchanged},
    };
    for (const auto& [name, startable, result] : cases) {
        SCOPED_TRACE(name);
        PackageManager manager;
        manager.setResult(kUnchanged);
        EXPECT_EQ(IsStartable(manager, name), startable);
        EXPECT_EQ(manager.getResult(), result);
    }
}

TEST(Startable, TellsWhichVersionTheSystemNeeds)
{
    TestPackage("demo", "1.0-0001").Place();
    PackageManager manager;

    WriteFile(kLimits, "demo=\"2.0-0005\"\n");
    EXPECT_FALSE(IsStartable(manager, "demo"));
    EXPECT_EQ(manager.getResult(), 259);
    EXPECT_EQ(manager.getMapParam("insVersion"), "2.0-0005");
    EXPECT_EQ(manager.getMapParam("curVersion"), "1.0-0001");

    // Without the file the package is refused too, with another code, rather than started
    // unchecked.
    Shell("rm " + kLimits);
    EXPECT_FALSE(IsStartable(manager, "demo"));
    EXPECT_EQ(manager.getResult(), 266);
}

} // namespace
} // namespace test
