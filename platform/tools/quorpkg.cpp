// The package command of QVX. Each command is one call of the library. On a terminal it speaks to people;
// with --json, or when its output goes to a program, it prints the library's answer as JSON on one line.

#include <quorpkg/auto_upgrade.h>
#include <quorpkg/errcode.h>
#include <quorpkg/operation.h>
#include <quorpkg/package_info.h>
#include <quorpkg/package_manager.h>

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
     "Starts the packages, each after the packages that it needs."},
    {"stop", "stop NAME...", "stop packages", "Stops the packages, each after those that need it."},
    {"list", "list [FIELD...]", "list the installed packages",
     "Lists the installed packages with their versions. Each FIELD adds a column, such as \"status\"\n"
     "(running, stop, start_failed, broken, ...)."},
    {"serverlist", "serverlist", "list what the package store offers",
     "Lists the packages that the store and the configured feeds offer for this machine."},
    {"chkupgradepkg", "chkupgradepkg", "run the scheduled check for updates",
     "Checks the store for newer versions of the installed packages, as the schedule does, and upgrades\n"
     "those that the automatic upgrade's settings allow."},
};

// What the person can do about a refusal, by its code. The library's own texts say what is wrong.
const std::map<int, const char*> kAdvice = {
    {kErrLockBusy, "another operation holds the packages' lock, or the command is not run as root: run it as "
                   "root, or again once the other operation has ended"},
    {kErrGeneral, "check that each file exists and is a qbx archive, and that the command runs as root"},
    {kErrDependency, "install or start the packages that it needs first, or remove those that need it"},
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
    out << "\n\"quorpkg help COMMAND\" says more of one. The answer is text on a terminal and JSON "
           "elsewhere,\n"
           "or as --json or --text ask. The exit status is 0 when all went well, 1 when something failed "
           "and\n"
           "2 for a wrong call.\n";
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

// The failure of one document: what was refused, why, and what to do.
void PrintFailure(const Json::Value& document, const std::string& subject, const std::string& package)
{
    const Json::Value& error = document["error"];
    const std::string action = document["action"].isString() ? document["action"].asString() : "operation";
    std::cerr << subject << action << " failed";
    if (const std::string description = Text(error["description"]); !description.empty()) {
        std::cerr << ": " << description;
    }
    const int code = error["code"].isInt() ? error["code"].asInt() : 0;
    if (code != 0) {
        std::cerr << " (error " << code << ')';
    }
    std::cerr << '\n';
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
            if (script.isMember("log")) {
                std::cerr << "    all it wrote: " << Text(script["log"]) << '\n';
            }
        }
    }
    // The packages that stand in the way, as the library names them: by name, or as a map of names.
    const std::pair<const char*, const char*> kLists[] = {
        {"packages", "not installed"},
        {"unStartPkgList", "not running"},
        {"deppkg", "needed by"},
        {"brokenPkgs", "would break"},
        {"unstart_packages", "not started"},
        {"uninstall_packages", "would be removed"},
    };
    for (const auto& [key, label] : kLists) {
        const Json::Value& list = error[key];
        std::string names = list.isObject() ? "" : Text(list);
        for (const std::string& name : list.isObject() ? list.getMemberNames() : std::vector<std::string>()) {
            names += (names.empty() ? "" : ", ") + name;
        }
        if (!names.empty()) {
            std::cerr << "  " << label << ": " << names << '\n';
        }
    }
    if (const auto advice = kAdvice.find(code); advice != kAdvice.end()) {
        std::string said = advice->second;
        if (const std::size_t name = said.find("NAME"); name != std::string::npos && !package.empty()) {
            said.replace(name, 4, package);
        }
        std::cerr << "  what to do: " << said << '\n';
    }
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
    Json::Value results = document["results"];
    if (!results.isArray()) {
        results.append(document);
    }
    for (const Json::Value& result : results) {
        const std::string package = Text(result["package"]);
        const std::string subject = package.empty() ? "quorpkg: " : package + ": ";
        if (result["success"].asBool()) {
            std::cout << subject << Done(result) << '\n';
        } else {
            PrintFailure(result, subject, package);
        }
    }
    // A fault of the batch's own, such as an archive that cannot be read, has no package's result.
    const Json::Value& error = document["error"];
    if (document["results"].isArray() && !document["success"].asBool() && !error.isMember("package") &&
        error["code"].isInt() && error["code"].asInt() != 0) {
        PrintFailure(document, "quorpkg: ", "");
    }
    return context.HasError() ? EXIT_FAILURE : EXIT_SUCCESS;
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
        PrintFailure(context.GetData(), "quorpkg: ", "");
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
    return EXIT_SUCCESS;
}

// The answer of a query that succeeded, and otherwise the context, as JSON on one line. A store's list is
// megabytes, so it goes out as it is written rather than as one more copy in a text; the writer that does so
// is slower, so the others are written whole.
int PrintJson(const OperationContext& context, const Json::Value* answer = nullptr, bool streamed = false)
{
    const bool failed = context.HasError();
    // Not a conditional of the two: the context's data comes by value, and the answer would be copied.
    const Json::Value data = failed || answer == nullptr ? context.GetData() : Json::Value();
    const Json::Value& shown = failed || answer == nullptr ? data : *answer;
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

int Run(const Command& command, const std::vector<std::string>& arguments, bool json)
{
    const std::string name = command.name;
    const std::set<std::string> names(arguments.begin(), arguments.end());
    const auto say = [&](const OperationContext& context) {
        return json ? PrintJson(context) : SayDone(context, name, arguments);
    };
    Json::Value answer;
    if (name == "install") {
        ShownProgress progress(!json && isatty(STDERR_FILENO) != 0);
        const auto done = Install(arguments, progress.Job());
        progress.End();
        return say(*done);
    }
    if (name == "uninstall") {
        Json::Value answers;
        return say(*UninstallPackage(arguments.front(), answers, kLanguage, ""));
    }
    if (name == "start") {
        return say(*StartPackages(names, name, kLanguage, ""));
    }
    if (name == "stop") {
        return say(*StopPackages(names, name, kLanguage, ""));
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
    // The empty language stands for that of the system's mail.
    const bool checked = QUORPackageTool::PMSCheckUpgrade(/*act=*/true, nullptr, "", nullptr);
    if (json) {
        answer["success"] = checked;
        return PrintJson(OperationContext(answer));
    }
    (checked ? std::cout : std::cerr)
        << (checked ? "the check for updates ran\n" : "the check for updates failed: see the system log\n");
    return checked ? EXIT_SUCCESS : EXIT_FAILURE;
}

// Why the arguments do not fit the command; empty when they do.
std::string Misfit(const std::string& name, const std::vector<std::string>& arguments)
{
    const auto option =
        std::ranges::find_if(arguments, [](const std::string& word) { return word.starts_with('-'); });
    if (option != arguments.end()) {
        return "knows no option \"" + *option + '"';
    }
    if ((name == "install" || name == "start" || name == "stop") && arguments.empty()) {
        return name + " names no " + (name == "install" ? "archive" : "package");
    }
    if (name == "uninstall" && arguments.size() != 1) {
        return "uninstall takes one package's name";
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
    if (first == "--help" || first == "-h" || first == "help") {
        const Command* command = words.size() > 1 ? Find(words[1]) : nullptr;
        if (words.size() > 1 && command == nullptr) {
            return Misused("knows no command \"" + words[1] + '"', nullptr);
        }
        command != nullptr ? PrintHelp(*command) : PrintUsage(std::cout);
        return EXIT_SUCCESS;
    }
    const Command* command = Find(first);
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
