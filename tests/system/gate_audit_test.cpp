// Every worker's acquire, upgrade and release runs under strace, and each path that root changes outside the
// package's own trees must be one that the gate records as the package's. The workers are a table of minimal
// requests; nothing here knows which names a worker makes.
#include "programs/audited_worker.h"
#include "support/processes.h"
#include "support/resources.h"
#include "util/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <regex>
#include <set>
#include <unistd.h>
#include <vector>

namespace test {
namespace {

// A worker with a request that it acquires. "PKG" stands for the package, "ITEM" for the name of the
// package's item; the payload holds a file named ITEM, and `extra` when it is set, the package the `member`
// of its own when that is set, and its INFO the key `info` with the value ITEM. With `preinst`, each acquire
// runs the preinst timing first.
struct Worker {
    const char* type;
    const char* request;
    TIMING acquireAt;
    TIMING releaseAt;
    const char* extraPath = nullptr;
    const char* extraContent = nullptr;
    const char* memberPath = nullptr;
    const char* memberContent = nullptr;
    bool preinst = false;
    const char* info = nullptr;
};

const Worker kWorkers[] = {
    {"snmp", R"({"configs": [{"name": "ITEM", "mib-file-relpath": "ITEM", "module-so-relpath": "ITEM"}]})",
     TIMING_ENABLE, TIMING_DISABLE},
    {"sdk-plugin", R"({"plugins": [{"event": "backup/after", "relpath": "ITEM"}]})", TIMING_POSTINST,
     TIMING_PREUNINST},
    {"content-extractor",
     R"({"extensions": [{"name": "ITEM", "type": "basic", "conf-relpath": "ITEM", "lib-relpath": "ITEM"}]})",
     TIMING_STARTUP, TIMING_HALT},
    {"userdata-collector", R"({"configs": [{"relpath": "ITEM"}]})", TIMING_STARTUP, TIMING_HALT},
    {"certificate-config", R"({"reloader-relpath": "ITEM", "services": [
        {"display_name": "Web", "display_name_i18n": "web:name", "service": "ITEM"}]})",
     TIMING_POSTINST, TIMING_PREUNINST},
    {"port-config", R"({"protocol-file": "ITEM"})", TIMING_POSTINST, TIMING_POSTUNINST},
    {"syslog-config", R"({"logrotate-relpath": "ITEM", "patterndb-relpath": "ITEM"})", TIMING_STARTUP,
     TIMING_HALT},
    {"webapi-desc", R"({"apis": [{"type": "cgi", "auth": ["ITEM"]}]})", TIMING_STARTUP, TIMING_HALT},
    {"pam-config", R"({"configs": [{"filename": "PKG-ITEM", "auth-types": [], "id": "ITEM"}]})",
     TIMING_STARTUP, TIMING_HALT},
    {"healthcheck", R"({"conf": ["ITEM"]})", TIMING_POSTINST, TIMING_POSTUNINST},
    {"usr-local-linker", R"({"bin": ["ITEM"]})", TIMING_STARTUP, TIMING_HALT},
    {"quorscheduler", "{}", TIMING_STARTUP, TIMING_POSTUNINST},
    {"quorcrond", R"({"conf": "jobs.json"})", TIMING_STARTUP, TIMING_HALT, "jobs.json",
     R"([{"cmd": "tidy"}])"},
    {"csp-rule", R"({"conf": "/csp.json"})", TIMING_STARTUP, TIMING_HALT, "csp.json",
     R"({"img-src": ["a"]})"},
    {"tls-profile", R"({"services": [{"service": "PKG-ITEM", "reloader-relpath": "ITEM"}]})", TIMING_POSTINST,
     TIMING_PREUNINST},
    {"authentication", R"({"QUOR.API.Auth": [{"type": "ITEM"}]})", TIMING_POSTINST, TIMING_POSTUNINST},
    {"selfcheck", R"({"support": true})", TIMING_POSTINST, TIMING_PREUNINST, "selfcheck/run", "true"},
    {"video-driver", "{}", TIMING_POSTINST, TIMING_POSTUNINST},
    {"indexdb", R"({"app-index": {"conf-relpath": "ITEM", "db-relpath": "ITEM"}})", TIMING_ENABLE,
     TIMING_DISABLE},
    {"backup-backend", R"({"configs": [{"relpath": "ITEM.conf"}]})", TIMING_STARTUP, TIMING_HALT, "ITEM.conf",
     ""},
    {"crontab-job", R"({"relpath": "ITEM"})", TIMING_STARTUP, TIMING_HALT},
    {"quorcrond-nonroot", "{}", TIMING_STARTUP, TIMING_HALT},
    {"quorlog", R"({"app": {"config": "ITEM", "event": "ITEM"}})", TIMING_STARTUP, TIMING_HALT},
    {"media-index", R"({"info-relpath": "ITEM"})", TIMING_POSTINST, TIMING_PREUNINST},
    {"worker-plugin",
     R"({"plugins": [{"id": "PKG", "acquire": "postinst", "release": "preuninst", "relpath": "ITEM",
                      "api-version": {"major": 1, "minor": 0}}]})",
     TIMING_POSTINST, TIMING_PREUNINST},
    {"sysnotify", R"({"texts_dir": "texts"})", TIMING_POSTINST, TIMING_POSTUNINST, "texts/enu/mails",
     "[ITEM]\nTitle: t\n"},
    {"sysnotify", R"({"texts_dir": "texts"})", TIMING_STARTUP, TIMING_HALT, "texts/enu/mails",
     "[ITEM]\nTitle: t\n"},
    {"systemd-user-unit", "{}", TIMING_POSTINST, TIMING_POSTUNINST, nullptr, nullptr,
     "conf/systemd/pkguser-ITEM.service", "[Service]\nExecStart=/bin/true\n"},
    {"systemd-unit", "{}", TIMING_POSTINST, TIMING_PREUNINST, nullptr, nullptr,
     "conf/systemd/pkg-ITEM.service", "[Service]\nExecStart=/bin/true\n"},
    {"feasibility-config",
     R"({"configs": [{"check-type": "poweroff", "name": "ITEM", "task": "t", "type": "x", "version": 1,
                      "plugin-relpath": "ITEM", "task_i18n": "PKG:ITEM"}]})",
     TIMING_POSTINST, TIMING_PREUNINST},
    {"web-config", R"({"nginx-static-config": {"enable": [{"type": "www", "relpath": "ITEM.conf"}],
                                               "disable": [{"type": "http", "relpath": "ITEM.conf"}]}})",
     TIMING_POSTINST, TIMING_PREUNINST, "ITEM.conf", "# ITEM\n"},
    {"web-config", R"({"nginx-static-config": {"enable": [{"type": "www", "relpath": "ITEM.conf"}]}})",
     TIMING_STARTUP, TIMING_HALT, "ITEM.conf", "# ITEM\n"},
    {"data-share", R"({"shares": [{"name": "PKGITEM"}]})", TIMING_POSTINST, TIMING_POSTUNINST, nullptr,
     nullptr, nullptr, nullptr, true},
    {"app-privilege", R"({"rules": [{"app_name": "ITEM", "default_on": true}]})", TIMING_POSTINST,
     TIMING_POSTUNINST, nullptr, nullptr, nullptr, nullptr, false, "qvxappname"},
    {"webapi-desc", R"({"scope": "scopes.json"})", TIMING_STARTUP, TIMING_HALT, "scopes.json",
     R"([{"id": "ITEM", "title": "t", "description": "d"}])"},
};

