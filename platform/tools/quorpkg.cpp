// The package command of QVX. Each command is a call of the library. On a terminal it speaks to people;
// with --json, or when its output goes to a program, it prints the library's answer as JSON on one line.

#include <quorpkg/auto_upgrade.h>
#include <quorpkg/errcode.h>
#include <quorpkg/operation.h>
#include <quorpkg/package_info.h>
#include <quorpkg/package_manager.h>
#include <quorpkg/package_utils.h>

#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace QUORPackageOperation;
using namespace QUORPackageTool;

constexpr int kExitUsage = 2;
constexpr char kLanguage[] = "enu";

struct Command {
    const char* name;
    const char* synopsis;
    const char* summary;
    const char* details;
};

constexpr Command kCommands[] = {
    {"install", "install ARCHIVE...", "install, upgrade or repair packages",
     "Installs each qbx archive, dependencies first. An archive of a package that is installed upgrades it,\n"
     "or repairs it when the version is the same. An installed package is left stopped: start it with\n"
     "\"quorpkg start NAME\"."},
    {"uninstall", "uninstall NAME", "remove a package and keep its data",
     "Stops the package and removes it. Its shares and databases stay, with their data."},
    {"start", "start NAME...", "start packages",
     "Starts the packages, each after the packages that it needs. A package that it needs and that does not\n"
     "run is not started for it: name that one too."},
    {"stop", "stop NAME...", "stop packages", "Stops the packages, each after those that need it."},
    {"restart", "restart NAME...", "stop packages and start them again",
     "Stops the packages, each after those that need it, then starts them, each after those that it needs."},
    {"info", "info NAME", "show one installed package",
     "Shows an installed package's version, display name, status, description and the packages that it\n"
     "needs."},
    {"list", "list [FIELD...]", "list the installed packages",
     "Lists the installed packages with their versions. Each FIELD adds a column, such as \"status\"\n"
     "(running, stop, start_failed, broken, ...), \"description\" or \"dependent_packages\"."},
    {"serverlist", "serverlist", "list what the package store offers",
     "Lists the packages that the store and the configured feeds offer for this machine."},
    {"chkupgradepkg", "chkupgradepkg", "run the scheduled check for updates",
     "Checks the store for newer versions of the installed packages, as the schedule does, and upgrades\n"
     "those that the automatic upgrade's settings allow. It names what it upgraded, and each package that\n"
     "the store offers newer and that it did not upgrade."},
};

// What the person can do about a refusal, by its code, where the command does not change it.
const std::map<int, const char*> kAdvice = {
    {kErrServicesNotReady, "start the system services that it needs (systemctl start SERVICE), then run the "
                           "command again"},
    {kErrDependenciesNotStarted, "start the packages that it needs first"},
    {kErrDependersNotStopped, "stop the packages that need it first"},
    {kErrDependencyCycle, "the archives need each other: change the dependencies of one of them"},
    {kErrDowngrade, "an older version does not replace a newer one: remove the package first"},
    {kErrNoSpace, "make room where the cause says, then install again"},
    {kErrNoVolume, "make a volume writable, or create one, then install again"},
    {kErrNoSignature, "sign the archive with \"quorarchive --sign KEY ARCHIVE\", or allow unsigned packages"},
    {kErrSignatureBroken, "the archive changed after it was signed: sign it again, or fetch it again"},
    {kErrInvalidPrivilege, "a package that the maker did not sign runs as its own account and takes nothing "
                           "of another's: change its conf/privilege"},
    {kErrInternalWorker, "a package that the maker did not sign uses only the public resources: change its "
                         "conf/resource"},
    {kErrPrivilege, "the account or the folders that the cause names stand in the way: remove them, or "
                    "rename the package"},
    {kErrStartFailed, "see the cause and the package's log, /var/log/packages/NAME.log"},
    {kErrStopFailed, "see the cause and the package's log, /var/log/packages/NAME.log"},
    {kErrPortConflict, "another service uses the port: stop it, or change the package's port"},
};

const Command* Find(const std::string& name)
{
    const auto found =
        std::ranges::find_if(kCommands, [&](const Command& command) { return command.name == name; });
    return found == std::end(kCommands) ? nullptr : found;
}

void PrintUsage(std::ostream& out)
{
    out << "usage: quorpkg COMMAND [--json|--text] [ARGUMENT...]\n\ncommands:\n";
    for (const Command& command : kCommands) {
        out << "  " << command.synopsis
            << std::string(30 - std::min<std::size_t>(29, std::strlen(command.synopsis)), ' ')
            << command.summary << '\n';
    }
    out << "\n\"quorpkg help COMMAND\" says more of one, and \"quorpkg --version\" gives the version.\n"
           "The commands that change packages need root. The answer is text on a terminal and JSON\n"
           "elsewhere, or as --json or --text ask. The exit status is 0 when all went well, 1 when\n"
           "something failed and 2 for a wrong call.\n";
}

void PrintHelp(const Command& command)
{
    std::cout << "usage: quorpkg " << command.synopsis << "\n\n" << command.details << '\n';
}

