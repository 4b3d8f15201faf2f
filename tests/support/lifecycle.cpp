/*
 * Drives the library's install and uninstall services and hands the context of each run to tests
 * as JSON. Traced packages have scripts that all call one shared step script in /tmp/steps, which
 * logs its arguments and then obeys the files "pause" and "fail". Tests steer a running operation
 * by rewriting those two files and learn what happened from the log. TracedPackage sets the folder
 * up before it describes a package.
 */
#include "support/lifecycle.h"

#include "quorpkg/context.h"
#include "quorpkg/modules.h"
#include "quorpkg/operation.h"
#include "support/processes.h"
#include "util/text.h"

#include <cstdio>
#include <stdexcept>

namespace test {

using namespace QUORPackageCore;
using QUORPackageOperation::OperationContext;

namespace {

// Every package's user may write here.
const std::string kSteps = "/tmp/steps";

void PrepareSteps()
{
    // The folder stands for the whole setup, so describing a second traced package keeps the log
    // and any failure or pause already set.
    if (Exists(kSteps)) {
        return;
    }
    // Writing to the files is not enough: the step script also creates and renames "paused" here,
    // which needs write access to the folder itself.
    MakeFolder(kSteps, 0777);
    for (const char* file : {"/log", "/fail", "/pause"}) {
        WriteFile(kSteps + file, "", 0666);
    }
    // A step is its whole argument string, such as "demo 1 preinst", and is logged before it can
    // wait or fail. While it waits it reports itself over and over, through a rename so that a
    // reader never meets half a name. An empty "pause" or "fail" matches no step that has
    // arguments.
    WriteScript(kSteps + "/step", R"sh(cd /tmp/steps
        echo "$*" >>log
        while [ "$(cat pause)" = "$*" ]; do echo "$*" >paused.$$ && mv -f paused.$$ paused; sleep 0.02; done
        [ "$(cat fail)" = "$*" ] || exit 0
        printf '%s failed' "$*" >"${QUORPKG_TEMP_LOGFILE:-/dev/null}"
        exit 1)sh");

    Json::Value provider;
    for (const char* interval : {"0x21", "0x12", "0x44", "0x88"}) {
        Json::Value worker = J(R"({"id": "step", "major": 1, "minor": 0})");
        worker["interval"] = interval;
        worker["path"] = STEP_WORKER;
        provider["workers"].append(worker);
    }
    WriteJson("/usr/local/share/quorpkg/steps", provider);
    WriteFile("/usr/local/share/quorpkg/global", R"({"providers": ["steps"]})");
}

} // namespace

PackageInstallParam Unbooted()
{
    return {.reloadServiceManager = false, .startAfterInstall = false};
}

Json::Value TryInstall(const std::string& archive, const PackageInstallParam& param)
{
    OperationContext context;
    const bool installed = Modules::getPackageInstallService().Install("", "enu", archive, param, context);
    // The two must be opposites. They are equal when a success comes with an error or a failure
    // without one, and a test could not rely on either answer.
    if (installed == context.HasError()) {
        throw std::logic_error("the result and the context disagree: " + context.GetData().toStyledString());
    }
    return context.GetData();
}

Json::Value TryUninstall(const std::string& name, const PackageUninstallParam& param)
{
    OperationContext context;
    // The outcome is taken from the context alone; the two are not compared as in TryInstall.
    Modules::getPackageUninstallService().UninstallPackage("", "enu", name, QUORPackageTool::kTypeUninstall,
                                                           param, context);
    return context.GetData();
}

Json::Value Install(const TestPackage& package, const PackageInstallParam& param)
{
    Json::Value outcome = TryInstall(package.Pack(), param);
    // A document without "success" yields null here, which differs from true and so counts as a
    // failure too.
    if (outcome["success"] != true) {
        throw std::runtime_error("cannot install: " + outcome.toStyledString());
    }
    return outcome;
}

Json::Value InstallAsStranger(const TestPackage& package)
{
    PackageInstallParam param = Unbooted();
    param.signatureRequired = false;
    return TryInstall(package.Pack(Signer::kStranger), param);
}

TestPackage Stranger(const std::string& name, const std::string& morePrivileges)
{
    // This replaces the privilege file that the constructor made. The extra text lands behind the
    // first member, so an argument of , "a": 1 gives {"defaults": {...}, "a": 1}.
    return TestPackage(name).Conf("privilege",
                                  R"({"defaults": {"run-as": "package"})" + morePrivileges + "}");
}

Json::Value InstallFromQbx(const TestPackage& package, Signer signer)
{
    const auto batch = QUORPackageOperation::InstallPackagesFromQbx({package.Pack(signer)}, true, "");
    // One archive went in, so the first context is the one that belongs to it.
    return batch->GetContexts().at(0).GetData();
}

Json::Value InstallMakers(const TestPackage& package)
{
    return InstallFromQbx(package, Signer::kMaker);
}

Outcome AsAccount(const std::string& name, const std::string& commands)
{
    // The commands are placed between single quotes and so must not contain one. The account and
    // its group both bear the package's name.
    return TryShell("cd /var/packages/" + name + "/target && setpriv --reuid=" + name + " --regid=" + name +
                    " --init-groups sh -c '" + commands + "'");
}

int CodeOf(const Json::Value& outcome)
{
    // Without an error the lookups end in null, which converts to 0.
    return outcome["error"]["code"].asInt();
}

Strings EventLog()
{
    Strings entries;
    for (const std::string& line : ReadLines("/var/log/quorlog/events.log")) {
        // The first field of a line is left out of the entry; a line with fewer than four fields
        // makes at() throw.
        const Strings fields = util::Split(line, "\t");
        entries.push_back(fields.at(1) + " " + fields.at(2) + " " + fields.at(3));
    }
    return entries;
}

TestPackage TracedPackage(const std::string& name, const std::string& version)
{
    PrepareSteps();
    const std::string step = kSteps + "/step " + name + " " + version + " ";
    // This file is the package's running state. A start creates it only after its step succeeded,
    // while a stop removes it before its step reports, so a stop that is made to fail still leaves
    // the package stopped. Without the file, status exits with 3.
    const std::string running = kSteps + "/" + name + ".running";

    TestPackage package(name, version);
    for (const char* script : {"preinst", "postinst", "preuninst", "postuninst", "preupgrade", "postupgrade",
                               "prereplace", "postreplace"}) {
        package.Script(script, step + script);
    }
    package.Script("start-stop-status", "case $1 in\n"
                                        "status) [ -e " +
                                            running +
                                            " ] || exit 3 ;;\n"
                                            "start) " +
                                            step + "start && touch " + running +
                                            " ;;\n"
                                            "stop) rm -f " +
                                            running + " && " + step +
                                            "stop ;;\n"
                                            "prestop) " +
                                            step +
                                            "prestop ;;\n"
                                            "esac");
    // The key is the worker id that PrepareSteps registers. The command ends after the version and
    // a space, with no step name yet.
    return package.Conf("resource", R"({"step": {"command": ")" + step + R"("}})");
}

Strings TakeSteps()
{
    Strings steps = ReadLines(kSteps + "/log");
    WriteFile(kSteps + "/log", "", 0666);
    return steps;
}

void FailAt(const std::string& step)
{
    WriteFile(kSteps + "/fail", step);
}

void PauseAt(const std::string& step)
{
    // Without this, pausing at the same step twice would let IsPaused accept the report of the
    // first pause.
    std::remove((kSteps + "/paused").c_str());
    WriteFile(kSteps + "/pause", step);
}

// For a pause at "demo 1 start" the report must be that text and the newline that echo adds.
bool IsPaused()
{
    // The paused step names itself: a script of an earlier pause that has not seen the new one yet, as a
    // killed host's may, does not count.
    return Exists(kSteps + "/paused") && ReadText(kSteps + "/paused") == ReadText(kSteps + "/pause") + "\n";
}

void WriteUserData()
{
    for (const char* folder : {"/volume1/@appdata", "/volume1/@apphome", "/usr/quor/etc/packages"}) {
        WriteFile(std::string(folder) + "/demo/data", "mine");
    }
}

bool IsUserDataIntact()
{
    // With one file gone the output holds "mine" twice at most, so a single comparison covers all
    // three.
    return TryShell(
               "cat /volume1/@appdata/demo/data /volume1/@apphome/demo/data /usr/quor/etc/packages/demo/data")
               .output == "mineminemine";
}

} // namespace test