// A worker that still goes around the gate: the path, as a worker's table row spells it, that it changes
// unrecorded. A trailing slash stands for everything below.
struct Known {
    const char* type;
    const char* path;
    const char* reason;
};

const Known kKnown[] = {
    {"data-share", "/volume1/PKGITEM",
     "a share is made for the administrator and outlasts the package, so no record of the package's holds "
     "it"},
    {"data-share", "/var/log/quorlog/events.log", "the share's creation is logged as the system's event"},
    {"data-share", "/usr/local/packages", "the folder that the share's link is made through"},
};

// What no package names, so that changing it publishes no name. A path, or a folder when it ends in '/'.
const std::pair<const char*, const char*> kOwnState[] = {
    {"/usr/quor/etc/packages/<shared_names>", "the gate's record"},
    {"/usr/quor/etc/packages/<shared_names>.lock", "the gate's lock"},
    {"/usr/quor/etc/packages/<name_holders>", "the older record of holders"},
    {"/usr/quor/etc/packages/<name_holders>.lock", "its lock"},
    {"/dev/null", "where the programs that workers start write what nobody reads"},
    // The gate holds a package's entries in these as keys, which no path shows.
    {"/var/lib/qvx/", "the stores that the OS's services keep of their entries, which their calls write"},
    {"/run/quorsdk/", "the locks of those stores"},
    {"/var/log/qvx/", "where the stand-ins of the platform's tools log their calls"},
    // A membership names nothing: the package's user joins a group of the system's.
    {"/etc/group", "the groups of the system's accounts"},
    {"/etc/.pwd.lock", "their lock"},
    // Root's list of worker providers, in which each package's entry is its name: only its own release
    // removes it, and the gate holds the provider's file that it stands for.
    {"/usr/local/share/quorpkg/global", "root's list of worker providers"},
    // Root's merge of the packages' notification entries, each a key that the gate holds for its package.
    {"/usr/local/share/notification/config", "the notification tools' configuration"},
    {"/tmp/notify.config.lock", "its lock, which the tools take as well"},
    // Root's merge of the checks' text names: a name counts once for each config that names it, and a
    // release withdraws one count for each config that the package's record lists, which are root's copies
    // under the names that the gate gave it.
    {"/usr/local/share/feasibilitycheck/fshktext", "the feasibility checks' merged text names"},
    // Keyed by application: the gate holds the default rule of each of a package's own as a key.
    {"/etc/quorappprivilege.db", "the application privileges' database"},
};

// How the older record of holders spells a name's path, by its kind; a kind that is a folder holds names in
// it, and one without a row names no file.
const std::pair<const char*, const char*> kHolderFolders[] = {
    {"pam-config", "/etc/pam.d/"},
    {"systemd-unit", "/usr/local/lib/systemd/system/"},
};

const std::string kScratch = "/tmp/gate-audit";

std::string Fill(const std::string& text, const std::string& package, const std::string& item)
{
    return std::regex_replace(std::regex_replace(text, std::regex("PKG"), package), std::regex("ITEM"), item);
}

// One package of a case.
struct Party {
    std::string package;
    std::string item;
};