int Misused(const std::string& problem, const Command* command)
{
    std::cerr << "quorpkg: " << problem << '\n';
    if (command != nullptr) {
        std::cerr << "usage: quorpkg " << command->synopsis << '\n';
    } else {
        PrintUsage(std::cerr);
    }
    return kExitUsage;
}

std::string Text(const Json::Value& value)
{
    std::string text = value.isString() ? value.asString()
                       : value.isNull() ? ""
                                        : Json::FastWriter().write(value);
    if (text.ends_with('\n')) {
        text.pop_back();
    }
    // A package's own words reach the terminal too, and none of them may steer it.
    std::string shown;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Also the controls of the upper half, as UTF-8 writes them: 0xc2 0x80 to 0xc2 0x9f.
        const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
        const bool upperControl = byte == 0xc2 && next >= 0x80 && next <= 0x9f;
        if (byte < 0x20 || byte == 0x7f || upperControl) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, upperControl ? "\\u%04x" : "\\x%02x",
                          upperControl ? next : byte);
            shown += escaped;
            at += upperControl ? 1 : 0;
        } else {
            shown += text[at];
        }
    }
    return shown;
}

// "install" gives "installed", and so on; what was done, once it succeeded.
std::string Done(const std::string& action)
{
    static const std::map<std::string, std::string> kDone = {
        {"install", "installed"},     {"upgrade", "upgraded"}, {"repair", "repaired"},
        {"uninstall", "removed"},     {"start", "started"},    {"stop", "stopped"},
        {"reinstall", "reinstalled"},
    };
    const auto found = kDone.find(action);
    return found == kDone.end() ? action + " done" : found->second;
}

// What was done to a package, with its versions: "installed 1.0-1", "upgraded 1.0-1 to 1.1-2", and for an
// install of the version that was installed "reinstalled 1.0-1, the version that was installed".
std::string Done(const Json::Value& result)
{
    const std::string action = Text(result["action"]);
    const std::string version = Text(result["version"]);
    const std::string installed = Text(result["installedVersion"]);
    if (version.empty()) {
        return Done(action);
    }
    if (action == "upgrade" && installed == version) {
        return "reinstalled " + version + ", the version that was installed";
    }
    return Done(action) + ' ' +
           (installed.empty() || action == "repair" ? version : installed + " to " + version);
}

// A package's result that the library counts a success and that carries an error: an upgrade whose new
// version is in place and did not start.
bool DoneButFailed(const Json::Value& result)
{
    return result["success"].asBool() && result["error"]["code"].isInt() &&
           result["error"]["code"].asInt() != 0;
}

// The installed packages as the list gives them, read once and only where a failure names some.
const Json::Value& InstalledPackages()
{
    static const Json::Value packages = [] {
        Json::Value answer;
        GetInstalledInfoList(/*force=*/false, "", kLanguage, {}, answer);
        return answer["packages"];
    }();
    return packages;
}

// The library names the packages that stand in the way by their display names, joined by ", "; a person
// types the name, so that comes first, with the display name beside it where it differs.
std::string Typed(const std::string& displayNames)
{
    std::string shown;
    for (std::size_t at = 0; at < displayNames.size();) {
        const std::size_t end = std::min(displayNames.find(", ", at), displayNames.size());
        const std::string display = displayNames.substr(at, end - at);
        at = end + 2;
        std::string named = Text(display);
        for (const Json::Value& package : InstalledPackages()) {
            if (package["name"].asString() == display || package["id"].asString() == display) {
                const std::string id = package["id"].asString();
                named = Text(id) + (id == display ? "" : " (" + Text(display) + ")");
                break;
            }
        }
        shown += (shown.empty() ? "" : ", ") + named;
    }
    return shown;
}

// "counter >= 2.0" of a constraint that the library writes as "counter": {">=": "2.0"}.
std::string Constraint(const std::string& name, const Json::Value& rule)
{
    std::string shown = Text(name);
    for (const std::string& op : rule.isObject() ? rule.getMemberNames() : std::vector<std::string>()) {
        shown += ' ' + Text(op) + ' ' + Text(rule[op]);
    }
    return shown;
}

// Dependencies that are unmet, told apart by whether the package is there in a version that does not fit.
void PrintUnmet(const Json::Value& constraints)
{
    std::string missing;
    std::string unfit;
    for (const std::string& name : constraints.getMemberNames()) {
        Json::Value installed;
        if (GetInstalledInfo(/*force=*/false, "", kLanguage, {}, installed, name)->HasError()) {
            missing += (missing.empty() ? "" : ", ") + Constraint(name, constraints[name]);
        } else {
            unfit += (unfit.empty() ? "" : ", ") + Text(name) + ' ' + Text(installed["version"]) + " (needs" +
                     Constraint("", constraints[name]) + ')';
        }
    }
    if (!missing.empty()) {
        std::cerr << "  not installed: " << missing << '\n';
    }
    if (!unfit.empty()) {
        std::cerr << "  installed in a version that does not fit: " << unfit << '\n';
    }
}

