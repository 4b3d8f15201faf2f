#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/resources.h"
#include "util/text.h"

#include <gtest/gtest.h>

namespace test {
namespace {

const std::string kHolders = "/usr/quor/etc/packages/<name_holders>";
const std::string kGate = "/usr/quor/etc/packages/<shared_names>";
const std::string kHelperUnit = "/usr/local/lib/systemd/system/pkg-maker1-helper.service";

TestPackage WithHelperUnit(const std::string& name, const std::string& execStart)
{
    return TestPackage(name)
        .Conf("privilege", R"({"defaults": {"run-as": "package"}})")
        .Conf("systemd/pkg-maker1-helper.service", "[Service]\nExecStart=" + execStart + "\n");
}

// A package that lists another one's unit, whoever signed it, fails to install, and its rollback leaves that
// unit alone: also for a unit installed before the holders of units were recorded.
TEST(NameHolders, AFailedInstallRemovesNoUnitOfAnotherPackage)
{
    Install(WithHelperUnit("maker1", "/bin/true"));
    const std::string helper = ReadText(kHelperUnit);
    ASSERT_EQ(helper, "[Service]\nExecStart=/bin/true\n");

    const struct {
        Signer signer;
        bool recorded;
    } cases[] = {{Signer::kStranger, true}, {Signer::kMaker, true}, {Signer::kStranger, false}};
    for (const auto& [signer, recorded] : cases) {
        SCOPED_TRACE(testing::Message()
                     << "stranger " << (signer == Signer::kStranger) << ", recorded " << recorded);
        // As an older library left it: no holder recorded, in either record.
        if (!recorded) {
            Shell("rm -f '" + kHolders + "' '" + kGate + "'");
        }
        QUORPackageCore::PackageInstallParam param = Unbooted();
        param.signatureRequired = false;
        const Json::Value outcome =
            TryInstall(WithHelperUnit("intruder", "/bin/sh -c 'id >/tmp/ran'").Pack(signer), param);
        EXPECT_NE(outcome["success"], true);
        EXPECT_EQ(ReadText(kHelperUnit), helper);
    }

    // What the failed install left goes without the unit, and then the holder removes it.
    TryUninstall("intruder");
    EXPECT_EQ(ReadText(kHelperUnit), helper);
    EXPECT_EQ(TryUninstall("maker1")["success"], true);
    EXPECT_FALSE(Exists(kHelperUnit));
}

// Two of the maker's packages ask for the same PAM file and TLS service. The second keeps its hands off the
// first one's, and its uninstall leaves them; the first one's uninstall then takes them away.
TEST(NameHolders, AnUninstallLeavesWhatAnotherInstalledPackageBroughtFirst)
{
    const std::string pam = "/etc/pam.d/appsvc";
    const std::string tls = "/usr/quor/etc/security-profile/tls-profile/config/websvc.conf";
    const auto bringing = [](const std::string& name) {
        return TestPackage(name)
            .Payload("tls", name)
            // The template stays root's, as a maker keeps what root publishes.
            .Conf("privilege", R"({"defaults": {"run-as": "package"}, "tool": [
                {"relpath": "tls", "user": "root", "group": "root", "permission": "0644"}]})")
            .Conf("resource", R"({
            "pam-config": {"configs": [{"filename": "appsvc", "auth-types": ["local"]}]},
            "tls-profile": {"services": [{"service": "websvc", "mustache-relpath": "tls"}]}})");
    };
    Install(bringing("first"));
    const std::string firstsPam = ReadText(pam);
    ASSERT_EQ(ReadText(tls), "first");

    // The TLS service is refused, and with it the install.
    EXPECT_NE(TryInstall(bringing("second").Pack())["success"], true);
    TryUninstall("second");
    EXPECT_EQ(ReadText(pam), firstsPam);
    EXPECT_EQ(ReadText(tls), "first");

    // Without the TLS service the second installs, and shares nothing of the PAM file.
    Install(TestPackage("second").Conf(
        "resource", R"({"pam-config": {"configs": [{"filename": "appsvc", "auth-types": ["local"]}]}})"));
    EXPECT_EQ(TryUninstall("second")["success"], true);
    EXPECT_EQ(ReadText(pam), firstsPam);

    EXPECT_EQ(TryUninstall("first")["success"], true);
    EXPECT_FALSE(Exists(pam) || Exists(tls));
}

