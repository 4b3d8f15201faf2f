#include "support/processes.h"
#include "support/resources.h"
#include "util/path.h"
#include "util/text.h"

#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <dlfcn.h>
#include <unistd.h>

namespace test {
namespace {

const std::string kPamDir = "/etc/pam.d/";

ResourceDriver Requesting(const std::string& configs)
{
    return {TestPackage("demo"), "pam-config", R"({"configs": )" + configs + "}"};
}

Strings DemoFiles()
{
    Strings names = List(kPamDir);
    std::erase_if(names, [](const std::string& name) { return !name.starts_with("demo-"); });
    return names;
}

TEST(PamConfig, WritesTheServiceFilesWhileThePackageRuns)
{
    auto driver = Requesting(R"([
        {"filename": "demo-ftp", "auth-types": ["domain", "local", "domain"], "app-privilege": {"app-id": "app1"},
         "autoblock": {"service-name": "ftp", "log-success": true}},
        {"filename": "demo-plain", "auth-types": ["ldap", "noise", "local"], "id": "plain"},
        {"filename": "demo-empty", "auth-types": []}])");
    const Strings temporary = List("/tmp");
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));

    const std::string brief = " acct_expired=die default=ignore]\t";
    const std::string full = " acct_expired=die authtok_expired=die new_authtok_reqd=die default=ignore]\t";
    EXPECT_EQ(ReadLines(kPamDir + "demo-ftp"),
              (Strings{
                  "account\trequisite\tpam_quor_privilege.so\t[app1]",
                  "auth\trequisite\tpam_quor_autoblock.so",
                  "auth\t[success=2" + full + "pam_unix.so",
                  "auth\t[success=1" + brief + "pam_winbind.so",
                  "auth\t[default=die]\tpam_quor_log_fail.so\t[ftp] log=no",
                  "auth\t[default=done]\tpam_quor_log_success.so\t[ftp]",
                  "account\t[success=2" + brief + "pam_winbind.so",
                  "account\t[success=1" + full + "pam_unix.so",
                  "account\t[default=die]\tpam_quor_log_fail.so\t[ftp] log=no",
                  "account\t[default=done]\tpam_quor_log_success.so\t[ftp]",
              }));
    EXPECT_EQ(ReadLines(kPamDir + "demo-plain"), (Strings{
                                                     "auth\t[success=done" + full + "pam_unix.so",
                                                     "auth\t[success=done" + full + "pam_ldap.so",
                                                     "account\t[success=done" + full + "pam_ldap.so",
                                                     "account\t[success=done" + full + "pam_unix.so",
                                                 }));
    EXPECT_EQ(ModeOf(kPamDir + "demo-empty"), 0644U);
    EXPECT_EQ(List("/tmp"), temporary);

    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(DemoFiles(), Strings{});
    EXPECT_EQ(driver.Own(), J(R"({"config-ids": ["plain"]})"));
}

// Which stages of the service libpam lets a user pass when the given modules succeed and all others refuse.
std::string PassedStages(const char* service, const Strings& succeeding)
{
    Dl_info libpam{};
    dladdr(dlsym(RTLD_DEFAULT, "pam_getenvlist"), &libpam);
    const std::string modules = util::DirName(libpam.dli_fname) + "/security/pam_";
    const auto map = [&](const std::string& module, const char* onto) {
        const std::string path = modules + module + ".so";
        unlink(path.c_str());
        MakeLink(onto, path);
    };
    for (const char* module :
         {"unix", "winbind", "ldap", "quor_noise", "quor_autoblock", "quor_privilege", "quor_log_fail"}) {
        map(module, "pam_deny.so");
    }
    map("quor_log_success", "pam_permit.so");
    for (const std::string& module : succeeding) {
        map(module, "pam_permit.so");
    }

    const pam_conv conversation{};
    pam_handle_t* pam = nullptr;
    EXPECT_EQ(pam_start(service, "someone", &conversation, &pam), PAM_SUCCESS);
    Strings stages;
    if (pam_authenticate(pam, 0) == PAM_SUCCESS) {
        stages.emplace_back("auth");
    }
    if (pam_acct_mgmt(pam, 0) == PAM_SUCCESS) {
        stages.emplace_back("account");
    }
    pam_end(pam, PAM_SUCCESS);
    return util::Join(stages, " ");
}

TEST(PamConfig, LibpamLetsInExactlyWhenABackEndAndTheGuardsAgree)
{
    auto driver = Requesting(R"([
        {"filename": "guarded", "auth-types": ["local", "ldap", "domain", "noise"],
         "autoblock": {"service-name": "my service"}, "app-privilege": {"app-id": "app"}},
        {"filename": "plain", "auth-types": ["local", "domain", "noise"]}])");
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    // libpam would otherwise load the host's modules for the stages that the service leaves out.
    WriteFile(kPamDir + "other", "");

    const struct {
        const char* service;
        Strings succeeding;
        const char* passed;
    } cases[] = {
        {"guarded", {"quor_autoblock", "quor_privilege", "unix"}, "auth account"},
        {"guarded", {"quor_autoblock", "quor_privilege", "winbind"}, "auth account"},
        {"guarded", {"quor_autoblock", "quor_privilege", "ldap"}, "auth account"},
        {"guarded", {"quor_autoblock", "quor_privilege", "quor_noise"}, "auth"},
        {"guarded", {"quor_autoblock", "quor_privilege"}, ""},
        {"guarded", {"quor_privilege", "unix"}, "account"},
        {"guarded", {"quor_autoblock", "unix"}, "auth"},
        {"plain", {"unix"}, "auth account"},
        {"plain", {"winbind"}, "auth account"},
        {"plain", {"ldap", "quor_noise"}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PassedStages(c.service, c.succeeding), c.passed)
            << c.service << ": " << util::Join(c.succeeding, " ");
    }
}