// "pgsql-adapter.service (inactive)" of {"pgsql-adapter.service": "inactive"}; a list or a text as it is.
std::string Services(const Json::Value& services)
{
    if (!services.isObject()) {
        std::string shown;
        for (const Json::Value& service : services.isArray() ? services : Json::Value(Json::arrayValue)) {
            shown += (shown.empty() ? "" : ", ") + Text(service);
        }
        return services.isArray() ? shown : Text(services);
    }
    std::string shown;
    for (const std::string& service : services.getMemberNames()) {
        shown += (shown.empty() ? "" : ", ") + Text(service) + " (" + Text(services[service]) + ')';
    }
    return shown;
}

// What the person can do about a refusal, by the command, the code and, for a lock, its cause. The library's
// own texts say what is wrong.
std::string Advice(const std::string& command, int code, const std::string& cause)
{
    if (code == kErrLockBusy) {
        return cause.find("holder=[") != std::string::npos
                   ? "another operation holds the packages' lock: run the command again once it has ended"
               : cause == "it needs root" ? "run it as root"
                                          : "the lock cannot be had for the cause given: mend that, then run "
                                            "the command again";
    }
    if (code == kErrGeneral) {
        return command == "install" ? "check that the file exists and is a qbx archive" : "";
    }
    if (code == kErrDependency) {
        return command == "uninstall" ? "remove the packages that need it first"
                                      : "install or start the packages that it needs first";
    }
    const auto advice = kAdvice.find(code);
    return advice == kAdvice.end() ? "" : advice->second;
}

// Every member of a refusal's error beside its code and description, the known ones with a label, so that
// nothing that the library says is lost.
void PrintCauses(const Json::Value& error, int code)
{
    const std::map<std::string, std::string> kLabels = {
        {"unStartPkgList", "installed but not running"},
        {"unstart_packages", "not running"},
        {"brokenPkgs", "would break"},
        {"replacedPkgs", "would be replaced"},
        {"instPackageList", "conflicts with"},
        {"port", "port in use"},
        {"current_os", "this system"},
        {"require_os", "the package needs"},
        {"curVersion", "refused version"},
        {"insVersion", "version limit"},
    };
    const std::set<std::string> kShownElsewhere = {"code", "description", "cause", "worker_msg"};
    for (const std::string& key : error.getMemberNames()) {
        const Json::Value& value = error[key];
        if (kShownElsewhere.contains(key) || value.isNull() ||
            (value.isString() && value.asString().empty()) || (value.isObject() && value.empty())) {
            continue;
        }
        if ((key == "packages" || key == "uninstall_packages") && value.isObject()) {
            PrintUnmet(value);
        } else if (key == "packages" || key == "deppkg") {
            const char* label = code == kErrDependersNotStopped ? "still running and need it"
                                : code == kErrAffectsOthers     ? "would be stopped"
                                : key == "deppkg"               ? "needed by"
                                                                : "packages";
            std::cerr << "  " << label << ": " << (value.isString() ? Typed(value.asString()) : Text(value))
                      << '\n';
        } else if (key == "serviceNoStarted" || key == "services") {
            std::cerr << (code == kErrRestartServices ? "  services that did not restart: "
                                                      : "  services not running: ")
                      << Services(value) << '\n';
        } else if (key == "firmware") {
            std::cerr << "  needs the system version " << Text(value)
                      << (code == kErrOsTooOld   ? " or newer"
                          : code == kErrOsTooNew ? " or older"
                                                 : "")
                      << '\n';
        } else if (const auto label = kLabels.find(key); label != kLabels.end()) {
            const bool named = value.isString() && (key.ends_with("PkgList") || key.ends_with("Pkgs") ||
                                                    key.ends_with("packages"));
            std::cerr << "  " << label->second << ": " << (named ? Typed(value.asString()) : Text(value))
                      << '\n';
        } else {
            std::cerr << "  " << Text(key) << ": " << Text(value) << '\n';
        }
    }
}

// Why a document failed, what stood in the way and what to do, under the line that says what failed.
void PrintDetails(const Json::Value& document, const std::string& command, const std::string& package)
{
    const Json::Value& error = document["error"];
    const int code = error["code"].isInt() ? error["code"].asInt() : 0;
    if (error.isMember("cause")) {
        std::cerr << "  cause: " << Text(error["cause"]) << '\n';
    }
    for (const Json::Value& message : error["worker_msg"]) {
        std::cerr << "  resource: " << Text(message["key"]) << ' ' << Text(message["message"]) << '\n';
    }
    for (const Json::Value& script : document["scripts"]) {
        if (script["code"].isInt() && script["code"].asInt() != 0) {
            std::cerr << "  script " << Text(script["type"]) << " exited with " << script["code"].asInt();
            const std::string said = Text(script["message"]);
            std::cerr << (said.empty() ? "" : ": " + said) << '\n';
            for (const Json::Value& line : script["output"]) {
                std::cerr << "    | " << Text(line) << '\n';
            }
            if (script.isMember("cause")) {
                std::cerr << "    why: " << Text(script["cause"]) << '\n';
            }
            if (script.isMember("log")) {
                std::cerr << "    all it wrote: " << Text(script["log"]) << '\n';
            }
        }
    }
    PrintCauses(error, code);
    if (std::string said = Advice(command, code, error["cause"].isString() ? error["cause"].asString() : "");
        !said.empty()) {
        if (const std::size_t name = said.find("NAME"); name != std::string::npos && !package.empty()) {
            said.replace(name, 4, package);
        }
        std::cerr << "  what to do: " << said << '\n';
    }
}

