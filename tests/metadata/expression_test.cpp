#include "quorpkg/dependency.h"
#include "support/constraints.h"
#include "support/files.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

TEST(Expression, HasAConstraintOnlyInTheExactForms)
{
    const std::pair<const char*, const char*> cases[] = {
        {"A>=2.0-0120", "(A >= 2.0-0120)"},
        {"A<=1:B<1:C>1:D=1_a", "(A <= 1)(B < 1)(C > 1)(D = 1_a)"},
        {"A[1.0,2.0]", "(A 1.0..2.0)"},
        {"A >=1", "(A  >= 1)"},
        {"A::", "(A)()()"},
        {"A>= 1:A==1:A=>1:A>:>1:A>1<2", "(A>= 1)(A==1)(A=>1)(A>)(>1)(A>1<2)"},
        {"A[1]:A[,2]:A[1,2,3]:[1,2]:A[1,2]x:A>[1,2]", "(A[1])(A[,2])(A[1,2,3])([1,2])(A[1,2]x)(A>[1,2])"},
        {"BundledPkg39", "(BundledPkg39)"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Describe(Constraints(text)), expected);
    }

    const std::string huge(200000, '1');
    EXPECT_TRUE(Constraints((huge + ">=" + huge).c_str()).at(0).version == huge);
}

TEST(Expression, IsWrittenAsOneJsonMemberForEachName)
{
    Json::Value json = "stale";
    DepPkgVector().toJSON(json);
    EXPECT_TRUE(json.isNull());

    Constraints("A:B>=2:B<=3:C[1,2]:D:D=4").toJSON(json);
    EXPECT_EQ(json, J(R"({"A": "", "B": {">=": "2", "<=": "3"}, "C": "", "D": {"=": "4"}})"));
}

TEST(DependencyFile, GivesTheSectionsThatApplyToThisOsInTheirOrder)
{
    WriteFile("/tmp/PKG_DEPS", "[Z]\npkg_max_ver=3\npkg_min_ver=2\n"
                               "[Plain]\n>=1\n"
                               "[Future]\nqvx_min_ver=7.0-42001\n"
                               "[Past]\nqvx_max_ver=7.0\n"
                               "[Now]\nqvx_min_ver=7.0-42000\nqvx_max_ver=7.0-42000\npkg_max_ver=5\n"
                               "[Unbounded]\nqvx_max_ver=none\n"
                               "[BundledPkg39]\n"
                               "[Plain]\npkg_max_ver=9\n");
    DepPkgVector deps = Constraints("Earlier");
    EXPECT_EQ(PMSLoadDepConfFile("/tmp/PKG_DEPS", deps), 5);
    EXPECT_EQ(Describe(deps), "(Earlier)(Z >= 2)(Z <= 3)(Plain <= 9)(Now <= 5)(Unbounded)");

    EXPECT_EQ(PMSLoadDepConfFile("/tmp/missing", deps), -1);
    EXPECT_EQ(PMSLoadDepConfFile(nullptr, deps), -1);
}

TEST(DependencyJson, KnowsOperatorsAndSurvivesAnyType)
{
    const struct {
        const char* text;
        int count;
        const char* expected;
    } cases[] = {
        {R"({"B": {"pkg_min_ver": "1", ">=": "2", "<=": "4"}, "A": ""})", 2, "(A)(B >= 1)(B <= 4)"},
        {R"({"A": {"=": "2", ">": "1", "<": "3"}})", 1, "(A < 3)(A > 1)(A = 2)"},
        {R"({"A": {"qvx_max_ver": "6.2-25556"}, "B": {"other": "1"}})", 1, "(B)"},
        {R"({"A": {"pkg_min_ver": null, ">=": 2}, "B": {"<": [1], "qvx_min_ver": {"a": 1}}, "C": [1]})", 3,
         "(A >= 2)(B)(C)"},
        {R"(["A"])", 0, ""},
        {"", 0, ""},
        {"{", -1, ""},
    };
    for (const auto& [text, count, expected] : cases) {
        DepPkgVector deps;
        EXPECT_EQ(PMSParseDepJSONString(text, deps), count) << text;
        EXPECT_EQ(Describe(deps), expected);
    }
}

TEST(PackageMap, KeepsTheFirstRecordOfAName)
{
    PackageBasicInfoMap packages;
    packages.insertPackagae("A", "1.0", true, PKG_VERSION_ANY);
    packages.insertPackagae("A", "2.0", false, PKG_VERSION_ANY);
    EXPECT_EQ(packages.at("A").version, "1.0");
    EXPECT_TRUE(packages.at("A").beta);
}

} // namespace
} // namespace test