// A call's arguments, split at the commas between them; each keeps its quotes and annotations.
std::vector<std::string> Arguments(const std::string& text)
{
    std::vector<std::string> arguments(1);
    int depth = 0;
    bool quoted = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            quoted = c != '"';
            arguments.back() += c;
            if (c == '\\' && at + 1 < text.size()) {
                arguments.back() += text[++at];
            }
            continue;
        }
        if (c == ',' && depth == 0) {
            arguments.emplace_back();
            at += text.compare(at + 1, 1, " ") == 0;
            continue;
        }
        quoted = c == '"';
        depth +=
            (c == '(' || c == '[' || c == '{' || c == '<') - (c == ')' || c == ']' || c == '}' || c == '>');
        arguments.back() += c;
    }
    return arguments;
}

// strace's escapes undone, between the first and last character.
std::string Unescaped(const std::string& argument)
{
    std::string text;
    for (std::size_t at = 1; at + 1 < argument.size(); ++at) {
        if (argument[at] != '\\') {
            text += argument[at];
            continue;
        }
        const char escaped = argument[++at];
        if (escaped >= '0' && escaped <= '7') {
            std::size_t digits = 0;
            text += static_cast<char>(std::stoi(argument.substr(at, 3), &digits, 8));
            at += std::min<std::size_t>(digits, 3) - 1;
        } else {
            text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
        }
    }
    return text;
}

// The path that strace shows for a descriptor, as in 3</etc> or AT_FDCWD</>; empty for one without a path.
std::string DescriptorPath(const std::string& argument)
{
    const std::size_t open = argument.find('<');
    if (open == std::string::npos || argument.size() < open + 3 || argument[open + 1] != '/') {
        return "";
    }
    return Unescaped(argument.substr(open));
}

std::string Normal(const std::string& path)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string normal;
    for (const std::string& part : parts) {
        normal += '/' + part;
    }
    return normal.empty() ? "/" : normal;
}

// `relative` as seen from the folder descriptor; calls without one see it from the root, where tests run.
std::string Resolved(const std::string& folder, const std::string& argument)
{
    const std::string path = Unescaped(argument);
    if (path.empty()) {
        return DescriptorPath(folder);
    }
    return Normal(path.starts_with('/') ? path : DescriptorPath(folder) + '/' + path);
}

enum class Change {
    kMade,    ///< made where nothing stood: a fresh file or folder
    kWritten, ///< written, replaced, linked or renamed onto, or its owner or mode changed
    kRemoved, ///< removed or renamed away
};

struct Mutation {
    std::string path;
    Change change;
    std::string call;
};

bool Writes(const std::string& flags)
{
    return std::regex_search(flags, std::regex("O_WRONLY|O_RDWR|O_CREAT|O_TRUNC"));
}

// What one finished, successful call changed.
std::vector<Mutation> MutationsOf(const std::string& call, const std::vector<std::string>& a,
                                  const std::string& result)
{
    const auto at = [&](std::size_t folder, std::size_t path) { return Resolved(a[folder], a[path]); };
    std::vector<Mutation> found;
    const auto add = [&](const std::string& path, Change change) { found.push_back({path, change, call}); };
    const auto opened = [&](const std::string& flags, const std::string& path) {
        if (flags.find("O_TMPFILE") != std::string::npos || !Writes(flags)) {
            return;
        }
        const std::string real = DescriptorPath(result);
        add(real.empty() ? path : real,
            flags.find("O_EXCL") != std::string::npos ? Change::kMade : Change::kWritten);
    };
    if (call == "open" || call == "creat") {
        opened(call == "creat" ? "O_CREAT|O_TRUNC" : a[1], Resolved("", a[0]));
    } else if (call == "openat" || call == "openat2") {
        opened(a[2], at(0, 1));
    } else if (call == "mkdir" || call == "mknod") {
        add(Resolved("", a[0]), Change::kMade);
    } else if (call == "mkdirat" || call == "mknodat") {
        add(at(0, 1), Change::kMade);
    } else if (call == "unlink" || call == "rmdir") {
        add(Resolved("", a[0]), Change::kRemoved);
    } else if (call == "unlinkat") {
        add(at(0, 1), Change::kRemoved);
    } else if (call == "rename" || call == "link" || call == "symlink") {
        if (call == "rename") {
            add(Resolved("", a[0]), Change::kRemoved);
        }
        add(Resolved("", a[1]), Change::kWritten);
    } else if (call == "renameat" || call == "renameat2" || call == "linkat") {
        if (call != "linkat") {
            add(at(0, 1), a.size() > 4 && a[4].find("RENAME_EXCHANGE") != std::string::npos
                              ? Change::kWritten
                              : Change::kRemoved);
        }
        add(at(2, 3), Change::kWritten);
    } else if (call == "symlinkat") {
        add(at(1, 2), Change::kWritten);
    } else if (std::regex_match(call, std::regex("(l?chown|chmod|truncate)(32)?"))) {
        add(Resolved("", a[0]), Change::kWritten);
    } else if (std::regex_match(call, std::regex("f(chown|chmod|truncate)(32|64)?"))) {
        add(DescriptorPath(a[0]), Change::kWritten);
    } else if (std::regex_match(call, std::regex("f(chownat|chmodat2?)"))) {
        add(at(0, 1), Change::kWritten);
    }
    std::erase_if(found, [](const Mutation& mutation) { return mutation.path.empty(); });
    return found;
}