// The failure of one document: what was refused, why, and what to do.
// An upgrade removes the old version before the new version's preinst runs, so a failure from there on
// leaves the package listed broken in its old version, until an upgrade finishes it or a removal takes it.
void PrintLeftBroken(const Json::Value& result, const std::string& package)
{
    Json::Value entry;
    if (GetInstalledInfo(/*force=*/true, "", kLanguage, {"status"}, entry, package)->HasError() ||
        entry["additional"]["status"].asString() != "broken" || !result["version"].isString() ||
        entry["version"] == result["version"]) {
        return;
    }
    std::cerr
        << "  " << Text(package) << " is left broken: its version " << Text(entry["version"])
        << " was removed before the new version failed\n"
        << "  what to do: install a sound archive of the new version to finish the upgrade, or uninstall "
        << Text(package) << '\n';
}

void PrintFailure(const Json::Value& document, const std::string& subject, const std::string& package,
                  const std::string& command)
{
    const Json::Value& error = document["error"];
    const std::string action = document["action"].isString() ? document["action"].asString() : "operation";
    std::cerr << subject << action << " failed";
    if (const std::string description = Text(error["description"]); !description.empty()) {
        std::cerr << ": " << description;
    }
    if (const int code = error["code"].isInt() ? error["code"].asInt() : 0; code != 0) {
        std::cerr << " (error " << code << ')';
    }
    std::cerr << '\n';
    PrintDetails(document, command, package);
    if ((action == "upgrade" || action == "repair") && !package.empty()) {
        PrintLeftBroken(document, package);
    }
}

// What to do about an archive that cannot be read, by what its cause names.
const char* UnreadAdvice(const std::string& cause)
{
    if (cause.find("signature") != std::string::npos) {
        return kAdvice.at(kErrSignatureBroken);
    }
    if (cause.find("INFO") != std::string::npos) {
        return "mend the archive's INFO as the cause says, then pack it again";
    }
    return "check that the file exists and is a qbx archive";
}

// The archives that a batch could not read or order, each with what to do: the library joins their causes,
// each "the archive ARCHIVE cannot be read: CAUSE", in one.
void PrintUnread(const Json::Value& error)
{
    constexpr std::string_view kArchive = "the archive ";
    constexpr std::string_view kUnread = " cannot be read: ";
    const std::string causes = error["cause"].isString() ? error["cause"].asString() : "";
    for (std::size_t at = 0; at < causes.size();) {
        std::size_t end = causes.find(std::string("; ") + kArchive.data(), at);
        end = end == std::string::npos ? causes.size() : end;
        const std::string cause = causes.substr(at, end - at);
        at = end + 2;
        const std::size_t unread = cause.find(kUnread);
        if (cause.starts_with(kArchive) && unread != std::string::npos) {
            std::cerr << "quorpkg: cannot read "
                      << Text(cause.substr(kArchive.size(), unread - kArchive.size())) << ": "
                      << Text(cause.substr(unread + kUnread.size())) << '\n'
                      << "  what to do: " << UnreadAdvice(cause.substr(unread)) << '\n';
        } else {
            std::cerr << "quorpkg: cannot order the archives: " << Text(cause) << '\n'
                      << "  what to do: " << kAdvice.at(kErrDependencyCycle) << '\n';
        }
    }
    if (causes.empty()) {
        std::cerr << "quorpkg: cannot read the archives: " << Text(error["description"]) << '\n';
    }
}

// Whether the library knows no installed package of that name.
bool IsAbsent(const std::string& name)
{
    Json::Value installed;
    return GetInstalledInfo(/*force=*/true, "", kLanguage, {}, installed, name)->GetErrorCode() ==
           kErrNotInstalled;
}

// Whether an answer is that of a package that is not installed. A start of one fails as that of any name that
// the library cannot read, and a stop of one is done before it is prepared; the library's query tells them
// apart.
bool IsNotInstalled(const Json::Value& result, const std::string& command)
{
    const bool unread =
        command == "start" && !result["success"].asBool() && result["error"]["code"] == kErrGeneral;
    const bool unprepared = command == "stop" && result["success"].asBool() && result["stage"] == "prepare";
    return (unread || unprepared) && IsAbsent(result["package"].asString());
}

