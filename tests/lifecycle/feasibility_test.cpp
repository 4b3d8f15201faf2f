/*
 * Checks how the library turns a list of objections into an error or into appended reasons: each
 * test writes the list to kFeasibilityObjectionsPath first, since the call that follows answers
 * from it.
 */
#include "quorpkg/context.h"
#include "quorpkg/feasibility.h"
#include "quorpkg/modules.h"
#include "support/files.h"

#include <quor/feasibility_check.h>

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageOperation;
using enum FeasibilityOperation;

TEST(Feasibility, ReportsTheObjectionsToThatOperationAndCheck)
{
    WriteFile(kFeasibilityObjectionsPath, "0x0e 1 a install\n0x0f 1 a uninstall\n0x1f 1 a start\n"
                                          "0x10 1 a stop a\n0x10 3 b stop b\n0x10 1 c stop c\n");
    // The value 7 matches no line of the list and is refused all the same, with empty reasons: an
    // unknown operation does not pass.
    const std::pair<FeasibilityOperation, const char*> cases[] = {
        {Install, R"(["install"])"},
        {Uninstall, R"(["uninstall"])"},
        {Start, R"(["start"])"},
        {Stop, R"(["stop a", "stop b"])"},
        {static_cast<FeasibilityOperation>(7), "[]"},
    };
    for (const auto& [operation, reasons] : cases) {
        Json::Value error = J(R"({"code": 315, "description": "Failed to pass feasibility check"})");
        error["reasons"] = J(reasons);
        EXPECT_EQ(ArePackagesHardFeasible({"a", "b"}, operation)->GetError(), error);
    }

    // The second column decides here: a's line has 1 and counts for the hard check alone, b's has
    // 3 and counts for both.
    EXPECT_EQ(ArePackagesSoftFeasible({"a", "b"}, Stop)->GetError("reasons"), J(R"(["stop b"])"));
    EXPECT_EQ(ArePackagesSoftFeasible({"a"}, Stop)->GetData(), OperationContext().GetData());
}

TEST(Feasibility, AppendsReasonsAndRefusesWhenTheCheckFails)
{
    auto& service = QUORPackageCore::Modules::getPackageFeasibilityService();
    Strings reasons = {"earlier"};

    WriteFile(kFeasibilityObjectionsPath, "0x0e 2 * busy\n");
    EXPECT_FALSE(service.ArePackagesInstallable({"a"}, 3, reasons));
    // One line that does not parse voids the whole answer, so the well-formed line before it adds
    // no reason either.
    WriteFile(kFeasibilityObjectionsPath, "0x0e 2 * half an answer\nnonsense\n");
    EXPECT_FALSE(service.ArePackagesInstallable({"a"}, 3, reasons));

    EXPECT_EQ(reasons, (Strings{"earlier", "busy"}));
}

} // namespace
} // namespace test
