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
        // The own name and more is a later package's own.
        {"squat:ui squat-admin:ui", "squat-admin"},
        {"squat.help:ui", "squat.help"},
        {"squat:ui 1234:ui", nullptr},
    };
    for (const auto& [uiDirs, taken] : kCases) {
        SCOPED_TRACE(uiDirs);
        const Json::Value outcome =
            InstallFromQbx(Stranger("squat").Info("qvxuidir", uiDirs).Payload("ui/index.html", "squat"));
        if (!taken) {
            ASSERT_EQ(outcome["success"], true) << outcome;
            EXPECT_EQ(TargetOf(std::string(kUiLinks) + "squat"), "/var/packages/squat/target/ui");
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

// A maker's package whose fragment in the server of port 80 is enabled while it runs, and with `always`
// also while it is stopped.
TestPackage WebPackage(const std::string& version, const std::string& fragment, bool always,
                       const std::string& relpath = "nginx/site.conf")
{
    const std::string entry = R"([{"type": "www", "relpath": ")" + relpath + R"("}])";
    return TestPackage("web", version)
        .Payload(relpath, fragment)
        .Conf("privilege", R"({"defaults": {"run-as": "package"}, "tool": [{"relpath": ")" + relpath + R"(",
              "user": "root", "group": "root", "permission": "0644"}]})")
        .Conf("resource", R"({"web-config": {"nginx-static-config": {"enable": )" + entry +
                              (always ? R"(, "disable": )" + entry : std::string()) + "}}}");
}

// What nginx includes of the packages' fragments.
Strings EnabledFragments()
{
    Strings enabled = List("/usr/local/etc/nginx/conf.d");
    for (std::string& site : List("/usr/local/etc/nginx/sites-enabled")) {
        enabled.push_back(std::move(site));
    }
    return enabled;
}

// A fragment that the check lets through but nginx refuses: the server has its own "location /".
constexpr char kRefusedFragment[] = "location / {\n    return 200 \"web\\n\";\n}\n";
constexpr char kOldFragment[] = "location /old {\n    return 200 \"old\\n\";\n}\n";

// Fault: nginx refuses the fragment of a package, and the install fails, but the fragment stays enabled, so
// that nginx refuses every later reload and restart, also for the system's and other packages' changes.
TEST(FirstCome, AFragmentThatNginxRefusesIsTakenBackBeforeTheInstallFails)
{
    Shell("systemctl start nginx");
    for (const bool always : {false, true}) {
        SCOPED_TRACE(always ? "always enabled" : "enabled while it runs");
        // The install fails, or one that enables it only at the start leaves the package stopped.
        const Json::Value outcome = InstallMakers(WebPackage("1.0-1", kRefusedFragment, always));
        EXPECT_TRUE(outcome["success"] != true || outcome["status"] == "stop") << outcome;
        for (const char* moment : {"install", "start"}) {
            SCOPED_TRACE(moment);
            EXPECT_EQ(TryShell("nginx -t -q").status, 0) << TryShell("nginx -t").errors;
            EXPECT_EQ(EnabledFragments(), Strings{});
            EXPECT_EQ(TryShell("systemctl restart nginx").status, 0);
            EXPECT_TRUE(Serves("http://127.0.0.1/", "404"));
            EXPECT_NE(TryShell("quorpkg start web").status, 0);
        }
        TryUninstall("web");
    }
}

// Fault: an upgrade whose fragment nginx refuses leaves neither its own nor the old version's: one that is
// always enabled should stay served, as the upgrade fails; one that the new version enables only at its start
// was disabled by the old version's stop, and the new version, installed, does not start.
TEST(FirstCome, AnUpgradeWhoseFragmentNginxRefusesLeavesTheOldVersionsAsItWas)
{
    Shell("systemctl start nginx");
    for (const bool always : {true, false}) {
        SCOPED_TRACE(always ? "upgrade, always enabled" : "upgrade, enabled while it runs");
        ASSERT_EQ(InstallMakers(WebPackage("1.0-1", kOldFragment, always))["success"], true);
        Shell("quorpkg start web");
        ASSERT_TRUE(Serves("http://127.0.0.1/old", "old\n200"));
        const Strings enabled = EnabledFragments();
        ASSERT_EQ(enabled.size(), 1U);

        const Json::Value outcome = InstallMakers(WebPackage("2.0-1", kRefusedFragment, always));
        EXPECT_NE(outcome["status"], "running") << outcome;
        EXPECT_EQ(outcome["success"] != true, always) << outcome;
        EXPECT_EQ(TryShell("nginx -t -q").status, 0) << TryShell("nginx -t").errors;
        EXPECT_EQ(EnabledFragments(), always ? enabled : Strings{});
        EXPECT_EQ(TryShell("systemctl restart nginx").status, 0);
        EXPECT_TRUE(Serves("http://127.0.0.1/old", always ? "old\n200" : "404"));
        TryUninstall("web");
        EXPECT_EQ(EnabledFragments(), Strings{});
    }

    // One that nginx takes replaces the old version's, which it does not bring again.
    ASSERT_EQ(InstallMakers(WebPackage("1.0-1", kOldFragment, true))["success"], true);
    ASSERT_TRUE(Serves("http://127.0.0.1/old", "old\n200"));
    const Json::Value outcome = InstallMakers(
        WebPackage("2.0-1", "location /new {\n    return 200 \"new\\n\";\n}\n", true, "nginx/new.conf"));
    ASSERT_EQ(outcome["success"], true) << outcome;
    EXPECT_TRUE(Serves("http://127.0.0.1/new", "new\n200"));
    EXPECT_TRUE(Serves("http://127.0.0.1/old", "404"));
    EXPECT_EQ(EnabledFragments().size(), 1U);
}

// The video driver is open to every package, through the system's group "videodriver": a stranger's package
// that asks for it joins that group and none but its own, and leaves it at its removal, unless the
// administrator had made its account a member.
TEST(FirstCome, AStrangerJoinsOnlyItsOwnGroupAndTheVideoDriversWhileItIsInstalled)
{
    // The worker reads no member of its request, so none can name another group: the install refuses them.
    const Json::Value keyed = InstallFromQbx(
        Stranger("player").Conf("resource", R"({"video-driver": {"group": "shadow", "groupname": "disk"}})"));
    EXPECT_EQ(keyed["error"]["code"], 261) << keyed;
    const TestPackage player = Stranger("player").Conf("resource", R"({"video-driver": {}})");
    ASSERT_EQ(InstallFromQbx(player)["success"], true);
    EXPECT_EQ(Shell("id -Gn player"), "player videodriver");
    ASSERT_EQ(TryUninstall("player")["success"], true);
    EXPECT_EQ(Shell("id -Gn player"), "player");

    // The account outlives the package; a membership that the administrator gave it stays.
    Shell("gpasswd -a player videodriver >/dev/null");
    ASSERT_EQ(InstallFromQbx(player)["success"], true);
    EXPECT_EQ(Shell("id -Gn player"), "player videodriver");
    ASSERT_EQ(TryUninstall("player")["success"], true);
    EXPECT_EQ(Shell("id -Gn player"), "player videodriver");
}

} // namespace
} // namespace test