// One line for each package of an operation's answer, and the failures' reasons.
int SayDone(const OperationContext& context, const std::string& command,
            const std::vector<std::string>& names)
{
    Json::Value document = context.GetData();
    // A removal answers for its one package, also where it failed before it knew it.
    if (!document.isMember("action") || document["action"] == "prepare") {
        document["action"] = command;
    }
    if (command == "uninstall" && !document.isMember("package")) {
        document["package"] = names.front();
    }
    // A batch answers for each package in "results", and has none where it had no package to work on.
    const bool batch = command == "start" || command == "stop" || command == "install";
    Json::Value results = document["results"];
    if (!results.isArray() && batch) {
        results = Json::arrayValue;
    } else if (!results.isArray()) {
        results.append(document);
    }
    bool failed = context.HasError();
    std::set<std::string> answered;
    for (const Json::Value& result : results) {
        const std::string package = Text(result["package"]);
        answered.insert(result["package"].asString());
        const std::string subject = package.empty() ? "quorpkg: " : package + ": ";
        const int code = result["error"]["code"].isInt() ? result["error"]["code"].asInt() : 0;
        if (IsNotInstalled(result, command)) {
            std::cerr << package << " is not installed\n";
            failed = true;
        } else if (DoneButFailed(result)) {
            // An upgrade whose new version is in place but did not start: it is not running now.
            std::cerr << subject << Done(result)
                      << ", but its start failed: " << Text(result["error"]["description"]) << " (error "
                      << code << ")\n";
            PrintDetails(result, "start", package);
            failed = true;
        } else if (result["success"].asBool()) {
            std::cout << subject << Done(result) << '\n';
        } else {
            PrintFailure(result, subject, package, command);
        }
        if (const Json::Value& reboot = result["installReboot"];
            result["success"].asBool() && reboot.isBool() && reboot.asBool()) {
            std::cout << subject << "restart the machine to finish\n";
        }
    }
    // Of several names, the library leaves out those that are not installed.
    if (command == "start" || command == "stop") {
        for (const std::string& name : names) {
            if (!answered.contains(name)) {
                std::cerr << Text(name) << " is not installed\n";
                failed = true;
            }
        }
    }
    // A fault of the batch's own, such as an archive that cannot be read, has no package's result; the first
    // failure of a package that the batch repeats is shown once, with its package.
    const Json::Value& error = document["error"];
    const bool repeated =
        std::ranges::any_of(results, [&](const Json::Value& result) { return result["error"] == error; });
    if (batch && !document["success"].asBool() && !error.isMember("package") && error["code"].isInt() &&
        error["code"].asInt() != 0 && !repeated) {
        if (command == "install" && error["code"] == kErrGeneral) {
            PrintUnread(error);
        } else {
            PrintFailure(document, "quorpkg: ", "", command);
        }
    }
    return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}

// A table with a header, each column as wide as its widest cell.
void PrintTable(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column + 1 < row.size()) {
                line += std::string(widths[column] - row[column].size() + 2, ' ');
            }
        }
        std::cout << line << '\n';
    }
}

int SayList(const OperationContext& context, const Json::Value& answer,
            const std::vector<std::string>& fields, const char* title)
{
    if (context.HasError()) {
        PrintFailure(context.GetData(), "quorpkg: ", "", "list");
        return EXIT_FAILURE;
    }
    std::vector<std::vector<std::string>> rows = {{"NAME", "VERSION", title}};
    for (const std::string& field : fields) {
        std::string heading = field;
        std::ranges::transform(heading, heading.begin(), [](unsigned char c) { return std::toupper(c); });
        rows.front().push_back(heading);
    }
    for (const Json::Value& package : answer["packages"]) {
        std::vector<std::string> row = {Text(package["id"]), Text(package["version"]),
                                        Text(package.isMember("name") ? package["name"] : package["dname"])};
        for (const std::string& field : fields) {
            row.push_back(Text(package["additional"][field]));
        }
        rows.push_back(std::move(row));
    }
    if (rows.size() == 1) {
        std::cout << "no packages\n";
        return EXIT_SUCCESS;
    }
    PrintTable(rows);
    // The status comes of each package's own script, which only root may run; others see "NA".
    if (geteuid() != 0 && std::ranges::any_of(fields, [](const std::string& field) {
            return QUOR_PACKAGE::PackageUtils::ParseAdditional(std::vector{field}) == InfoMask::kStatus;
        })) {
        std::cerr << "quorpkg: only root can read the status of a package: run it as root to see it\n";
    }
    return EXIT_SUCCESS;
}

// The answer of a query that succeeded, and otherwise the context, as JSON on one line. A store's list is
// megabytes, so it goes out as it is written rather than as one more copy in a text; the writer that does so
// is slower, so the others are written whole.
int PrintJson(const OperationContext& context, const Json::Value* answer = nullptr, bool streamed = false)
{
    bool failed = context.HasError();
    // Not a conditional of the two: the context's data comes by value, and the answer would be copied.
    const Json::Value data = failed || answer == nullptr ? context.GetData() : Json::Value();
    const Json::Value& shown = failed || answer == nullptr ? data : *answer;
    // The answer stays as the library gives it; the status says what the text's would.
    const Json::Value& results = shown["results"];
    failed = failed || (results.isArray() && std::ranges::any_of(results, DoneButFailed));
    if (streamed) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
        writer->write(shown, &std::cout);
        std::cout << '\n';
    } else {
        std::cout << Json::FastWriter().write(shown);
    }
    return failed ? EXIT_FAILURE : EXIT_SUCCESS;
}

