#include "support/units.h"

#include "quorpkg/events.h"
#include "quorpkg/modules.h"
#include "quorpkg/units.h"
#include "support/processes.h"
#include "util/path.h"

#include <stdexcept>

namespace test {
namespace {

constexpr char kControlJournal[] = "/run/control-journal";

} // namespace

void PlaceWithUnits(TestPackage package)
{
    const std::string name = util::BaseName(package.Without("conf/privilege").Place());
    Json::Value event;
    event["package"] = name;
    QUORPackageCore::Modules::getPackageEventService().emit(QUORPackageCore::kEventRegistered, event);
    if (!QUORPackageTool::Service::GenServiceUnit(name, true, false)) {
        throw std::runtime_error("cannot generate the units of " + name);
    }
}

void WriteService(const std::string& name, const std::string& lines)
{
    WriteFile("/etc/systemd/system/" + name + ".service",
              "[Service]\nType=oneshot\nRemainAfterExit=yes\nExecStart=/bin/true\n" + lines + "\n");
}

std::string UnitProperty(const std::string& unit, const std::string& property)
{
    return Shell("systemctl show --value --property=" + property + " '" + unit + "'");
}

bool IsPackageActive(const std::string& package)
{
    return UnitProperty("pkgctl-" + package + ".service", "ActiveState") == "active";
}

bool IsPackageEnabled(const std::string& package)
{
    return TryShell("systemctl is-enabled pkgctl-" + package + ".service").status == 0;
}

std::size_t LoggerReloads()
{
    if (!WaitUntil([] { return UnitProperty("syslog-ng", "Job").empty(); })) {
        throw std::runtime_error("syslog-ng does not finish its reload");
    }
    return ReadLines("/run/syslog-ng.reloads").size();
}

TestPackage Controlled(const std::string& name, const std::string& first)
{
    MakeFolder("/run/up", 01777);
    if (!Exists(kControlJournal)) {
        WriteFile(kControlJournal, "", 0666);
    }
    return TestPackage(name).Script("start-stop-status", first + R"(
        up=/run/up/$QUORPKG_PKGNAME
        [ $1 != status ] || exec test -e $up
        echo $1 $QUORPKG_PKGNAME >>)" + kControlJournal + R"(
        case $1 in
        start) touch $up ;;
        stop) rm -f $up ;;
        esac)");
}

Strings TakeControlJournal()
{
    Strings lines = ReadLines(kControlJournal);
    WriteFile(kControlJournal, "", 0666);
    return lines;
}

} // namespace test
