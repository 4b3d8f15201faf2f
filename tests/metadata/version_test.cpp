/*
 * Pins down how package versions compare, when a version satisfies a constraint, whether a package
 * fits the OS, and which packages the limit file refuses. The tests are mostly tables of inputs
 * and expected results. Those on the OS and the limits first write the system file that the
 * checked functions read, so what they expect holds only for that content.
 */
#include "quorpkg/dependency.h"
#include "support/constraints.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace test {
namespace {

using namespace QUORPackageTool;

constexpr const char* kLimitFile = "/etc.defaults/quorpackageslimit.conf";

// The operators that hold between two versions.
std::string Relations(const char* left, const char* right, PKG_COMPARE_FLAG flag)
{
    const std::pair<PKG_VERSION_COMPOP, const char*> operators[] = {{PKG_VERSION_LT, "< "},
                                                                    {PKG_VERSION_LE, "<= "},
                                                                    {PKG_VERSION_EQ, "= "},
                                                                    {PKG_VERSION_GE, ">= "},
                                                                    {PKG_VERSION_GT, "> "}};
    std::string holding;
    for (const auto& [op, text] : operators) {
        holding += PackageBasicInfo("A", left).compare({"A", right}, op, flag) ? text : "";
    }
    return holding;
}

TEST(Version, ComparesDottedPartsAndBuildsAsTheModeSays)
{
    // The three texts that a consistent comparison can give, in the order in which Relations tries
    // the operators.
    const char* const lower = "< <= ";
    const char* const equal = "<= = >= ";
    const char* const higher = ">= > ";
    // Unlike the default mode, this one also counts a build that the right side lacks, so 1.2-45
    // is higher than 1.2.
    const auto both = static_cast<PKG_COMPARE_FLAG>(3);
    const struct {
        const char* left;
        const char* right;
        PKG_COMPARE_FLAG flag;
        const char* expected;
    } cases[] = {
        {"1.10", "1.9", PKG_COMPARE_DEFAULT, higher},
        {"01.2", "1.2", PKG_COMPARE_DEFAULT, equal},
        {"1.2.0", "1.2", PKG_COMPARE_DEFAULT, higher},
        {"1.2-0045", "1.2-50", PKG_COMPARE_DEFAULT, lower},
        {"1.3-1", "1.2-50", PKG_COMPARE_DEFAULT, higher},
        {"1.2-5-7", "1.2-5-9", PKG_COMPARE_DEFAULT, equal},
        // Builds count only when the right side has one.
        {"1.2-45", "1.2", PKG_COMPARE_DEFAULT, equal},
        {"1.2", "1.2-45", PKG_COMPARE_DEFAULT, lower},
        {"1.2-45", "1.2", both, higher},
        // A number alone is a build.
        {"9.0-5", "7", PKG_COMPARE_DEFAULT, lower},
        {"7", "9.0", PKG_COMPARE_DEFAULT, equal},
        {"", "1.0-1", PKG_COMPARE_DEFAULT, equal},
        {"1.0-1", "", PKG_COMPARE_BUILD, equal},
        {"1.2-45", "1.2-99", PKG_COMPARE_DOTTED, equal},
        {"3.0-5", "1.0-7", PKG_COMPARE_BUILD, lower},
        {"1.x..2", "1.0.0.2", PKG_COMPARE_DEFAULT, equal},
        {"1.4294967297", "1.2", PKG_COMPARE_DEFAULT, higher},
        {"1.0-99999999999999999999", "1.0-2147483647", PKG_COMPARE_DEFAULT, equal},
    };
    for (const auto& [left, right, flag, expected] : cases) {
        EXPECT_EQ(Relations(left, right, flag), expected) << left << " with " << right << " in mode " << flag;
    }
}

TEST(Version, SatisfiesOnlyConstraintsOnItsOwnNameAndWithinARange)
{
    // Both ends belong to the range. 2.0.1 has a part more than 2.0 and is therefore outside.
    const PackageBasicInfo range = Constraints("A[1.0,2.0]").at(0);
    for (const auto& [version, within] :
         {std::pair{"0.9", false}, {"1.0", true}, {"1.5", true}, {"2.0", true}, {"2.0.1", false}}) {
        EXPECT_EQ(PackageBasicInfo("A", version).Satisfies(range), within) << version;
    }
    EXPECT_TRUE(PackageBasicInfo("A", "1.0").Satisfies(Constraints("A").at(0)));
    // The trailing space is kept as part of the name, which then is not "A".
    EXPECT_FALSE(PackageBasicInfo("A", "1.0").Satisfies(Constraints("A ").at(0)));
}

TEST(OsVersion, IsComparedWithThePackagesWindowDownToTheSmallFix)
{
    // The system is 7.1-600 with small fix 2.
    WriteFile("/etc.defaults/VERSION", "major=7\nminor=1\nbuildnumber=600\nsmallfixnumber=2\n");
    // A bound left at its default sets no limit, and a bound equal to the system fits. Earlier
    // parts decide first: 7.0-900 with fix 9 is still below 7.1-600, and the fix matters only when
    // all else is equal, so a minimum fix of 3 is too new for this system. With both bounds
    // violated, the minimum is reported.
    const struct {
        OSVersionTriple minimum;
        int minimumFix;
        OSVersionTriple maximum;
        int maximumFix;
        int expected;
    } cases[] = {
        {{}, 0, {}, 0, PKG_OS_FITS},
        {{7, 1, 600}, 2, {7, 1, 600}, 2, PKG_OS_FITS},
        {{7, 0, 900}, 9, {7, 2, 1}, 0, PKG_OS_FITS},
        {{7, 1, 600}, 3, {}, 0, PKG_OS_TOO_OLD},
        {{8, 0, 1}, 0, {6, 0, 1}, 0, PKG_OS_TOO_OLD},
        {{6, 0, 1}, 0, {7, 1, 600}, 0, PKG_OS_TOO_NEW},
        {{6, 2, 500}, 0, {}, 0, PKG_OS_OTHER_MAJOR},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        PackageInfo info;
        info.extra->os_min_ver = row.minimum;
        info.extra->os_min_ver_nano = row.minimumFix;
        info.extra->os_max_ver = row.maximum;
        info.extra->os_max_ver_nano = row.maximumFix;
        EXPECT_EQ(PMSComparePackageAndOSVersion(info), row.expected);
        // Another major version is told apart in the comparison but does not make the package
        // invalid.
        EXPECT_EQ(PMSCheckPackageVersionVaild(info),
                  row.expected == PKG_OS_FITS || row.expected == PKG_OS_OTHER_MAJOR);
    }
}

TEST(OsName, DefaultsToQvxAndMayStandAnywhereInAPackagesList)
{
    // With no name in the file the default applies.
    WriteFile("/etc.defaults/quorinfo.conf", "");
    EXPECT_EQ(PMSGetOSName(), "QVX");
    // An empty list admits every system. The name is sought as a piece of text, so "RegQVX"
    // contains it, and case matters, so "qvx" does not.
    for (const auto& [list, available] : {std::pair{"", true}, {"Other RegQVX", true}, {"qvx", false}}) {
        PackageInfo info;
        info.extra->os_name = list;
        EXPECT_EQ(PMSCheckPackageAvailableInOS(info), available) << list;
    }
}

TEST(VersionLimit, RefusesListedPackagesAndBuilds)
{
    // Of an entry only the first 511 characters count.
    std::string longEntry = "[1,222]";
    // The first range has 7 characters and each of the 84 pieces has 6, together 511. The range
    // [500,600] appended below therefore lies past the end, and build 550 is let through.
    for (int piece = 0; piece < 84; ++piece) {
        longEntry += ":[1,2]";
    }
    WriteFile(kLimitFile, "S=system\nN=non\nU=unknown\nCase=System\nMin=7.0-100\nBoth=\"100:[300,400]\"\n"
                          "Long=\"" +
                              longEntry + ":[500,600]\"\n");
    // Only the build is held against a limit: with 7.0-100, version 9.0-99 is refused and 6.0-100
    // passes. In "100:[300,400]" the number is a minimum and the brackets bar the builds 300 to
    // 400, both ends included. The detail is the minimum, given even when nothing is refused;
    // ranges and keywords give none. Keywords are matched by case, so "System" is read as a
    // minimum that refuses nothing.
    const struct {
        const char* name;
        const char* version;
        int result;
        const char* detail;
    } cases[] = {
        {"Unlisted", "1.0-1", PKG_LIMIT_NONE, ""},
        {"S", "1.0-1", PKG_LIMIT_SYSTEM, ""},
        {"N", "1.0-1", PKG_LIMIT_NON, ""},
        {"U", "1.0-1", PKG_LIMIT_UNKNOWN, ""},
        {"Case", "1.0-1", PKG_LIMIT_NONE, "System"},
        {"Min", "9.0-99", PKG_LIMIT_VERSION, "7.0-100"},
        {"Min", "6.0-100", PKG_LIMIT_NONE, "7.0-100"},
        {"Both", "1.0-50", PKG_LIMIT_VERSION, "100"},
        {"Both", "1.0-200", PKG_LIMIT_NONE, "100"},
        {"Both", "1.0-400", PKG_LIMIT_VERSION, "100"},
        {"Both", "1.0-401", PKG_LIMIT_NONE, "100"},
        {"Long", "1.0-200", PKG_LIMIT_VERSION, ""},
        {"Long", "1.0-550", PKG_LIMIT_NONE, ""},
    };
    for (const auto& [name, version, result, expectedDetail] : cases) {
        // Fresh for each row, so that no detail of the row before can pass for this one's.
        std::string detail;
        EXPECT_EQ(PMSThirdPartyCheckLimit(name, version, detail), result) << name << " " << version;
        EXPECT_EQ(detail, expectedDetail) << name << " " << version;
    }
}

TEST(VersionLimit, RefusesWhatItCannotCheck)
{
    EXPECT_EQ(PMSThirdPartyCheckLimit(nullptr, "1.0"), PKG_LIMIT_ERROR);
    EXPECT_EQ(PMSThirdPartyCheckLimit("A", nullptr), PKG_LIMIT_ERROR);
    // Asserted, because the next check means something only if the file is really gone.
    ASSERT_EQ(unlink(kLimitFile), 0);
    // Without the file the answer is an error, not the absence of a limit.
    EXPECT_EQ(PMSThirdPartyCheckLimit("A", "1.0"), PKG_LIMIT_ERROR);
}

} // namespace
} // namespace test