// The library installs each archive stopped, and refuses one whose dependencies do not run. Where the call
// brings a dependency too, it is started and the archive that needs it installed again, as one would by hand.
std::unique_ptr<OperationBatchContext> Install(const std::vector<std::string>& archives,
                                               const std::string& job)
{
    std::unique_ptr<OperationBatchContext> first =
        InstallPackagesFromQbx(archives, /*daemonReload=*/true, job);
    std::set<std::string> installed;
    for (OperationContext& result : first->GetContexts()) {
        if (!result.HasError()) {
            installed.insert(result.GetData("package").asString());
        }
    }
    std::vector<std::string> again;
    std::set<std::string> needed;
    for (OperationContext& result : first->GetContexts()) {
        const std::string archive = result.GetData("qbx").asString();
        QUORPackageTool::PackageInfo info;
        if (result.GetErrorCode() != kErrDependency ||
            !QUORPackageTool::PackageManager::queryPackageFileInfo(archive, info, kTypeNone, nullptr)) {
            continue;
        }
        bool needs = false;
        for (const QUORPackageTool::PackageBasicInfo& dependency : info.install_dep_packages) {
            if (installed.contains(dependency.name)) {
                needed.insert(dependency.name);
                needs = true;
            }
        }
        if (needs) {
            again.push_back(archive);
        }
    }
    if (again.empty()) {
        return first;
    }
    auto batch = std::make_unique<OperationBatchContext>();
    if (first->GetErrorCode() != 0 && !first->GetError().isMember("package")) {
        batch->SetData("error", first->GetError());
        batch->SetFailed();
    }
    for (OperationContext& result : first->GetContexts()) {
        if (std::ranges::find(again, result.GetData("qbx").asString()) == again.end()) {
            batch->AppendContext(result);
        }
    }
    for (const auto& step : {StartPackages(needed, "install", kLanguage, ""),
                             InstallPackagesFromQbx(again, /*daemonReload=*/true, job)}) {
        for (const OperationContext& result : step->GetContexts()) {
            batch->AppendContext(result);
        }
    }
    return batch;
}

// "12 KiB", "312.4 MiB", "4.3 GiB".
std::string Bytes(std::uint64_t count)
{
    constexpr std::uint64_t kMebi = 1U << 20;
    constexpr std::uint64_t kGibi = 1U << 30;
    char text[32];
    if (count < kMebi) {
        std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>(count >> 10));
    } else {
        const bool gibi = count >= kGibi;
        std::snprintf(text, sizeof text, gibi ? "%.1f GiB" : "%.1f MiB",
                      static_cast<double>(count) / static_cast<double>(gibi ? kGibi : kMebi));
    }
    return text;
}

// While an install runs, a person on a terminal sees on one line of standard error which archive it is at,
// the phase of its install and how much of its payload is unpacked, as the library publishes them for the
// command's own job.
class ShownProgress {
public:
    explicit ShownProgress(bool shown) : job_(shown ? "quorpkg-" + std::to_string(getpid()) : "")
    {
        if (shown) {
            watcher_ = std::thread([this] { Watch(); });
        }
    }
    ~ShownProgress() { End(); }
    ShownProgress(const ShownProgress&) = delete;
    ShownProgress& operator=(const ShownProgress&) = delete;

    /// Empty when nothing is shown: the library then publishes nothing.
    const std::string& Job() const { return job_; }

    /// Clears the line for the answer.
    void End()
    {
        if (!watcher_.joinable()) {
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            over_ = true;
        }
        woken_.notify_one();
        watcher_.join();
        std::cerr << "\r\033[K" << std::flush;
        // The library keeps a job's last progress for readers that come later; this one has none.
        unlink(("/run/quorpkg_progress_" + job_).c_str());
    }

private:
    void Watch()
    {
        std::unique_lock lock(mutex_);
        while (!woken_.wait_for(lock, std::chrono::milliseconds(200), [this] { return over_; })) {
            Json::Value progress;
            OperationContext context;
            if (GetJobProgress(job_, progress, context) && progress["status"] == "running") {
                std::cerr << "\r\033[K" << Line(progress) << std::flush;
            }
        }
    }

    // "[1/2] greeter.qbx: unpacking 12.0 of 300.5 MiB".
    static std::string Line(const Json::Value& progress)
    {
        const Json::Value& data = progress["data"];
        const std::string archive = data["qbx"].asString();
        std::string line = "[" + std::to_string(progress["current"].asUInt()) + "/" +
                           std::to_string(progress["total"].asUInt()) + "] " +
                           archive.substr(archive.find_last_of('/') + 1);
        if (data.isMember("phase")) {
            line += ": " + data["phase"].asString();
        }
        if (const Json::Value& payload = data["payload"]; payload.isObject()) {
            line += " " + Bytes(payload["bytes"].asUInt64());
            if (payload.isMember("total")) {
                line += " of " + Bytes(payload["total"].asUInt64());
            }
        }
        return line;
    }