// The second of two packages that bring one name, each through its worker, neither takes it over nor removes
// it; what the first published stays its, until the first goes.
const struct SharedName {
    const char* worker;
    const char* request;
    const char* published;
    bool secondAcquires;
    TIMING acquireAt = TIMING_POSTINST;
    TIMING releaseAt = TIMING_PREUNINST;
} kSharedNames[] = {
    {"systemd-unit", "{}", "/usr/local/lib/systemd/system/pkg-shared.service", false},
    // The generated text is the same for both, which once made the file the second one's too.
    {"pam-config", R"({"configs": [{"filename": "appsvc", "auth-types": ["local"]}]})", "/etc/pam.d/appsvc",
     true, TIMING_STARTUP, TIMING_HALT},
    {"tls-profile", R"({"services": [{"service": "websvc", "mustache-relpath": "tls"}]})",
     "/usr/quor/etc/security-profile/tls-profile/config/websvc.conf", false},
    {"webapi-desc", R"({"apis": [{"type": "cgi", "auth": ["api.auth"]}]})",
     "/usr/quor/quorman/webapi/api.auth", false, TIMING_STARTUP, TIMING_HALT},
    {"userdata-collector", R"({"dir": "bin", "conf": "settings", "bin": "collect"})",
     "/usr/quor/bin/user.data.collector/collect", false, TIMING_STARTUP, TIMING_HALT},
    {"usr-local-linker", R"({"bin": ["bin/qvxtool"]})", "/usr/local/bin/qvxtool", false, TIMING_STARTUP,
     TIMING_HALT},
};

// Each package's file says whose it is, except where the worker makes the text itself. Every package has the
// worker of units, so only that case brings one.
TestPackage Bringing(const std::string& name, const SharedName& test)
{
    TestPackage package = TestPackage(name)
                              .Payload("tls", name)
                              .Payload("hook", name, 0755)
                              .Payload("bin/qvxtool", name)
                              .Payload("api.auth", name)
                              .Payload("bin/settings", name)
                              .Payload("bin/collect", name, 0755);
    if (test.worker == std::string("systemd-unit")) {
        package.Conf("systemd/pkg-shared.service", name);
    }
    return package;
}

TEST(NameHolders, NoWorkerLetsAPackageTakeOrRemoveAnotherOnesName)
{
    for (const SharedName& test : kSharedNames) {
        SCOPED_TRACE(test.worker);
        // Packages of their own for each case, since a placed package keeps what an earlier one left.
        const std::string index = std::to_string(&test - kSharedNames);
        ResourceDriver first(Bringing("first" + index, test), test.worker, test.request);
        ASSERT_TRUE(first.Acquire(test.acquireAt));
        const std::string published = ReadText(test.published);

        ResourceDriver second(Bringing("second" + index, test), test.worker, test.request);
        EXPECT_EQ(second.Acquire(test.acquireAt), test.secondAcquires);
        EXPECT_EQ(ReadText(test.published), published);
        EXPECT_TRUE(second.Release(test.releaseAt));
        EXPECT_EQ(ReadText(test.published), published);

        EXPECT_TRUE(first.Release(test.releaseAt));
        EXPECT_FALSE(Exists(test.published));

        // Once the name is free, the second may have it.
        ASSERT_TRUE(second.Acquire(test.acquireAt));
        EXPECT_TRUE(Exists(test.published));
        EXPECT_TRUE(second.Release(test.releaseAt));
        EXPECT_FALSE(Exists(test.published));
    }
}

// The web API keeps one authentication setting per type, for every package.
TEST(NameHolders, APackageKeepsTheAuthenticationSettingThatItSetFirst)
{
    const auto settings = [](const std::string& issuer, const std::string& types) {
        Json::Value request;
        for (const std::string& type : util::Split(types, " ")) {
            Json::Value setting;
            setting["type"] = type;
            setting["issuer"] = issuer;
            request["QUOR.API.Auth"].append(setting);
        }
        return request.toStyledString();
    };
    const auto stored = [] { return ReadJson("/var/lib/qvx/api_auth.json"); };
    ResourceDriver first(TestPackage("first"), "authentication", settings("first", "token"));
    ResourceDriver second(TestPackage("second"), "authentication", settings("second", "fresh token"));
    ASSERT_TRUE(first.Acquire(TIMING_POSTINST));
    // The second's request is refused whole: not even the type that nobody holds is stored, or kept for it.
    EXPECT_FALSE(second.Acquire(TIMING_POSTINST));
    EXPECT_EQ(second.Errors(), J(R"([{"key": "pkgmgr:setting_is_refused", "message": "token"}])"));
    EXPECT_EQ(stored(), J(R"({"token": {"type": "token", "issuer": "first"}})"));
    ASSERT_TRUE(second.Release(TIMING_POSTUNINST));
    EXPECT_EQ(stored()["token"]["issuer"], "first");

    ResourceDriver third(TestPackage("third"), "authentication", settings("third", "fresh"));
    ASSERT_TRUE(third.Acquire(TIMING_POSTINST));
    EXPECT_EQ(stored()["fresh"]["issuer"], "third");
    ASSERT_TRUE(first.Release(TIMING_POSTUNINST));
    EXPECT_FALSE(stored().isMember("token"));
    ASSERT_TRUE(third.Release(TIMING_POSTUNINST));
    EXPECT_EQ(stored(), Json::Value(Json::objectValue));
}

} // namespace
} // namespace test
