// The names of a package's units are systemd's to keep: the administrator or the system may have a unit of
// that name in any folder that systemd reads, as an alias or as a folder of drop-ins. A package that takes
// such a name would start, stop and disable that unit as its own, or put its own in that unit's place.
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// What stands of the planted unit: each path with its kind, mode, time and target or text, and whether
// systemd starts it at boot.
std::string StateOf(const std::string& paths, const std::string& unit)
{
    return Shell("for path in " + paths +
                 "; do find \"$path\" -exec stat -c '%n %F %a %Y %N' {} \\; -type f -exec cat {} \\;; done; "
                 "systemctl is-enabled " +
                 unit + " 2>&1 || true");
}

TEST(KeeperUnits, NoPackageTakesTheNameOfAUnitThatSystemdKnows)
{
    const std::string system = "[Unit]\nDescription=the system's\n[Service]\nExecStart=/bin/sleep 1000\n"
                               "[Install]\nWantedBy=multi-user.target\n";
    const struct {
        const char* where;
        /// The unit that the package's name takes, which is planted.
        const char* unit;
        /// Shell commands that plant it, with UNIT for its name.
        const char* plant;
        /// What they made.
        const char* paths;
        /// Whether systemd starts it at boot.
        bool enabled = true;
    } kPlanted[] = {
        {"the administrator's unit", "pkg-squat-web.service", "cat >/etc/systemd/system/UNIT",
         "/etc/systemd/system/UNIT"},
        {"a unit of the system's", "pkg-squat-web.service", "cat >/lib/systemd/system/UNIT",
         "/lib/systemd/system/UNIT"},
        {"a unit of the running system", "pkg-squat-web.service",
         "mkdir -p /run/systemd/system && cat >/run/systemd/system/UNIT", "/run/systemd/system/UNIT"},
        {"an alias", "pkg-squat-web.service",
         "cat >/etc/systemd/system/qvxsys.service && ln -s qvxsys.service /etc/systemd/system/UNIT",
         "/etc/systemd/system/UNIT /etc/systemd/system/qvxsys.service", false},
        {"a folder of drop-ins", "pkg-squat-web.service",
         "mkdir /etc/systemd/system/UNIT.d && cat >/etc/systemd/system/UNIT.d/limits.conf",
         "/etc/systemd/system/UNIT.d", false},
        {"the administrator's template", "pkg-squat-job@.service", "cat >/etc/systemd/system/UNIT",
         "/etc/systemd/system/UNIT", false},
        {"the administrator's unit of the package's own name", "pkgctl-squat.service",
         "cat >/etc/systemd/system/UNIT", "/etc/systemd/system/UNIT"},
    };
    const auto squatter = [] {
        return TestPackage("squat")
            .Conf("systemd/pkg-squat-web.service", "[Service]\nExecStart=/bin/true\n")
            .Conf("systemd/pkg-squat-job@.service", "[Service]\nExecStart=/bin/true\n");
    };
    for (const auto& [where, unit, plant, paths, enabled] : kPlanted) {
        SCOPED_TRACE(where);
        const auto spelled = [&](std::string text) {
            for (std::size_t at; (at = text.find("UNIT")) != std::string::npos;) {
                text.replace(at, 4, unit);
            }
            return text;
        };
        Shell(spelled(plant) + " <<'EOF'\n" + system + "EOF\nsystemctl daemon-reload");
        if (enabled) {
            Shell(std::string("systemctl enable ") + unit + " 2>&1");
        }
        const std::string planted = StateOf(spelled(paths), unit);

        SystemLog log;
        EXPECT_NE(TryInstall(squatter().Pack())["success"], true);
        EXPECT_TRUE(log.Contains(std::string("Refused unit ") + unit + ", systemd knows")) << log.Text();
        EXPECT_EQ(StateOf(spelled(paths), unit), planted);
        TryUninstall("squat");
        EXPECT_EQ(StateOf(spelled(paths), unit), planted);

        Shell(std::string("systemctl disable ") + unit + " 2>&1 || true; rm -rf " + spelled(paths) +
              "; systemctl daemon-reload");
    }
    // Without them, the name is the package's.
    EXPECT_EQ(TryInstall(squatter().Pack())["success"], true);
    EXPECT_EQ(TryUninstall("squat")["success"], true);
}

} // namespace
} // namespace test
