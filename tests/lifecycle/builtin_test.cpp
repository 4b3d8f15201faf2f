/*
 * Builds a small system on disk for each case and checks whether ShouldInstallPackage picks a
 * bundled package. The answer depends on the version record left by a replaced system, on the
 * feature file and on the package's own folder, so each round sets up all three before asking. A
 * second test turns on the regional edition between two calls.
 */
#include "quorpkg/builtin.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace PackageBuiltin;

TEST(BuiltinPackages, AreChosenByFeaturesAndByTheReplacedSystem)
{
    WriteScript("/tmp/python", "test -e \"$1\"");
    Shell("ln -sf /tmp/python /usr/bin/python");
    WriteFile("/usr/quor/quorstandby/sbin/check_volmirror.py", "");
    const struct {
        std::string number;
        const char* oldSystem; // null when there was none
        const char* features;
        bool present;
        bool install;
    } cases[] = {
        {"11", nullptr, "", false, true},
        {"99", "", "", false, false},
        {"01", nullptr, "support_mib=yes", false, true},
        {"01", nullptr, "support_mib=\"yes \"", false, false},
        {"13", nullptr, "support_k9fs=yes", false, true},
        {"13", nullptr, "", false, false},
        {"07", "majorversion=6", "", false, true},
        {"07", "", "", false, true},
        {"07", "majorversion=7", "", false, false},
        {"07", "majorversion=6", "", true, false},
        {"07", nullptr, "", false, false},
        {"10", "", "", true, true},
        {"10", "", "", false, false},
        {"10", nullptr, "", true, false},
        {"26", "buildnumber=15031", "", false, true},
        {"26", "buildnumber=15030", "", false, false},
        {"26", "buildnumber=15031", "", true, false},
        {"36", nullptr, "cardsync=yes", true, true},
        {"36", nullptr, "", false, false},
        {"36", "buildnumber=14601", "bundledpkg36=yes", false, true},
        {"36", "buildnumber=14600", "bundledpkg36=yes", false, false},
        {"36", "buildnumber=14601", "bundledpkg36=yes", true, false},
    };
    // Neighbouring rows pin the limits: for 26, build 15031 installs and 15030 does not; for 36
    // with its feature set, 14601 does and 14600 does not.
    for (const auto& [number, oldSystem, features, present, install] : cases) {
        const std::string name = "BundledPkg" + number;
        Shell("rm -rf /.old_patch_info /var/packages/*");
        // An empty string still writes the file, so "replaced, version unknown" stays distinct
        // from null, which leaves no file after the cleanup above.
        if (oldSystem) {
            WriteFile("/.old_patch_info/VERSION", oldSystem);
        }
        if (present) {
            MakeFolder("/var/packages/" + name);
        }
        WriteFile("/etc.defaults/quorinfo.conf", features);
        BuiltinConfig config;
        EXPECT_EQ(ShouldInstallPackage(name, config), install)
            << name << ", " << (oldSystem ? oldSystem : "fresh") << ", " << features << ", " << present;
    }
}

TEST(BuiltinPackages, SomeComeOnlyWithTheRegionalEdition)
{
    BuiltinConfig config;
    EXPECT_FALSE(ShouldInstallPackage("BundledPkg02", config));
    Shell("echo regional_edition=yes >>/etc.defaults/VERSION");
    // The same config object serves both calls, so the appended line has to be noticed without
    // building a new one.
    EXPECT_TRUE(ShouldInstallPackage("BundledPkg02", config));
}

} // namespace
} // namespace test
