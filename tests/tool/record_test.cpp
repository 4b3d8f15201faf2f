/*
 * Tests how a JSON entry from a server becomes a PackageInfo, and the string helpers for lists,
 * hashes and versions. Conversion either fills the record or returns false when a member has the
 * wrong type. The helpers that write to an output argument leave it unchanged on failure, and the
 * tests show this by checking the value after failed calls.
 */
#include "quorpkg/package_info.h"
#include "quorpkg/string_tools.h"
#include "support/constraints.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstring>

namespace test {
namespace {

using namespace QUORPackageTool;

TEST(ServerEntry, BecomesARecord)
{
    PackageInfo info;
    ASSERT_TRUE(PMSMapJsonToPackageInfo(J(R"({
        "package": "demo", "version": 7, "dname": "Demo", "desc": "Text", "link": "http://a/b", "md5": "sum",
        "size": 5000000000, "type": 4294967299, "beta": 1, "silent_upgrade": true, "depsers": "pgsql",
        "conf_deppkgs": {"A": {">=": "2"}}, "deppkgs": "Ignored", "conflictpkgs": "B:C",
        "breakpkgs": ["Ignored"], "replacepkgs": "D", "replaceforcepkgs": "E<2"})"),
                                        info));
    EXPECT_EQ((Strings{info.package, info.version, info.displayname, info.description, info.link, info.md5}),
              (Strings{"demo", "7", "Demo", "Text", "http://a/b", "sum"}));
    // Needs more than 32 bits, so the size must not pass through an int on the way.
    EXPECT_EQ(info.size, 5000000000);
    // The entry gives 4294967299, which is 2^32 + 3, and only the low 32 bits remain.
    EXPECT_EQ(info.type, 3);
    EXPECT_TRUE(info.beta && info.silent_upgrade && !info.silent_install && info.extra->ctl_install);
    EXPECT_EQ(info.extra->install_dep_service_set, std::set<std::string>{"pgsql-adapter.service"});
    // conf_deppkgs wins over deppkgs, "B:C" splits into two packages, and breakpkgs given as an
    // array yields no constraint.
    EXPECT_EQ((Strings{Describe(info.install_dep_packages), Describe(info.install_conflict_packages),
                       Describe(PMSGetBreakPkgs(info)), Describe(PMSGetReplacePkgs(info)),
                       Describe(PMSGetReplaceForcePkgs(info))}),
              (Strings{"(A >= 2)", "(B)(C)", "", "(D)", "(E < 2)"}));

    info = {};
    ASSERT_TRUE(PMSMapJsonToPackageInfo(J(R"({"ctl_install": "no", "deppkgs": ""})"), info));
    EXPECT_TRUE(info.install_dep_packages.empty());
    // The text "no" turns the flag off. The first entry had no such member and got true.
    EXPECT_FALSE(info.extra->ctl_install);
}

TEST(ServerEntry, IsRefusedWhenAMemberCannotBeConverted)
{
    // Covers values that are not objects and members of the wrong type. A number written as text
    // is refused, and so is a negative size.
    for (const char* entry : {"[]", R"("demo")", R"({"package": {}})", R"({"beta": "yes"})",
                              R"({"size": "12"})", R"({"size": -1})", R"({"ctl_install": []})"}) {
        PackageInfo info;
        EXPECT_FALSE(PMSMapJsonToPackageInfo(J(entry), info)) << entry;
    }
}

TEST(StringTools, SplitJoinAndHash)
{
    // Each character of the second argument separates, empty pieces are dropped, and reading stops
    // at the null character, so c is lost although the length includes it.
    EXPECT_EQ(PMSExplodeString(std::string("  a ,b\0c", 8), " ,"), (Strings{"a", "b"}));
    // Unlike splitting, joining keeps an empty element, which gives the leading comma.
    EXPECT_EQ(joinStringArray({"", "b", "c"}, ","), ",b,c");

    std::string joined;
    EXPECT_TRUE(joinJsonArray(J(R"(["a", 1])"), ", ", joined));
    EXPECT_FALSE(joinJsonArray(J(R"(["a", {}])"), ", ", joined));
    EXPECT_FALSE(joinJsonArray(J("{}"), ", ", joined));
    // Still the text of the first call, since the two failing ones did not touch it. The number 1
    // was turned into text.
    EXPECT_EQ(joined, "a, 1");

    // Starts from 5381 and computes hash * 33 + byte: 177670, 5863208, then 193485963. The longer
    // text below passes 32 bits and wraps.
    EXPECT_EQ(djb2("abc"), 193485963);
    EXPECT_EQ(djb2("a long text \xFF"), 1934991578U);
}

TEST(StringTools, PadAVersionToTheLengthOfAnother)
{
    std::string version;
    // The result takes its number of dotted parts from the second version: 1.2 becomes 1.2.0.0.
    // The first build number stays as written, and the part after it is dropped.
    EXPECT_TRUE(NormalizeVersion("1.2-0045-7", "1.2.3.4-1.0", version));
    EXPECT_EQ(version, "1.2.0.0-0045");
    // A version longer than its model is not shortened.
    EXPECT_TRUE(NormalizeVersion("1.2.3", "1.0", version));
    EXPECT_FALSE(NormalizeVersion("", "1.0", version));
    EXPECT_EQ(version, "1.2.3");

    // Must come from malloc, because the call may reallocate it, and the caller frees it. The text
    // is appended after "v", and "v1.0.0" needs 7 bytes with its terminator, more than the 2
    // available.
    char* buffer = strdup("v");
    int size = 2;
    EXPECT_TRUE(NormalizeVersion("1", "1.0.0", &buffer, &size));
    EXPECT_STREQ(buffer, "v1.0.0");
    EXPECT_GE(size, 7);
    free(buffer);
}

} // namespace
} // namespace test