// The folders that each process's descriptors lead to, so that a path through /proc/self/fd is seen where it
// leads.
class Descriptors {
public:
    // strace shows the path behind a descriptor that a call gives, as in 7</etc>.
    void Note(const std::string& process, const std::string& result)
    {
        const std::size_t number = result.find_first_not_of("0123456789");
        if (const std::string path = DescriptorPath(result); number > 0 && !path.empty()) {
            paths_[process][result.substr(0, number)] = path;
        }
    }
    std::string Resolved(const std::string& process, const std::string& path) const
    {
        static const std::regex kThrough(R"(^/proc/(self|thread-self|\d+)/fd/(\d+)(/.*)?$)");
        std::smatch match;
        if (!std::regex_match(path, match, kThrough)) {
            return path;
        }
        const auto found = paths_.find(match[1].str().ends_with("self") ? process : match[1].str());
        if (found == paths_.end()) {
            return path;
        }
        const auto descriptor = found->second.find(match[2]);
        return descriptor == found->second.end() ? path : descriptor->second + match[3].str();
    }

private:
    std::map<std::string, std::map<std::string, std::string>> paths_;
};

// The trace's mutations, by the index of the step during which they happened.
std::map<int, std::vector<Mutation>> ReadTrace(const std::string& path)
{
    Descriptors descriptors;
    static const std::regex kLine(R"(^(\d+) +(\w+)\((.*)\) += (.*)$)");
    static const std::regex kResumed(R"(^(\d+) +<\.\.\. \w+ resumed>(.*)$)");
    std::map<std::string, std::string> unfinished;
    std::map<int, std::vector<Mutation>> steps;
    int step = -1;
    for (std::string line : ReadLines(path)) {
        std::smatch match;
        if (const std::size_t cut = line.find(" <unfinished ...>"); cut != std::string::npos) {
            unfinished[line.substr(0, line.find(' '))] = line.substr(0, cut);
            continue;
        }
        if (std::regex_match(line, match, kResumed)) {
            line = unfinished[match[1]] + match[2].str();
        }
        if (!std::regex_match(line, match, kLine) || match[4].str().starts_with("-1")) {
            using namespace audited_worker;
            if (const std::size_t marker = line.find(kStepMarker); marker != std::string::npos) {
                const std::string tail = line.substr(marker + std::strlen(kStepMarker));
                step = tail.starts_with(kBegin) ? std::stoi(tail.substr(std::strlen(kBegin))) : -1;
            }
            continue;
        }
        descriptors.Note(match[1], match[4]);
        if (step < 0) {
            continue;
        }
        for (Mutation& mutation : MutationsOf(match[2], Arguments(match[3]), match[4])) {
            mutation.path = descriptors.Resolved(match[1], mutation.path);
            steps[step].push_back(std::move(mutation));
        }
    }
    return steps;
}

bool Below(const std::string& path, const std::string& folder)
{
    return path == folder || path.starts_with(folder + '/');
}

