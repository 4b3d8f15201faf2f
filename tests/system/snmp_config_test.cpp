#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

const std::string kMib = "/usr/share/snmp/mibs/demo@disks.txt";
const std::string kConfigs = "/etc/snmp/config.d/";
const std::string kModule = "/usr/local/lib/snmp/dlmod/demo@disks.so";

ResourceDriver Modules()
{
    return {TestPackage("demo").Payload("MIB.txt", "").Payload("mod.so", "").Payload("two\nlines", ""),
            "snmp",
            R"({"configs": [
        {"name": "disks", "mib-file-relpath": "MIB.txt", "module-so-relpath": "mod.so"},
        {"name": "a b", "mib-file-relpath": "MIB.txt", "module-so-relpath": "mod.so"},
        {"name": "a/b", "mib-file-relpath": "MIB.txt", "module-so-relpath": "mod.so"},
        {"name": "lines", "mib-file-relpath": "MIB.txt", "module-so-relpath": "two\nlines"},
        {"name": "half", "mib-file-relpath": "MIB.txt"}, 7]})"};
}

std::size_t Restarts()
{
    return ReadLines("/run/snmpd.starts").size();
}

std::string InstalledFiles()
{
    return Shell("find /etc/snmp /usr/share/snmp /usr/local/lib/snmp -name 'demo@*' | xargs");
}

TEST(SnmpConfig, PlugsTheUsableModulesIntoTheAgentWhileThePackageIsEnabled)
{
    auto driver = Modules();
    ASSERT_TRUE(driver.Acquire(TIMING_ENABLE));
    EXPECT_EQ(InstalledFiles(), kConfigs + "demo@disks.conf " + kMib + " " + kModule);
    EXPECT_EQ(TargetOf(kMib), "");
    EXPECT_EQ(ReadText(kConfigs + "demo@disks.conf"), "dlmod disks " + kModule + "\n");
    EXPECT_EQ(Restarts(), 1U);

    ASSERT_TRUE(driver.Release(TIMING_DISABLE));
    EXPECT_EQ(InstalledFiles(), "");
    EXPECT_EQ(Restarts(), 2U);
}

TEST(SnmpConfig, RestartsTheAgentForAnEmptyListButNotForAMalformedOne)
{
    auto driver = Modules();
    driver.SetRequest(J(R"({"configs": {}})"));
    EXPECT_FALSE(driver.Acquire(TIMING_ENABLE));
    EXPECT_FALSE(driver.Release(TIMING_DISABLE));
    EXPECT_EQ(Restarts(), 0U);

    driver.SetRequest(J(R"({"configs": []})"));
    EXPECT_TRUE(driver.Acquire(TIMING_ENABLE));
    EXPECT_EQ(Restarts(), 1U);
}

TEST(SnmpConfig, FailsAndLeavesNothingWhenAStepFails)
{
    auto driver = Modules();
    for (const auto& [obstacle, removal] : {
             std::pair("rm -rf /etc/snmp/config.d && touch /etc/snmp/config.d", "rm /etc/snmp/config.d"),
             std::pair("systemctl mask snmpd", "systemctl unmask snmpd"),
             std::pair("ln -sf /etc/shadow /var/packages/demo/target/mod.so", "true"),
         }) {
        SCOPED_TRACE(obstacle);
        MakeFolder(kConfigs);
        Shell(obstacle);
        EXPECT_FALSE(driver.Acquire(TIMING_ENABLE));
        EXPECT_EQ(InstalledFiles(), "");
        EXPECT_TRUE(driver.Release(TIMING_DISABLE));
        Shell(removal);
    }
}

} // namespace
} // namespace test
