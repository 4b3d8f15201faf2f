#include "quorpkg/fhs.h"
#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <string>

namespace test {
namespace {

using QUORPackageFHS::IsInstalled;

constexpr char kUiLinks[] = "/usr/quor/quorman/webman/3rdparty/";

// The refusal's words, wherever the install gives them.
std::string Refusal(const Json::Value& outcome)
{
    return outcome["error"].toStyledString();
}

// Attack: a stranger's package names its UI link after a package that is not installed yet. The link folder
// is every package's and the system's, and the one who links a name first keeps it from the later package of
// that name, whose page would show the stranger's instead.
TEST(FirstCome, AStrangerTakesNoUiLinkNameThatIsAnotherPackagesOwn)
{
    const struct {
        const char* uiDirs;
        const char* taken; // the name that the refusal names, or none where it may link them all
    } kCases[] = {
        {"victim:ui", "victim"},
        {"squat:ui victim-admin:ui", "victim-admin"},
        {"squatter:ui", "squatter"},
        {"Squat:ui", "Squat"},
        {"squat:ui squat-admin:ui squat.help:ui 1234:ui", nullptr},
    };
    for (const auto& [uiDirs, taken] : kCases) {
        SCOPED_TRACE(uiDirs);
        const Json::Value outcome =
            InstallFromQbx(Stranger("squat").Info("qvxuidir", uiDirs).Payload("ui/index.html", "squat"));
        if (!taken) {
            ASSERT_EQ(outcome["success"], true) << outcome;
            EXPECT_EQ(TargetOf(std::string(kUiLinks) + "squat-admin"), "/var/packages/squat/target/ui");
            EXPECT_EQ(TargetOf(std::string(kUiLinks) + "1234"), "/var/packages/squat/target/ui");
            continue;
        }
        EXPECT_NE(outcome["success"], true) << outcome;
        EXPECT_FALSE(IsInstalled("squat"));
        const std::string refusal = Refusal(outcome);
        EXPECT_NE(refusal.find("qvxuidir"), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(std::string("\\\"") + taken + "\\\""), std::string::npos) << refusal;
        EXPECT_FALSE(Exists(std::string(kUiLinks) + taken));
    }

    // The package whose name it is, a stranger's too, then gets its own link.
    ASSERT_EQ(
        InstallFromQbx(
            Stranger("victim").Info("qvxuidir", "victim:ui").Payload("ui/index.html", "mine"))["success"],
        true);
    EXPECT_EQ(TargetOf(std::string(kUiLinks) + "victim"), "/var/packages/victim/target/ui");

    // The maker's package keeps what it may name.
    ASSERT_EQ(InstallFromQbx(TestPackage("vault").Info("qvxuidir", "Vault:ui Safe:ui").Payload("ui/a", "a"),
                             Signer::kMaker)["success"],
              true);
    EXPECT_EQ(TargetOf(std::string(kUiLinks) + "Safe"), "/var/packages/vault/target/ui");
}

// A link that a stranger's package holds under another package's name, as an earlier version let it, is no
// longer its own when the package of that name comes.
TEST(FirstCome, APackageTakesItsOwnNameBackFromAStrangersUiLink)
{
    ASSERT_EQ(InstallFromQbx(Stranger("early").Payload("ui/index.html", "early"))["success"], true);
    MakeLink("/var/packages/early/target/ui", std::string(kUiLinks) + "late");
    ASSERT_EQ(InstallFromQbx(
                  Stranger("late").Info("qvxuidir", "late:ui").Payload("ui/index.html", "late"))["success"],
              true);
    EXPECT_EQ(TargetOf(std::string(kUiLinks) + "late"), "/var/packages/late/target/ui");
}

} // namespace
} // namespace test