bool InOwnTrees(const std::string& path, const std::string& package)
{
    const std::string name = std::regex_replace(package, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    return Below(path, "/var/packages/" + package) || Below(path, "/usr/quor/etc/packages/" + package) ||
           std::regex_match(path, std::regex("/volume[0-9]+/@app(store|data|temp|home)/" + name + "(/.*)?"));
}

bool IsOwnState(const std::string& path)
{
    return std::any_of(std::begin(kOwnState), std::end(kOwnState), [&](const auto& state) {
        const std::string own = state.first;
        return path == own || (own.ends_with('/') && (path + '/').starts_with(own));
    });
}

// The paths that the records hold for the package.
std::set<std::string> Held(const Json::Value& records, const std::string& package)
{
    std::set<std::string> held;
    const Json::Value& names = records["shared"]["names"];
    for (const std::string& path : names.isObject() ? names.getMemberNames() : Strings()) {
        if (names[path]["package"].asString() == package) {
            held.insert(path);
        }
    }
    const Json::Value& holders = records["holders"];
    for (const std::string& kind : holders.isObject() ? holders.getMemberNames() : Strings()) {
        std::optional<std::string> folder;
        if (kind.starts_with('/')) {
            folder = kind + '/';
        }
        for (const auto& [holderKind, holderFolder] : kHolderFolders) {
            if (kind == holderKind) {
                folder = holderFolder;
            }
        }
        for (const std::string& name :
             folder&& holders[kind].isObject() ? holders[kind].getMemberNames() : Strings()) {
            if (holders[kind][name].asString() == package) {
                held.insert(*folder + name);
            }
        }
    }
    return held;
}

struct Finding {
    std::string type;
    std::string package;
    std::string step;
    Mutation mutation;
};

// The mutations of one step that the gate did not record for its package, before or after it.
std::vector<Finding> Unrecorded(const Json::Value& step, const std::vector<Mutation>& mutations)
{
    const std::string package = step["package"].asString();
    std::set<std::string> held = Held(step["before"], package);
    held.merge(Held(step["after"], package));
    // What stood there before the package came is the system's, whatever the records say.
    const auto isPlanted = [&](const std::string& path) {
        return std::any_of(step["plants"].begin(), step["plants"].end(),
                           [&](const Json::Value& plant) { return Below(path, plant.asString()); });
    };
    const auto isHeld = [&](const std::string& path) {
        return !isPlanted(path) && std::any_of(held.begin(), held.end(),
                                               [&](const std::string& name) { return Below(path, name); });
    };
    // A folder made on the way to a held name.
    const auto leadsToHeld = [&](const std::string& path) {
        return std::any_of(held.begin(), held.end(),
                           [&](const std::string& name) { return name.starts_with(path + '/'); });
    };
    // What the step made where nothing stood and removed again, such as the file that is renamed onto a
    // held name, was never anyone else's.
    std::map<std::string, std::pair<Change, Change>> firstAndLast;
    for (const Mutation& mutation : mutations) {
        firstAndLast.try_emplace(mutation.path, mutation.change, mutation.change).first->second.second =
            mutation.change;
    }
    std::vector<Finding> found;
    std::set<std::string> reported;
    for (const Mutation& mutation : mutations) {
        const auto [first, last] = firstAndLast[mutation.path];
        // A file of the system's that a step planted counts also where the system's own state lies.
        if (InOwnTrees(mutation.path, package) || (IsOwnState(mutation.path) && !isPlanted(mutation.path)) ||
            isHeld(mutation.path) ||
            (first == Change::kMade && (last == Change::kRemoved || leadsToHeld(mutation.path))) ||
            // A folder on the way to a held name, which its release leaves empty: whatever else was in it
            // shows as a mutation of its own.
            (mutation.change == Change::kRemoved && leadsToHeld(mutation.path)) ||
            !reported.insert(mutation.path).second) {
            continue;
        }
        found.push_back({step["type"].asString(), package, step["step"].asString(), mutation});
    }
    return found;
}

// What the traced steps did: the mutations that the gate did not record, and the paths of every mutation, by
// worker, outside the package's trees.
struct Audit {
    std::vector<Finding> unrecorded;
    std::vector<Json::Value> steps;
    /// By worker, as the index of its row: what it wrote outside the package's trees, other than folders.
    std::map<std::size_t, std::set<std::string>> written;
};

// Lays out a case: the system's files, then each package with its payload, user and request. Gives the
// packages.
Strings Place(const Json::Value& testCase)
{
    const Worker& worker = kWorkers[testCase["worker"].asUInt()];
    for (const Json::Value& path : testCase["plants"]) {
        MakeFolder(path.asString().substr(0, path.asString().rfind('/')));
        WriteFile(path.asString(), "the system's");
    }
    for (const Json::Value& entry : testCase["entries"]) {
        Json::Value store = ReadJson(entry["store"].asString());
        Json::Value* member = &store;
        for (const Json::Value& key : entry["keys"]) {
            member = &(*member)[key.asString()];
        }
        *member = entry["value"];
        MakeFolder(entry["store"].asString().substr(0, entry["store"].asString().rfind('/')));
        WriteJson(entry["store"].asString(), store);
    }
    Strings packages;
    for (const Json::Value& party : testCase["parties"]) {
        const std::string package = party["package"].asString();
        const std::string item = party["item"].asString();
        TestPackage built(package);
        built.Payload(item, package, 0755);
        if (worker.info) {
            built.Info(worker.info, item);
        }
        if (worker.extraPath) {
            built.Payload(Fill(worker.extraPath, package, item), Fill(worker.extraContent, package, item));
        }
        if (worker.memberPath) {
            built.Member(Fill(worker.memberPath, package, item), Fill(worker.memberContent, package, item));
        }
        ResourceDriver(built, worker.type, Fill(worker.request, package, item));
        packages.push_back(package);
    }
    return packages;
}

// Runs a case's steps under strace and adds what they changed to the audit.
void TraceCase(const Json::Value& testCase, const std::string& folder, Audit& audit)
{
    const Worker& worker = kWorkers[testCase["worker"].asUInt()];
    MakeFolder(folder);
    std::string command = kStrace + std::string("-f -qq -y -s 4096 -e trace=%file,%desc -o ") + folder +
                          "/trace " + AUDITED_WORKER + " " + folder + " " + worker.type + " " +
                          (worker.preinst ? "1 " : "0 ") + std::to_string(worker.acquireAt) + " " +
                          std::to_string(worker.releaseAt);
    for (const std::string& package : Place(testCase)) {
        command += " " + package;
    }
    const Outcome run = TryShell(command);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    const std::map<int, std::vector<Mutation>> mutations = ReadTrace(folder + "/trace");
    for (int index = 0; Exists(folder + "/step." + std::to_string(index)); ++index) {
        Json::Value step = ReadJson(folder + "/step." + std::to_string(index));
        step["type"] = worker.type;
        step["plants"] = testCase["plants"];
        step["entries"] = testCase["entries"];
        const auto found = mutations.find(index);
        const std::vector<Mutation> none;
        const std::vector<Mutation>& made = found == mutations.end() ? none : found->second;
        for (Finding& finding : Unrecorded(step, made)) {
            audit.unrecorded.push_back(std::move(finding));
        }
        for (const Mutation& mutation : made) {
            if (!InOwnTrees(mutation.path, step["package"].asString()) && !IsOwnState(mutation.path) &&
                mutation.change != Change::kRemoved && !mutation.call.starts_with("mkdir")) {
                audit.written[testCase["worker"].asUInt()].insert(mutation.path);
            }
        }
        audit.steps.push_back(step);
    }
}

// Runs the plan's cases under strace, each in a folder of its own.
Audit Traced(const Json::Value& plan)
{
    Shell("rm -rf " + kScratch);
    Audit audit;
    for (Json::ArrayIndex index = 0; index < plan.size(); ++index) {
        TraceCase(plan[index], kScratch + "/case." + std::to_string(index), audit);
    }
    return audit;
}

const Known* KnownFor(const Finding& finding, const std::vector<Party>& parties)
{
    for (const Known& known : kKnown) {
        for (const Party& party : parties) {
            const std::string path = Fill(known.path, party.package, party.item);
            const std::string& changed = finding.mutation.path;
            // A folder that the worker made on its way there is part of it.
            if (finding.type == known.type &&
                (Below(changed, path) ||
                 (finding.mutation.change == Change::kMade && path.starts_with(changed + '/')))) {
                return &known;
            }
        }
    }
    return nullptr;
}

// Fails for each unrecorded mutation that no known entry names, and for each known entry of a worker whose
// every case the audit ran that it no longer sees, which is mended and must go from the table.
void Judge(const Audit& audit, const std::vector<Party>& parties,
           const std::set<std::string>& everyCaseOf = {})
{
    std::set<const Known*> seen;
    for (const Finding& finding : audit.unrecorded) {
        if (const Known* known = KnownFor(finding, parties)) {
            seen.insert(known);
            continue;
        }
        ADD_FAILURE() << finding.type << " of " << finding.package << " at " << finding.step << ": "
                      << finding.mutation.call << " " << finding.mutation.path
                      << ", which the gate does not hold";
    }
    for (const Known& known : kKnown) {
        if (everyCaseOf.contains(known.type) && !seen.contains(&known)) {
            ADD_FAILURE() << "known " << known.type << " " << known.path << " goes around the gate no longer";
        }
    }
}

// The entry that the keys name in a store of the records, null where there is none.
Json::Value EntryIn(const Json::Value& records, const Json::Value& entry)
{
    Json::Value member = records["stores"][entry["store"].asString()];
    for (const Json::Value& key : entry["keys"]) {
        member = member.isObject() ? member[key.asString()] : Json::Value();
    }
    return member;
}

// Fails for each entry of the system's in a service's store that a step replaced, altered or removed, and for
// one that was not there before the first step, which would prove nothing.
void JudgeEntries(const Audit& audit)
{
    std::set<std::string> seen;
    std::set<std::string> changed;
    for (const Json::Value& step : audit.steps) {
        for (const Json::Value& entry : step["entries"]) {
            const std::string what = entry["store"].asString() + " " + util::ToCompactJson(entry["keys"]);
            if (seen.insert(what).second) {
                EXPECT_EQ(EntryIn(step["before"], entry), entry["value"]) << what << " was never planted";
            }
            // The first step that changed it is the one to blame.
            if (EntryIn(step["after"], entry) != entry["value"] && changed.insert(what).second) {
                ADD_FAILURE() << step["type"].asString() << " of " << step["package"].asString() << " at "
                              << step["step"].asString() << " changed the system's " << what << " to "
                              << util::ToCompactJson(EntryIn(step["after"], entry));
            }
        }
    }
}

// The entries that a step added to the services' stores: where a key names the package or its item, its path
// of keys and its value.
void AddedEntries(const Json::Value& before, const Json::Value& after, const Party& party, Json::Value& keys,
                  const std::string& store, Json::Value& found)
{
    for (const std::string& key : after.isObject() ? after.getMemberNames() : Strings()) {
        const Json::Value& old = before.isObject() ? before[key] : Json::Value::nullSingleton();
        keys.append(key);
        if (key.find(party.package) != std::string::npos || key.find(party.item) != std::string::npos) {
            if (old.isNull()) {
                Json::Value entry;
                entry["store"] = store;
                entry["keys"] = keys;
                entry["value"] = after[key];
                found.append(entry);
            }
        } else {
            AddedEntries(old, after[key], party, keys, store, found);
        }
        keys.resize(keys.size() - 1);
    }
}

Json::Value Case(std::size_t worker, const std::vector<Party>& parties, const Strings& plants = {},
                 const Json::Value& entries = Json::arrayValue)
{
    Json::Value plan;
    plan["worker"] = Json::UInt(worker);
    for (const Party& party : parties) {
        Json::Value entry;
        entry["package"] = party.package;
        entry["item"] = party.item;
        plan["parties"].append(entry);
    }
    plan["plants"] = Json::arrayValue;
    for (const std::string& plant : plants) {
        plan["plants"].append(plant);
    }
    plan["entries"] = entries;
    return plan;
}

// Each worker's own package, so that no other worker's request is in it.
Party Audited(std::size_t worker)
{
    return {"audited" + std::to_string(worker), "entry"};
}

// The workers alone, each for its own package, with every step succeeding.
Audit AuditAlone(const std::vector<std::size_t>& workers)
{
    Json::Value plan(Json::arrayValue);
    for (const std::size_t worker : workers) {
        plan.append(Case(worker, {Audited(worker)}));
    }
    Audit audit = Traced(plan);
    EXPECT_EQ(audit.steps.size(), 4 * workers.size());
    for (const Json::Value& step : audit.steps) {
        EXPECT_TRUE(step["done"].asBool()) << step["type"] << " " << step["step"] << " fails";
    }
    return audit;
}

TEST(GateAudit, EveryWorkerChangesOutsideItsTreesOnlyWhatTheGateRecords)
{
    std::vector<std::size_t> workers;
    std::vector<Party> parties;
    for (std::size_t worker = 0; worker < std::size(kWorkers); ++worker) {
        workers.push_back(worker);
        parties.push_back(Audited(worker));
    }
    Judge(AuditAlone(workers), parties);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Two packages whose names, joined to their items or to a suffix, spell the same strings.
std::vector<std::pair<Party, Party>> Alike(std::size_t worker, std::size_t run)
{
    const std::string n = std::to_string(worker) + "n" + std::to_string(run);
    return {{{"a" + n, "b-c"}, {"a" + n + "-b", "c"}},
            {{"foo" + n, "x"}, {"foo" + n + ".cfg", "x"}},
            {{"c" + n + ".b", "x"}, {"c" + n, "b.x"}}};
}

// One worker's cases each, which the suite runs side by side.
class GateAuditOf : public testing::TestWithParam<std::size_t> {};

// Each pair runs twice: with a file of the system's under each name that one of its packages makes, as the
// worker made it alone, for the other package's name and item.
TEST_P(GateAuditOf, PackagesWhoseNamesComposeAlikeChangeOnlyWhatTheGateRecordsAsTheirs)
{
    const std::size_t worker = GetParam();
    const Audit alone = AuditAlone({worker});
    const auto found = alone.written.find(worker);
    Json::Value added(Json::arrayValue);
    for (const Json::Value& step : alone.steps) {
        for (const std::string& store :
             step["step"] == "acquire" ? step["after"]["stores"].getMemberNames() : Strings()) {
            Json::Value keys(Json::arrayValue);
            AddedEntries(step["before"]["stores"][store], step["after"]["stores"][store], Audited(worker),
                         keys, store, added);
        }
    }
    Json::Value plan(Json::arrayValue);
    std::vector<Party> parties = {Audited(worker)};
    for (std::size_t run = 0; run < 2; ++run) {
        for (const auto& [first, second] : Alike(worker, run)) {
            const Party& planted = run == 0 ? second : first;
            Strings plants;
            for (const std::string& path :
                 found == alone.written.end() ? std::set<std::string>() : found->second) {
                const std::string plant =
                    Replaced(Replaced(path, Audited(worker).package, planted.package), "entry", planted.item);
                // A folder that the worker changed holds the files below it.
                if (plant != path &&
                    !std::any_of(found->second.begin(), found->second.end(),
                                 [&](const std::string& below) { return below.starts_with(path + '/'); })) {
                    plants.push_back(plant);
                }
            }
            // And an entry of the system's under each key that names one, in the store where it was added.
            Json::Value entries(Json::arrayValue);
            const auto fill = [&](const std::string& text) {
                return Replaced(Replaced(text, Audited(worker).package, planted.package), "entry",
                                planted.item);
            };
            for (const Json::Value& entry : added) {
                Json::Value plant = entry;
                for (Json::Value& key : plant["keys"]) {
                    key = fill(key.asString());
                }
                plant["value"] = J(fill(util::ToCompactJson(entry["value"])));
                if (plant["value"].isObject()) {
                    plant["value"]["planted"] = "the system's";
                }
                // An entry under a package's own name is that package's, whoever made it.
                if (plant["keys"] != entry["keys"] &&
                    std::none_of(plant["keys"].begin(), plant["keys"].end(),
                                 [&](const Json::Value& key) { return key == planted.package; })) {
                    entries.append(plant);
                }
            }
            plan.append(Case(worker, {first, second}, plants, entries));
            parties.insert(parties.end(), {first, second});
        }
    }
    Audit audit = Traced(plan);
    audit.unrecorded.insert(audit.unrecorded.end(), alone.unrecorded.begin(), alone.unrecorded.end());
    Judge(audit, parties, {kWorkers[worker].type});
    JudgeEntries(audit);
}

// The folder of a path that a worker wrote for the party, where the names of other packages land too: the
// nearest above it that names neither the package nor its item.
std::string SharedFolderOf(const std::string& path, const Party& party)
{
    std::string folder = path.substr(0, path.rfind('/'));
    while (folder.find(party.package) != std::string::npos || folder.find(party.item) != std::string::npos) {
        folder.resize(folder.rfind('/'));
    }
    return folder;
}

// By folder, each worker that wrote in it alone, with what it wrote there.
std::map<std::string, std::map<std::size_t, std::set<std::string>>> FoldersOf(const Audit& alone)
{
    std::map<std::string, std::map<std::size_t, std::set<std::string>>> folders;
    for (const auto& [worker, paths] : alone.written) {
        for (const std::string& path : paths) {
            // Only a name that the package's makes, and a file: a folder that the worker changed holds the
            // files below it.
            const Party party = Audited(worker);
            if ((path.find(party.package) != std::string::npos ||
                 path.find(party.item) != std::string::npos) &&
                std::none_of(paths.begin(), paths.end(),
                             [&](const std::string& below) { return below.starts_with(path + '/'); })) {
                folders[SharedFolderOf(path, party)][worker].insert(path);
            }
        }
    }
    return folders;
}

// By folder, the kinds of names that the gate recorded for each worker alone, with the worker.
std::map<std::string, std::set<std::pair<std::string, std::size_t>>> KindsByFolder(const Audit& alone)
{
    std::map<std::string, std::set<std::pair<std::string, std::size_t>>> folders;
    for (const Json::Value& step : alone.steps) {
        const std::string package = step["package"].asString();
        const std::size_t worker = std::stoul(package.substr(std::strlen("audited")));
        const Json::Value& names = step["after"]["shared"]["names"];
        for (const std::string& path : names.isObject() ? names.getMemberNames() : Strings()) {
            if (names[path]["package"] == package) {
                folders[SharedFolderOf(path, Audited(worker))].emplace(names[path]["kind"].asString(),
                                                                       worker);
            }
        }
    }
    return folders;
}

// Far from the runs of Alike that the other cases take.
constexpr std::size_t kOrderedRun = 1000;

// The cases are shared out among this many runs, so that each ends within the time of one case of the suite.
constexpr std::size_t kShares = 3;

// Which of the cases, or groups of cases that run together, are this run's.
class Share {
public:
    explicit Share(std::size_t share) : share_(share) {}

    /// Whether the next case or group is this run's.
    bool Takes() { return next_++ % kShares == share_; }

private:
    std::size_t share_;
    std::size_t next_ = 0;
};

class GateAuditOfFolders : public testing::TestWithParam<std::size_t> {};

// The folders come from what each worker wrote alone. In each: the files that one worker made for one package
// of a pair whose names compose alike, planted as the system's, while another worker acquires for the other
// package; the system's own store there, while each worker of the folder acquires under its name, as package
// or as item; and for kinds of one worker, both packages of each pair in either order.
TEST_P(GateAuditOfFolders, WorkersWhoseFilesShareAFolderChangeNoneOfEachOthersOrOfTheSystems)
{
    Share share(GetParam());
    std::vector<std::size_t> workers(std::size(kWorkers));
    std::iota(workers.begin(), workers.end(), 0);
    const Audit alone = AuditAlone(workers);
    const auto folders = FoldersOf(alone);
    int fixedCases = 0;
    Json::Value plan(Json::arrayValue);
    std::vector<Party> parties;
    std::set<std::string> paired;
    for (const auto& [folder, writers] : folders) {
        for (const auto& [planter, written] : writers) {
            for (const auto& [actor, unused] : writers) {
                if (actor == planter) {
                    continue;
                }
                paired.insert(folder);
                for (std::size_t run = 0; run < 2; ++run) {
                    for (const auto& [first, second] : Alike(actor, 2 * (planter + 1) + run)) {
                        const Party& planted = run == 0 ? first : second;
                        Strings plants;
                        for (const std::string& path : written) {
                            plants.push_back(
                                Replaced(Replaced(path, Audited(planter).package, planted.package), "entry",
                                         planted.item));
                        }
                        const Party& acting = run == 0 ? second : first;
                        if (share.Takes()) {
                            plan.append(Case(actor, {acting}, plants));
                            parties.push_back(acting);
                        }
                    }
                }
            }
        }
        for (const std::string fixed : audited_worker::kStores) {
            if (fixed.ends_with('/') || fixed.substr(0, fixed.rfind('/')) != folder) {
                continue;
            }
            // A store of entries whose keys are the packages' holds one of the system's.
            Json::Value entries(Json::arrayValue);
            Json::Value& entry = entries.append(Json::objectValue);
            entry["store"] = fixed;
            entry["keys"].append("planted");
            entry["value"] = "the system's";
            for (const auto& [worker, unused] : writers) {
                const std::string name = fixed.substr(fixed.rfind('/') + 1);
                for (const Party& party :
                     {Party{name, "entry"}, Party{"fixed" + std::to_string(worker), name}}) {
                    if (share.Takes()) {
                        plan.append(Case(worker, {party}, {}, entries));
                        parties.push_back(party);
                    }
                    ++fixedCases;
                }
            }
        }
    }
    // Kinds of one worker that share a folder: each of two packages whose names compose alike acquires what
    // it would whichever came first, so that no kind's name for one is another kind's for the other.
    std::set<std::size_t> ordered;
    bool takesOrdered = false;
    for (const auto& [folder, kinds] : KindsByFolder(alone)) {
        for (const auto& [kind, worker] : kinds) {
            if (std::ranges::count_if(kinds, [&](const auto& other) { return other.second == worker; }) > 1 &&
                ordered.insert(worker).second) {
                for (auto [first, second] : Alike(worker, kOrderedRun)) {
                    // One item of a namespace keyed by items alone is the first package's, fairly.
                    if (second.item == first.item) {
                        second.item += "2";
                    }
                    if (!share.Takes()) {
                        continue;
                    }
                    plan.append(Case(worker, {first, second}));
                    plan.append(Case(worker, {second, first}));
                    parties.insert(parties.end(), {first, second});
                    takesOrdered = true;
                }
            }
        }
    }
    // The audit knows of folders that several workers or kinds write, and of the system's files among them.
    EXPECT_FALSE(paired.empty());
    EXPECT_FALSE(ordered.empty());
    EXPECT_NE(fixedCases, 0);
    const Audit audit = Traced(plan);
    Judge(audit, parties);
    JudgeEntries(audit);
    std::map<std::string, std::set<bool>> acquired;
    for (const Json::Value& step : audit.steps) {
        if (step["step"] == "acquire" &&
            step["package"].asString().find("n" + std::to_string(kOrderedRun)) != std::string::npos) {
            acquired[step["package"].asString()].insert(step["done"].asBool());
        }
    }
    EXPECT_EQ(acquired.empty(), !takesOrdered);
    for (const auto& [package, outcomes] : acquired) {
        EXPECT_EQ(outcomes.size(), 1U)
            << package << " acquires or not by which package of its pair came first";
    }
}

INSTANTIATE_TEST_SUITE_P(InShares, GateAuditOfFolders, testing::Range<std::size_t>(0, kShares));

INSTANTIATE_TEST_SUITE_P(EachWorker, GateAuditOf, testing::Range<std::size_t>(0, std::size(kWorkers)),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             std::string name =
                                 kWorkers[info.param].type + ("_" + std::to_string(info.param));
                             std::ranges::replace_if(
                                 name, [](char c) { return std::isalnum(c) == 0; }, '_');
                             return name;
                         });

} // namespace
} // namespace test