    std::string job_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool over_ = false;
    std::thread watcher_;
};

// The installed packages' versions, by name.
std::map<std::string, std::string> InstalledVersions()
{
    Json::Value answer;
    GetInstalledInfoList(/*force=*/true, "", kLanguage, {}, answer);
    std::map<std::string, std::string> versions;
    for (const Json::Value& package : answer["packages"]) {
        versions[package["id"].asString()] = package["version"].asString();
    }
    return versions;
}

// What a check for updates upgraded, and each package that the store offers newer and that is still as it
// was: the check itself answers only whether it ran, and names the refusals in the system log.
int SayChecked(bool checked, const std::map<std::string, std::string>& before)
{
    const std::map<std::string, std::string> after = InstalledVersions();
    for (const auto& [name, version] : after) {
        if (const auto was = before.find(name); was != before.end() && was->second != version) {
            std::cout << Text(name) << ": upgraded " << Text(was->second) << " to " << Text(version) << '\n';
        }
    }
    bool behind = false;
    Json::Value offered;
    GetServerList(/*force=*/false, /*official=*/true, kLanguage, offered);
    for (const Json::Value& package : offered["packages"]) {
        const std::string name = package["id"].asString();
        const auto installed = after.find(name);
        if (installed != after.end() &&
            PackageBasicInfo(name, package["version"].asString())
                .compare(PackageBasicInfo(name, installed->second), PKG_VERSION_GT)) {
            std::cerr << Text(name) << ": the store offers " << Text(package["version"]) << ", and "
                      << Text(installed->second) << " stays: the system log says why\n";
            behind = true;
        }
    }
    if (!checked) {
        std::cerr << "the check for updates failed: see the system log\n";
    } else if (!behind && after == before) {
        std::cout << "the check for updates ran: nothing to upgrade\n";
    }
    return checked && !behind ? EXIT_SUCCESS : EXIT_FAILURE;
}

// One installed package: its version, names, status, description and what it needs.
int SayInfo(const std::string& name, bool json)
{
    Json::Value answer;
    const auto context = GetInstalledInfo(/*force=*/true, "", kLanguage,
                                          {"status", "description", "dependent_packages"}, answer, name);
    if (json) {
        return PrintJson(*context, &answer);
    }
    if (context->GetErrorCode() == kErrNotInstalled) {
        std::cerr << Text(name) << " is not installed\n";
        return EXIT_FAILURE;
    }
    if (context->HasError()) {
        PrintFailure(context->GetData(), "quorpkg: ", name, "info");
        return EXIT_FAILURE;
    }
    const Json::Value& additional = answer["additional"];
    std::string needs;
    const Json::Value& dependencies = additional["dependent_packages"];
    for (const std::string& dependency :
         dependencies.isObject() ? dependencies.getMemberNames() : std::vector<std::string>()) {
        needs += (needs.empty() ? "" : ", ") + Constraint(dependency, dependencies[dependency]);
    }
    PrintTable({{"name:", Text(answer["id"])},
                {"version:", Text(answer["version"])},
                {"display name:", Text(answer["name"])},
                {"status:", Text(additional["status"])},
                {"description:", Text(additional["description"])},
                {"needs:", needs.empty() ? "nothing" : needs}});
    return EXIT_SUCCESS;
}

// The commands that change packages. The library refuses them to others than root, but only once it has
// begun, and in its own terms.
bool ChangesPackages(const std::string& name)
{
    return name != "list" && name != "serverlist" && name != "info";
}

