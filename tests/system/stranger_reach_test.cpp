#include "quorpkg/fhs.h"
#include "quorpkg/operation.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/files.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

TestPackage Stranger(const std::string& name)
{
    return TestPackage(name).Conf("privilege", R"({"defaults": {"run-as": "package"}})");
}

// What a host program does with an archive from anywhere: it installs it without asking for the maker's
// signature.
Json::Value InstallFromQbx(const TestPackage& package, Signer signer = Signer::kStranger)
{
    const auto batch = QUORPackageOperation::InstallPackagesFromQbx({package.Pack(signer)}, true, "");
    return batch->GetContexts().at(0).GetData();
}

// systemd applies these with root's privileges before it runs the service as the account: a busy loop of
// a real-time or unlimited service would starve or exhaust every service of the appliance.
TEST(Stranger, BringsNoUnitThatRootGivesMoreThanItsAccountMayTake)
{
    const std::string own = "[Service]\nType=oneshot\nUser=hog\nGroup=hog\n";
    const std::string run = "ExecStart=/bin/sh -c 'chrt -p 0; nice; ionice -p 0; ulimit -Hr >/tmp/ran'\n";
    const char* kSettings[] = {
        "CPUSchedulingPolicy=fifo\nCPUSchedulingPriority=50\n",
        "Nice=-20\n",
        "IOSchedulingClass=realtime\n",
        "OOMScoreAdjust=-1000\n",
        "LimitRTPRIO=99\n",
        "TasksMax=infinity\n",
    };
    for (const char* setting : kSettings) {
        SCOPED_TRACE(setting);
        const Json::Value outcome = InstallFromQbx(
            Stranger("hog").Conf("systemd/pkg-hog-loop.service", own + setting + run));
        EXPECT_EQ(outcome["success"], false);
        EXPECT_FALSE(Exists("/usr/local/lib/systemd/system/pkg-hog-loop.service"));
        TryShell("systemctl daemon-reload; systemctl start pkg-hog-loop.service");
        EXPECT_FALSE(Exists("/tmp/ran")) << ReadText("/tmp/ran");
        TryShell("rm -f /tmp/ran");
        TryUninstall("hog");
    }
}

// Root publishes the maker's feasibility checks below /usr/local/bin/feasibilitycheck, which no image makes
// in advance. A stranger's link of that name, which its account turns into a folder when it likes, would
// keep every such package of the maker's from installing, or lead root's checks into its folder.
TEST(Stranger, LinksNoNameUnderWhichRootPublishesTheMakersChecks)
{
    Shell("rm -rf /usr/local/bin/feasibilitycheck");
    ASSERT_EQ(InstallFromQbx(Stranger("squat")
                                 .Conf("resource", R"({"usr-local-linker": {"bin": ["bin/*"]}})")
                                 .Payload("bin/feasibilitycheck", "#!/bin/sh\n", 0755))["success"],
              true);
    Shell("quorpkg start squat");
    Shell("f=/volume1/@appstore/squat/bin/feasibilitycheck; rm -f $f && mkdir -p $f/poweroff && "
          "chown -R squat:squat $f");

    const TestPackage checker =
        TestPackage("checker")
            .Conf("privilege", R"({"defaults": {"run-as": "package"},
                                   "tool": [{"relpath": "check", "user": "root", "group": "root",
                                             "permission": "0755"}]})")
            .Conf("resource", R"({"feasibility-config": {"configs": [{"check-type": "poweroff",
                                  "name": "disk", "task": "t", "type": "x", "version": 1,
                                  "plugin-relpath": "check"}]}})")
            .Payload("check", "#!/bin/sh\nexit 0\n", 0755);
    const Json::Value outcome = InstallFromQbx(checker, Signer::kMaker);
    EXPECT_EQ(outcome["success"], true) << outcome;
    EXPECT_EQ(TargetOf("/usr/local/bin/feasibilitycheck"), "");
    EXPECT_TRUE(Exists("/usr/local/bin/feasibilitycheck/poweroff/checker-check"));
    EXPECT_FALSE(Exists("/volume1/@appstore/squat/bin/feasibilitycheck/poweroff/checker-check"));
}

} // namespace
} // namespace test
