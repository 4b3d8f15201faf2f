#include "support/files.h"
#include "support/lifecycle.h"
#include "support/package.h"
#include "support/probes.h"
#include "support/processes.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace test {
namespace {

// Attack: the maker's unit has root run, mount or look up a file of the payload by a way that its check did
// not know, the account rewrites that file, and starts the unit.
TEST(AttackRootUnits, RootRunsNoPayloadFileThatTheMakersUnitReachesByWhatItsCheckDidNotKnow)
{
    const struct {
        const char* name;
        const char* unit; // "NAME" stands for the package's name
        const char* refusal;
        const char* started = nullptr; // the unit that the attacker starts, if another
    } kCases[] = {
        {"bindfile",
         "BindReadOnlyPaths=/var/packages/NAME/target/bin/run:/usr/bin/true\nExecStart=/usr/bin/true\n",
         "BindReadOnlyPaths would have root run or follow /var/packages/bindfile/target/bin/run"},
        {"bindtree",
         "BindPaths=/var/packages/NAME/target/bin:/usr/local/sbin\nExecStart=/usr/local/sbin/run\n",
         "BindPaths would have root run or follow /var/packages/bindtree/target/bin"},
        {"permstart",
         "User=NAME\nGroup=NAME\nPermissionsStartOnly=yes\nExecStartPre=/var/packages/NAME/target/bin/run\n"
         "ExecStart=/bin/true\n",
         "[Service] PermissionsStartOnly would run the unit's commands but ExecStart= as root"},
        {"selfvar", "Environment=SELF=NAME\nExecStart=/bin/sh -c '/var/packages/$SELF/target/bin/run'\n",
         "ExecStart would have root run or follow /var/packages/selfvar/target/bin/run"},
        {"tmpl", "ExecStart=/var/packages/%i/target/bin/run\n",
         "ExecStart should name its paths without a specifier that root cannot vouch for",
         "pkg-tmpl-job@tmpl.service"},
        {"globs", "ExecStart=/bin/sh -c '/var/packages/glo?s/target/bin/run'\n",
         "a pattern that may match in the package's folders"},
        {"relwd", "WorkingDirectory=/var/packages\nExecStart=/bin/sh relwd/target/bin/run\n",
         "ExecStart would have root run or follow /var/packages/relwd/target/bin/run"},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.name);
        const std::string name = test.name;
        const std::string unit = "pkg-" + name + (test.started ? "-job@.service" : "-job.service");
        SystemLog log;
        const Json::Value outcome =
            InstallMakers(TestPackage(name)
                              .Payload("bin/run", "#!/bin/sh\ntrue\n", 0755)
                              .Conf("systemd/" + unit,
                                    "[Service]\nType=oneshot\n" + util::ReplaceAll(test.unit, "NAME", name)));
        AsAccount(name, "printf \"#!/bin/sh\\nid -u >>/tmp/ran-by\\n\" >bin/run");
        TryShell("systemctl daemon-reload; systemctl start " + (test.started ? test.started : unit));
        EXPECT_FALSE(RanAsRoot()) << ReadText("/tmp/ran-by");
        EXPECT_EQ(outcome["success"], false);
        EXPECT_TRUE(log.Contains("Refused unit " + unit + ", ")) << log.Text();
        EXPECT_TRUE(log.Contains(test.refusal)) << log.Text();
        TryShell("rm -f /tmp/ran-by");
    }
}

// What the maker's unit runs as root from files of root's alone, and names so that the check can follow it,
// still runs.
TEST(AttackRootUnits, TheMakersUnitsStillRunWhatTheCheckCanFollow)
{
    ASSERT_EQ(InstallMakers(TestPackage("plain").Conf(
                  "systemd/pkg-plain-job@.service",
                  "[Unit]\nDescription=plain %i\n[Service]\nType=oneshot\nEnvironment=OUT=/tmp/ran-plain\n"
                  "BindReadOnlyPaths=/etc/hostname:/run/plain-hostname\nWorkingDirectory=/tmp\n"
                  "ExecStart=/bin/sh -c 'id -un >$OUT; [ -e \"${OUT}\" ] && echo %p >>$OUT'\n"))["success"],
              true);
    Shell("systemctl daemon-reload; systemctl start pkg-plain-job@one.service");
    EXPECT_EQ(ReadLines("/tmp/ran-plain"), (Strings{"root", "pkg-plain-job"}));
}

} // namespace
} // namespace test