int Run(const Command& command, const std::vector<std::string>& arguments, bool json)
{
    const std::string name = command.name;
    const std::set<std::string> names(arguments.begin(), arguments.end());
    const auto say = [&](const OperationContext& context) {
        return json ? PrintJson(context) : SayDone(context, name, arguments);
    };
    if (!json && ChangesPackages(name) && geteuid() != 0) {
        std::cerr << "quorpkg: " << name << " needs root: run it as root\n";
        return EXIT_FAILURE;
    }
    Json::Value answer;
    if (name == "install") {
        ShownProgress progress(!json && isatty(STDERR_FILENO) != 0);
        const auto done = Install(arguments, progress.Job());
        progress.End();
        return say(*done);
    }
    if (name == "uninstall") {
        // The removal of a name that is not installed still sweeps what a killed removal left, and answers as
        // one that removed a package: only the library's query before it tells them apart.
        const bool absent = !json && IsAbsent(arguments.front());
        Json::Value answers;
        const auto removed = UninstallPackage(arguments.front(), answers, kLanguage, "");
        if (absent && !removed->HasError()) {
            std::cerr << Text(arguments.front()) << " is not installed\n";
            return EXIT_FAILURE;
        }
        return say(*removed);
    }
    if (name == "start") {
        return say(*StartPackages(names, name, kLanguage, ""));
    }
    if (name == "stop") {
        return say(*StopPackages(names, name, kLanguage, ""));
    }
    if (name == "restart") {
        const auto stopped = StopPackages(names, "stop", kLanguage, "");
        if (json && stopped->HasError()) {
            return PrintJson(*stopped);
        }
        if (!json && (SayDone(*stopped, "stop", arguments) != EXIT_SUCCESS)) {
            return EXIT_FAILURE;
        }
        return json ? PrintJson(*StartPackages(names, "start", kLanguage, ""))
                    : SayDone(*StartPackages(names, "start", kLanguage, ""), "start", arguments);
    }
    if (name == "info") {
        return SayInfo(arguments.front(), json);
    }
    if (name == "list") {
        // Fields that a package's services and scripts, the settings or the store answer, which no record of
        // the installed packages dates. The rest comes from the records, and the cache holds it while they
        // stay as they were.
        static constexpr const char* kLive[] = {"status", "log_path", "installing_progress", "autoupdate",
                                                "available_operation"};
        const bool live = std::ranges::any_of(arguments, [](const std::string& field) {
            return std::ranges::any_of(kLive,
                                       [&](const char* key) { return strcasecmp(field.c_str(), key) == 0; });
        });
        const auto context = GetInstalledInfoList(/*force=*/live, "", kLanguage, arguments, answer);
        return json ? PrintJson(*context, &answer) : SayList(*context, answer, arguments, "TITLE");
    }
    if (name == "serverlist") {
        const auto context = GetServerList(/*force=*/true, /*official=*/true, kLanguage, answer);
        return json ? PrintJson(*context, &answer, /*streamed=*/true)
                    : SayList(*context, answer, {}, "TITLE");
    }
    const std::map<std::string, std::string> before =
        json ? std::map<std::string, std::string>() : InstalledVersions();
    // The empty language stands for that of the system's mail.
    const bool checked = QUORPackageTool::PMSCheckUpgrade(/*act=*/true, nullptr, "", nullptr);
    if (json) {
        answer["success"] = checked;
        return PrintJson(OperationContext(answer));
    }
    return SayChecked(checked, before);
}

// Why the arguments do not fit the command; empty when they do.
std::string Misfit(const std::string& name, const std::vector<std::string>& arguments)
{
    const auto option =
        std::ranges::find_if(arguments, [](const std::string& word) { return word.starts_with('-'); });
    if (option != arguments.end()) {
        return "knows no option \"" + *option + '"';
    }
    if ((name == "install" || name == "start" || name == "stop" || name == "restart") && arguments.empty()) {
        return name + " names no " + (name == "install" ? "archive" : "package");
    }
    if ((name == "uninstall" || name == "info") && arguments.size() != 1) {
        return name + " takes one package's name";
    }
    // What the library does not parse it leaves out, and the column would stand empty.
    const auto unknown = std::ranges::find_if(arguments, [&](const std::string& field) {
        return name == "list" &&
               QUOR_PACKAGE::PackageUtils::ParseAdditional(std::vector{field}) == InfoMask::kNone;
    });
    if (unknown != arguments.end()) {
        return "list knows no field \"" + *unknown + "\": see \"quorpkg help list\"";
    }
    if ((name == "serverlist" || name == "chkupgradepkg") && !arguments.empty()) {
        return name + " takes no arguments";
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    // The answer is for people on a terminal, and JSON for programs; either word says which, wherever it is.
    bool asJson = isatty(STDOUT_FILENO) == 0;
    std::erase_if(words, [&asJson](const std::string& word) {
        if (word == "--json" || word == "--text") {
            asJson = word == "--json";
            return true;
        }
        return false;
    });
    if (words.empty()) {
        return Misused("names no command", nullptr);
    }
    const std::string& first = words.front();
    if (first == "--version") {
        std::cout << "quorpkg " << QUORPKG_VERSION << '\n';
        return EXIT_SUCCESS;
    }
    if (first == "--help" || first == "-h" || first == "help") {
        const Command* command = words.size() > 1 ? Find(words[1]) : nullptr;
        if (words.size() > 1 && command == nullptr) {
            return Misused("knows no command \"" + words[1] + '"', nullptr);
        }
        command != nullptr ? PrintHelp(*command) : PrintUsage(std::cout);
        return EXIT_SUCCESS;
    }
    const Command* command = Find(first);
    if (command == nullptr && (first == "remove" || first == "rm" || first == "purge")) {
        return Misused("knows no command \"" + first + "\": did you mean uninstall?", Find("uninstall"));
    }
    if (command == nullptr) {
        return Misused("knows no command \"" + first + '"', nullptr);
    }
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    if (std::ranges::any_of(arguments,
                            [](const std::string& word) { return word == "--help" || word == "-h"; })) {
        PrintHelp(*command);
        return EXIT_SUCCESS;
    }
    if (const std::string misfit = Misfit(first, arguments); !misfit.empty()) {
        return Misused(misfit, command);
    }
    return Run(*command, arguments, asJson);
}