TEST(PamConfig, SkipsUnusableEntriesAndGoesOn)
{
    auto driver = Requesting(R"([
        "demo-x",
        {"auth-types": []},
        {"filename": "", "auth-types": []},
        {"filename": "../pam.d/demo-x", "auth-types": []},
        {"filename": "demo-x"},
        {"filename": "demo-x", "auth-types": ["LOCAL"]},
        {"filename": "demo-x", "auth-types": [1]},
        {"filename": "demo-x", "auth-types": [], "id": 1},
        {"filename": "demo-x", "auth-types": [], "autoblock": {}},
        {"filename": "demo-x", "auth-types": [], "autoblock": {"service-name": "s", "log-failure": "yes"}},
        {"filename": "demo-x", "auth-types": [], "autoblock": {"service-name": "s\nauth sufficient pam_permit.so"}},
        {"filename": "demo-x", "auth-types": [], "autoblock": {"service-name": "s\\"}},
        {"filename": "demo-x", "auth-types": [], "app-privilege": "app"},
        {"filename": "demo-x", "auth-types": [], "app-privilege": {"app-id": "a] debug [b"}},
        {"filename": "demo-x", "auth-types": [], "app-privilege": {"app-id": "a#"}},
        {"filename": "demo-good", "auth-types": [], "app-privilege": {"app-id": ""}}])");
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(DemoFiles(), Strings{"demo-good"});
    EXPECT_EQ(driver.Own()["configs"], J(R"(["demo-good"])"));

    driver.SetRequest(J(R"({"configs": {}})"));
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
}

TEST(PamConfig, SkipsAnEntryThatCannotBeWrittenWhole)
{
    auto driver = Requesting(R"([{"filename": "demo-x", "auth-types": ["local"]}])");
    Shell("mount -t tmpfs -o size=4k full /tmp && head -c 4096 /dev/zero >/tmp/filler");
    EXPECT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(DemoFiles(), Strings{});
    EXPECT_EQ(List("/tmp"), Strings{"filler"});
}

TEST(PamConfig, AFailedInstallTakesTheEarlierFilesBack)
{
    auto driver = Requesting(R"([{"filename": "demo-a", "auth-types": ["local"]},
                                 {"filename": "demo-b", "auth-types": ["local"]}])");
    Shell("mount -t tmpfs -o size=4k one-file " + kPamDir);
    SystemLog log;
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_TRUE(log.Contains("Failed to install: /etc/pam.d/demo-b"));
    EXPECT_EQ(List(kPamDir), Strings{});
    EXPECT_EQ(Shell("find /tmp -name 'demo-?.*'"), "");
}

TEST(PamConfig, TheChoiceOfAnUpdateHoldsOverTheDefaults)
{
    ResourceDriver driver(TestPackage("demo"), "pam-config", R"({"defaults": [5, "a"], "configs": [
        {"filename": "demo-a", "auth-types": [], "id": "a"},
        {"filename": "demo-b", "auth-types": [], "id": "b"},
        {"filename": "demo-fixed", "auth-types": []}]})");
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(DemoFiles(), (Strings{"demo-a", "demo-fixed"}));

    ASSERT_TRUE(driver.Update(J(R"({"id-list": ["b"]})")));
    EXPECT_EQ(DemoFiles(), (Strings{"demo-b", "demo-fixed"}));

    ASSERT_TRUE(driver.Release(TIMING_HALT));
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(DemoFiles(), (Strings{"demo-b", "demo-fixed"}));
}

TEST(PamConfig, RemovesOnlyFilesThatAreThePackages)
{
    auto driver = Requesting(R"([{"filename": "demo-foreign", "auth-types": ["local"], "id": "foreign"},
                                 {"filename": "demo-recorded", "auth-types": ["local"]},
                                 {"filename": "demo-same", "auth-types": [], "app-privilege": {"app-id": "a"}}])");
    WriteFile(kPamDir + "demo-foreign", "the system's own");
    WriteFile(kPamDir + "demo-recorded", "from a run that ended without its stop");
    WriteFile(kPamDir + "demo-same", "account\trequisite\tpam_quor_privilege.so\t[a]\n");
    driver.SetOwn(J(R"({"configs": ["demo-recorded"]})"));

    // Saying what the package would write does not make a file the package's: another may have written it.
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(driver.Own(), J(R"({"configs": ["demo-recorded"], "config-ids": ["foreign"]})"));
    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(DemoFiles(), (Strings{"demo-foreign", "demo-same"}));
    EXPECT_EQ(ReadText(kPamDir + "demo-foreign"), "the system's own");

    driver.SetOwn(J(R"({"configs": ["../passwd"]})"));
    ASSERT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_TRUE(Exists("/etc/passwd"));
}

} // namespace
} // namespace test
