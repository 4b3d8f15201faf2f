#include "workers/shared_names.h"

#include "core/roots_entries.h"
#include "quorpkg/errcode.h"
#include "resource/resource_support.h"
#include "tool/package_paths.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"
#include "workers/webapi_call.h"
#include "workers/worker_support.h"

#include <quor/api_auth_config.h>
#include <quor/app_privilege.h>
#include <quor/content_extract.h>
#include <quor/error.h>
#include <quor/file.h>

#include <json/value.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace QUORPackageTool::Resource::SharedNames {
namespace {

// Root's merge of the packages' notification entries, keyed by package.
constexpr char kNotificationConfig[] = "/usr/local/share/notification/config";

// No package name holds it, so what precedes the first one in a file name is the package's name.
constexpr char kSeparator = '@';

enum class Form {
    kPackage,     ///< folder/package + suffix; no item
    kPackageItem, ///< folder/package@item + suffix; the item one plain name
    kEventItem,   ///< folder/event/package@file for the item "event/file"; no '@' or '.' in the event
    kItemPackage, ///< folder/item/@package; the item a relative path that climbs nowhere, without '@', so
                  ///< that no package's file is the folder of another's item
    kFolderItem, ///< folder/dir/package@file for the item "dir/file"; dir a relative path that climbs nowhere
    kItem,       ///< folder/item: a fixed name that the platform's tools or peers look for
    kFoldedItem, ///< folder/item in lower case, for a keeper that tells no names apart by case
};

// How an older library, which kept no record, named what it made.
enum class Legacy {
    kNone,        ///< the caller knows it from the package's own resource record
    kSame,        ///< as now
    kDash,        ///< folder/package-item + suffix
    kUnderscore,  ///< folder/package_item + suffix
    kItemPackage, ///< folder/item/package
};

enum class Removal {
    kFile,
    kFileAndFolders, ///< the file, and each folder below the kind's that this leaves empty
    kTree,
    kCaller ///< the caller removes it through the platform, once the record lets it go
};

// Whether the name stands where whoever keeps the namespace keeps it: the file system, or the service that
// holds its entries. Nothing when the keeper gave no answer, which refuses the name.
using Keeper = std::optional<bool> (*)(const std::string& package, const std::string& item,
                                       const std::string& name);

std::optional<bool> StandsAsPath(const std::string&, const std::string&, const std::string& name)
{
    return util::IsPresent(name);
}

// The item is "type/extension", as RegistryItem of the worker spells it.
std::optional<bool> StandsAsExtractor(const std::string&, const std::string& item, const std::string&)
{
    using namespace QUOR::CONTENT_EXTRACT;
    const std::size_t slash = item.find('/');
    try {
        const std::vector<std::string> names =
            ListExtensions(item.substr(0, slash) == "basic" ? ExtensionType::kBasic : ExtensionType::kOther);
        return std::ranges::find(names, item.substr(slash + 1)) != names.end();
    } catch (const std::exception& error) {
        PKG_LOG(LOG_ERR, "Failed to list the extractors, %s", error.what());
        return std::nullopt;
    }
}

std::optional<bool> StandsAsAuthSetting(const std::string&, const std::string& item, const std::string&)
{
    return std::ranges::count(QUOR::APIAuthConfig().Types(), item) != 0;
}

std::optional<bool> StandsAsNotificationEntry(const std::string& package, const std::string&,
                                              const std::string&)
{
    if (!util::IsPresent(kNotificationConfig)) {
        return false;
    }
    const std::optional<Json::Value> config = util::LoadJsonFile(kNotificationConfig);
    if (!config || !config->isObject()) {
        PKG_LOG(LOG_ERR, "Failed to read %s", kNotificationConfig);
        return std::nullopt;
    }
    return config->isMember(package);
}

// Any rule of the application: the administrator's restrictions as much as a default rule.
std::optional<bool> StandsAsAppRule(const std::string&, const std::string& item, const std::string&)
{
    std::vector<QLIBAppPrivRule> rules;
    if (QLIBAppPrivRuleListByApp(item, rules) < 0) {
        PKG_LOG(LOG_ERR, "Failed to list the privilege rules of %s", item.c_str());
        return std::nullopt;
    }
    return !rules.empty();
}

// The agent loads a module by the word after "dlmod" in any file of its configuration, whatever file names
// it, so a name that a line there loads is the system's or another's.
constexpr char kSnmpConfig[] = "/etc/snmp/snmpd.conf";
constexpr char kSnmpConfigFolder[] = "/etc/snmp/config.d";
// Far more than any configuration of the agent.
constexpr std::size_t kMaxSnmpConfig = std::size_t{1} << 20;

std::optional<bool> StandsAsSnmpModule(const std::string&, const std::string& item, const std::string&)
{
    std::vector<std::string> files;
    if (util::IsPresent(kSnmpConfig)) {
        files.emplace_back(kSnmpConfig);
    }
    if (util::IsPresent(kSnmpConfigFolder)) {
        const auto names = util::ListDirectory(kSnmpConfigFolder);
        if (!names) {
            PKG_LOG(LOG_ERR, "Failed to list %s (%m)", kSnmpConfigFolder);
            return std::nullopt;
        }
        for (const std::string& name : *names) {
            files.push_back(kSnmpConfigFolder + ('/' + name));
        }
    }
    for (const std::string& file : files) {
        const auto text = util::ReadRegularFile(file, kMaxSnmpConfig);
        if (!text) {
            PKG_LOG(LOG_ERR, "Failed to read %s (%m)", file.c_str());
            return std::nullopt;
        }
        for (const std::string& line : util::Split(*text, "\n")) {
            const std::vector<std::string> words = util::Tokenize(line, " \t\r");
            if (words.size() >= 2 && words[0] == "dlmod" && words[1] == item) {
                return true;
            }
        }
    }
    return false;
}

// The items that stand in a namespace without files, for a keeper that can only list them all: a claim of
// many items asks once.
using Lister = std::optional<std::vector<std::string>> (*)();

// The web API offers one scope for each id, whichever package registered it.
std::optional<std::vector<std::string>> ListScopes()
{
    Json::Value params;
    params["api"] = "QUOR.Core.OAuth.Scope";
    params["method"] = "list";
    params["version"] = 1;
    const std::optional<Json::Value> data = QueryWebAPI(params);
    const Json::Value& scopes = data ? util::Member(*data, "scopes") : Json::Value::nullSingleton();
    if (!scopes.isArray()) {
        PKG_LOG(LOG_ERR, "Failed to list the OAuth scopes");
        return std::nullopt;
    }
    std::vector<std::string> ids;
    for (const Json::Value& scope : scopes) {
        ids.push_back(util::TextMember(scope, "id"));
    }
    return ids;
}

std::optional<bool> StandsAsScope(const std::string&, const std::string& item, const std::string&)
{
    const auto ids = ListScopes();
    return ids ? std::optional(std::ranges::count(*ids, item) != 0) : std::nullopt;
}

// A share outlasts its package with the data in it, and its release removes nothing, so no share that stands
// is lost to the gate's hold: the worker itself says which package may adopt one.
std::optional<bool> StandsAsShare(const std::string&, const std::string&, const std::string&)
{
    return false;
}

struct KindInfo {
    const char* id;
    const char* folder;
    Form form;
    const char* suffix;
    Removal removal;
    /// The worker whose member of an installed package's resource record shows what an older library made.
    const char* worker;
    Legacy legacy;
    /// Asked before a name that nobody holds is claimed: one that stands is someone's.
    Keeper keeper = StandsAsPath;
    /// The older library's record of holders, which must hold the name as well where the worker's own record
    /// lists entries before they are made.
    const char* holders = nullptr;
    /// A second worker that makes the same name, whose member shows it as well.
    const char* alsoWorker = nullptr;
    /// For a keeper that answers by listing the whole namespace.
    Lister lister = nullptr;
};

// Indexed by Kind. Namespaces without files get a folder that no path can be, which keeps their keys apart.
constexpr KindInfo kKinds[] = {
    {"snmp-mib", "/usr/share/snmp/mibs", Form::kPackageItem, ".txt", Removal::kFile, "snmp", Legacy::kDash},
    {"snmp-config", "/etc/snmp/config.d", Form::kPackageItem, ".conf", Removal::kFile, "snmp", Legacy::kDash},
    {"snmp-module", "/usr/local/lib/snmp/dlmod", Form::kPackageItem, ".so", Removal::kFile, "snmp",
     Legacy::kDash},
    // quorcrtregister looks for both by the package's name alone.
    {"cert-reloader", "/usr/local/share/certificate.d", Form::kPackage, "", Removal::kFile,
     "certificate-config", Legacy::kSame},
    {"cert-config", "/usr/local/share/certificate.d", Form::kPackage, ".cfg", Removal::kFile,
     "certificate-config", Legacy::kSame},
    // An event names folders below root's, which the claim makes on the way.
    {"sdk-plugin", "/usr/local/plugin", Form::kEventItem, "", Removal::kFileAndFolders, "sdk-plugin",
     Legacy::kNone},
    {"extractor-config", "/usr/local/lib/content-extract", Form::kPackageItem, ".conf", Removal::kFile,
     "content-extractor", Legacy::kDash},
    {"extractor-library", "/usr/local/lib/content-extract", Form::kPackageItem, ".so", Removal::kFile,
     "content-extractor", Legacy::kDash},
    // The service matches files by the extension that names its entry; the item is "type/extension".
    {"extractor-name", "<content-extract>", Form::kItem, "", Removal::kCaller, "content-extractor",
     Legacy::kSame, StandsAsExtractor},
    {"collector-config", "/usr/quor/etc/user.data.pkg.conf", Form::kPackageItem, "", Removal::kFile,
     "userdata-collector", Legacy::kNone},
    // The configuration names the program that the collector runs.
    {"collector-program", "/usr/quor/bin/user.data.collector", Form::kItem, "", Removal::kFileAndFolders,
     "userdata-collector", Legacy::kNone},
    // The platform removes a definition that it installed.
    {"port-definition", "/usr/local/etc/services.d", Form::kPackage, ".sc", Removal::kCaller, "port-config",
     Legacy::kSame},
    {"syslog-patterndb", "/usr/local/etc/syslog-ng/patterndb.d", Form::kPackage, ".conf", Removal::kFile,
     "syslog-config", Legacy::kSame},
    {"syslog-include", "/usr/local/etc/syslog-ng/patterndb.d/include", Form::kItemPackage, "",
     Removal::kFileAndFolders, "syslog-config", Legacy::kItemPackage},
    {"logrotate", "/usr/local/etc/logrotate.d", Form::kPackage, "", Removal::kFile, "syslog-config",
     Legacy::kSame},
    // The web API knows a setting by its type alone. Two workers store settings, so no worker's record shows
    // whose an older library's was.
    {"auth-setting", "<api-auth>", Form::kItem, "", Removal::kCaller, nullptr, Legacy::kNone,
     StandsAsAuthSetting},
    // The web server finds descriptors and folders by their names, which requests and clients spell.
    {"webapi", "/usr/quor/quorman/webapi", Form::kItem, "", Removal::kTree, "webapi-desc", Legacy::kSame,
     StandsAsPath, "webapi-desc"},
    // Root's checks and the backup service read every file of their folders, whatever its name.
    {"healthcheck", "/usr/local/share/healthcheck", Form::kPackageItem, "", Removal::kFile, "healthcheck",
     Legacy::kUnderscore},
    {"backup-config", "/usr/local/share/quorbackup", Form::kPackageItem, "", Removal::kFile, "backup-backend",
     Legacy::kDash},
    // Root's list of check types names their folders, so the item carries its folder.
    {"feasibility-plugin", "", Form::kFolderItem, "", Removal::kFile, "feasibility-config", Legacy::kNone},
    {"feasibility-config", "", Form::kFolderItem, "", Removal::kFile, "feasibility-config", Legacy::kNone},
    // The job and task services find a package's folder, and the self-check its programs, by the package's
    // name.
    {"crond-folder", "/usr/local/etc/quorcron_nonroot.d", Form::kPackage, "", Removal::kTree,
     "quorcrond-nonroot", Legacy::kSame, StandsAsPath, nullptr, "quorcrond"},
    {"scheduler-folder", "/usr/local/etc/quorschedule.d", Form::kPackage, "", Removal::kTree, "quorscheduler",
     Legacy::kSame},
    {"selfcheck-folder", "/usr/quor/selfcheck/packages", Form::kPackage, "", Removal::kTree, "selfcheck",
     Legacy::kSame},
    // cron knows a table by the name of the user that it runs as, which is the item.
    {"crontab", "/var/spool/cron", Form::kItem, "", Removal::kFile, "crontab-job", Legacy::kSame},
    // The log's configuration generator, the indexing daemons, the TLS framework and root's own worker
    // discovery find what a package gave them by its name alone.
    {"logger-config", "/usr/local/share/quorlog/configs", Form::kPackage, "", Removal::kFile, "quorlog",
     Legacy::kSame},
    {"logger-events", "/usr/local/share/quorlog/events", Form::kPackage, "", Removal::kFile, "quorlog",
     Legacy::kSame},
    {"media-index-folder", "/usr/quor/etc/quorindex/packages", Form::kPackage, "", Removal::kTree,
     "media-index", Legacy::kSame},
    {"tls-copies", "/usr/local/share/tls-profile.d", Form::kPackage, "", Removal::kTree, "tls-profile",
     Legacy::kSame},
    {"worker-provider", "/usr/local/share/quorpkg", Form::kPackage, "", Removal::kFile, "worker-plugin",
     Legacy::kSame},
    // The notification tools read a package's texts, and its entry in their merged configuration, by its
    // name.
    {"notification-texts", "/usr/local/share/notification", Form::kPackage, "", Removal::kTree, "sysnotify",
     Legacy::kSame},
    {"notification-entry", "<notification-config>", Form::kPackage, "", Removal::kCaller, "sysnotify",
     Legacy::kSame, StandsAsNotificationEntry},
    // The shell, the loader and root's services find what is linked into /usr/local by its name alone; the
    // item is "bin/NAME", "lib/NAME" or "etc/NAME". The worker adopts only the links that its member lists.
    {"usr-local-link", "/usr/local", Form::kItem, "", Removal::kFile, "usr-local-linker", Legacy::kNone},
    // The privilege database keeps its rules by application, which the item names: the package's default rule
    // and what its install writes for the applications that INFO names. The worker adopts only the rules that
    // its member lists.
    {"app-privilege-rule", "<app-privilege>", Form::kItem, "", Removal::kCaller, "app-privilege",
     Legacy::kNone, StandsAsAppRule},
    // systemd finds the unit that runs a package, and its slice, by names made of the package's; the item is
    // the unit's name.
    {"generated-unit", "/usr/local/lib/systemd/system", Form::kItem, "", Removal::kFile, "systemd-unit",
     Legacy::kSame},
    // The web server includes a fragment by the type that leads its name, and its registrar finds it by the
    // whole name; the item is the folder of nginx's that holds it and the name.
    {"web-fragment", "/usr/local/etc/nginx", Form::kItem, "", Removal::kFile, "web-config", Legacy::kSame},
    // The indexer reads root's copies of a package's index files, one folder for each kind of index.
    {"index-copies", "/usr/quor/etc/pkgindex", Form::kPackageItem, "", Removal::kTree, "indexdb",
     Legacy::kNone},
    // A share outlasts its package with the data in it, so the hold does too: a share that another package
    // made, also one removed since, is that package's, and its account's rights there with it. The file
    // services tell shares apart whatever their case.
    {"data-share", "<shares>", Form::kFoldedItem, "", Removal::kCaller, "data-share", Legacy::kNone,
     StandsAsShare},
    // systemd reads every drop-in of the unit that runs an account's service manager, whatever its name; the
    // item is that unit's folder of drop-ins and the file's name.
    {"user-manager-slice", "/usr/local/lib/systemd/system", Form::kFolderItem, "", Removal::kFileAndFolders,
     "systemd-user-unit", Legacy::kNone},
    // The web server makes root's configuration of a portal from the files named after its package.
    {"portal-definition", "/usr/quor/etc/www/app.d", Form::kPackage, ".json", Removal::kFile, "web-config",
     Legacy::kSame},
    {"portal-template", "/usr/quor/etc/www/app.d", Form::kPackage, ".mustache", Removal::kFile, "web-config",
     Legacy::kSame},
    // The web API knows a scope by its id alone. The worker adopts only the ids that its member lists.
    {"oauth-scope", "<oauth-scopes>", Form::kItem, "", Removal::kCaller, "webapi-desc", Legacy::kNone,
     StandsAsScope, nullptr, nullptr, ListScopes},
    // The agent's configuration knows a module by its name alone, which an older library's files loaded.
    {"snmp-module-name", "<snmp-agent>", Form::kItem, "", Removal::kCaller, "snmp", Legacy::kSame,
     StandsAsSnmpModule},
};
static_assert(std::size(kKinds) == kSnmpModuleName + 1);

constexpr bool IsPath(const KindInfo& kind)
{
    return kind.keeper == StandsAsPath;
}

// A namespace without files has a keeper of its own, which the file system cannot stand in for.
static_assert(std::ranges::all_of(kKinds, [](const KindInfo& kind) {
    return kind.keeper != nullptr && IsPath(kind) == (kind.folder[0] != '<');
}));

constexpr const char* kRecordFolder = QUORPackageCore::kPackageSettingsDir;
constexpr const char* kRecordFile = QUORPackageCore::kSharedNamesFile;
constexpr const char* kRecordLock = QUORPackageCore::kSharedNamesLock;
constexpr mode_t kRecordMode = 0600;
constexpr char kNames[] = "names";
// The names of the triples that the gate has seen: from then on, what it does not hold there is not the
// package's, whatever the package's resource record says.
constexpr char kJudged[] = "judged";
// By package, the workers that its resource record showed when the gate first met the package: the ones that
// an older library ran. This library's workers enter themselves there before they act, so that what the
// record shows later proves nothing older.
constexpr char kOlder[] = "older";
// Far more than any package publishes or links: a package of many programs links a few hundred.
constexpr std::size_t kMaxNamesOfPackage = 1024;
// Far more than any package's resource record, which its workers fill.
constexpr std::size_t kMaxOwnRecord = std::size_t{4} << 20;

bool IsEventName(const std::string& event)
{
    return !event.empty() && event.find_first_of(std::string{'.', kSeparator, '\0'}) == std::string::npos &&
           !event.starts_with('/') && !event.ends_with('/') && event.find("//") == std::string::npos;
}

bool IsRelativePath(const std::string& path)
{
    if (path.empty() || path.starts_with('/') || path.find('\0') != std::string::npos) {
        return false;
    }
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (!util::IsPlainName(path.substr(start, end - start))) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::optional<std::string> Compose(const KindInfo& kind, const std::string& package, const std::string& item)
{
    const std::string folder = kind.folder + std::string("/");
    switch (kind.form) {
    case Form::kPackage:
        return item.empty() ? std::optional(folder + package + kind.suffix) : std::nullopt;
    case Form::kPackageItem:
        return util::IsPlainName(item) ? std::optional(folder + package + kSeparator + item + kind.suffix)
                                       : std::nullopt;
    case Form::kEventItem: {
        const std::size_t slash = item.rfind('/');
        const std::string file = slash == std::string::npos ? "" : item.substr(slash + 1);
        if (slash == std::string::npos || !IsEventName(item.substr(0, slash)) || !util::IsPlainName(file)) {
            return std::nullopt;
        }
        return folder + item.substr(0, slash + 1) + package + kSeparator + file;
    }
    case Form::kItemPackage:
        return IsRelativePath(item) && item.find(kSeparator) == std::string::npos
                   ? std::optional(folder + item + '/' + kSeparator + package)
                   : std::nullopt;
    case Form::kFolderItem: {
        const std::size_t slash = item.rfind('/');
        if (slash == std::string::npos || !IsRelativePath(item.substr(0, slash)) ||
            !util::IsPlainName(item.substr(slash + 1))) {
            return std::nullopt;
        }
        return folder + item.substr(0, slash + 1) + package + kSeparator + item.substr(slash + 1);
    }
    case Form::kItem:
        return IsRelativePath(item) ? std::optional(folder + item) : std::nullopt;
    case Form::kFoldedItem:
        return IsRelativePath(item) ? std::optional(folder + util::ToLower(item)) : std::nullopt;
    }
    return std::nullopt;
}

// The item as the kind's keeper tells items apart: one triple for each name that it knows.
std::string ItemOf(const KindInfo& kind, const std::string& item)
{
    return kind.form == Form::kFoldedItem ? util::ToLower(item) : item;
}

// What tells one save of the record from another: each is a new file.
using FileMark = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;

std::optional<FileMark> MarkOf(const char* path)
{
    struct stat status {};
    if (stat(path, &status) != 0) {
        return std::nullopt;
    }
    return FileMark(status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
                    status.st_mtim.tv_nsec);
}

// The record as this process last read or saved it, and the mark of the file then: a call that finds the file
// as it was reads nothing, so that each of a package's many names costs no reading of all the others.
struct Cached {
    Json::Value record{Json::objectValue};
    std::optional<FileMark> mark;
    /// Built once for the record that was read, and kept with each change, so that no call looks through
    /// every name: the paths by holder, all paths in order, and how many each package holds.
    bool indexed = false;
    std::map<std::string, std::set<std::string>> byHolder;
    std::set<std::string> paths;
    std::map<std::string, std::size_t> counts;
};

std::string KeyOf(const Json::Value& holder)
{
    return util::StringMember(holder, "kind") + '\n' + util::StringMember(holder, "package") + '\n' +
           util::StringMember(holder, "item");
}

Cached& TheCached()
{
    static Cached cached;
    return cached;
}

// The record, locked while it lives.
class Record {
public:
    Record() : record_(TheCached().record)
    {
        if (!TryMakeSystemFolder(kRecordFolder) || !(lock_ = util::LockFile(kRecordLock))) {
            PKG_LOG(LOG_ERR, "Failed to lock %s (%m)", kRecordLock);
            QLIBC_SET_ERROR(CoreError::kOpenFailed);
            return;
        }
        Cached& cached = TheCached();
        const std::optional<FileMark> mark = MarkOf(kRecordFile);
        if (!mark || mark != cached.mark) {
            std::optional<Json::Value> record =
                mark ? util::LoadJsonFile(kRecordFile) : std::optional(Json::Value(Json::objectValue));
            if (!record || !record->isObject()) {
                PKG_LOG(LOG_ERR, "Failed to read %s", kRecordFile);
                QLIBC_SET_ERROR(CoreError::kOpenFailed);
                cached.mark.reset();
                return;
            }
            cached.record = std::move(*record);
            cached.mark = mark;
            cached.indexed = false;
        }
        if (!cached.indexed) {
            cached.byHolder.clear();
            cached.paths.clear();
            cached.counts.clear();
            for (const std::string& path : Names().getMemberNames()) {
                Index(path, Names()[path], true);
            }
            FoldItems();
            cached.indexed = true;
        }
        usable_ = true;
    }
    explicit operator bool() const { return usable_; }

    static Json::Value Holder(Kind kind, const std::string& package, const std::string& item)
    {
        Json::Value holder;
        holder["kind"] = kKinds[kind].id;
        holder["package"] = package;
        holder["item"] = ItemOf(kKinds[kind], item);
        return holder;
    }
    const Json::Value& HolderOf(const std::string& path) const { return util::Member(Names(), path); }
    std::vector<std::string> PathsOf(const Json::Value& holder) const
    {
        const auto& byHolder = TheCached().byHolder;
        const auto found = byHolder.find(KeyOf(holder));
        return found == byHolder.end() ? std::vector<std::string>()
                                       : std::vector<std::string>(found->second.begin(), found->second.end());
    }

    // A name that another triple's lies below, or that lies below another triple's: the folder of one is the
    // file of the other, so whichever came first would keep the other from its name.
    std::optional<std::string> NestedWith(const std::string& path, const Json::Value& holder) const
    {
        const std::set<std::string>& paths = TheCached().paths;
        const std::string folder = path + '/';
        for (auto below = paths.lower_bound(folder); below != paths.end() && below->starts_with(folder);
             ++below) {
            if (Names()[*below] != holder) {
                return *below;
            }
        }
        for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            if (const std::string above = path.substr(0, slash);
                paths.contains(above) && Names()[above] != holder) {
                return above;
            }
        }
        return std::nullopt;
    }

    // How many names the package holds.
    std::size_t CountOf(const std::string& package) const
    {
        const auto& counts = TheCached().counts;
        const auto found = counts.find(package);
        return found == counts.end() ? 0 : found->second;
    }

    bool Set(const std::string& path, const Json::Value& holder)
    {
        Unname(path);
        util::MakeObject(util::MakeObject(record_)[kNames])[path] = holder;
        Index(path, holder, true);
        return Save();
    }
    bool Drop(const std::string& path)
    {
        Unname(path);
        return Save();
    }
    bool Judged(const std::string& name) const
    {
        return util::HasMember(util::Member(record_, kJudged), name);
    }
    bool Judge(const std::string& name)
    {
        util::MakeObject(util::MakeObject(record_)[kJudged])[name] = true;
        return Save();
    }
    const Json::Value* OlderWorkers(const std::string& package) const
    {
        const Json::Value& older = util::Member(record_, kOlder);
        return util::HasMember(older, package) ? &older[package] : nullptr;
    }
    bool Meet(const std::string& package, const Json::Value& workers)
    {
        util::MakeObject(util::MakeObject(record_)[kOlder])[package] = workers;
        return Save();
    }
    bool Forget(const std::string& package)
    {
        const std::vector<std::string> empty = EmptyHolds(package);
        const bool met = util::HasMember(util::Member(record_, kOlder), package);
        if (empty.empty() && !met) {
            return true;
        }
        for (const std::string& path : empty) {
            Unname(path);
        }
        if (met) {
            record_[kOlder].removeMember(package);
        }
        return Save();
    }
    // Until Commit, changes are saved together, once: for a call that claims many names before anything is
    // made under them.
    void Batch() { batching_ = true; }
    bool Commit()
    {
        batching_ = false;
        return !dirty_ || Save();
    }

private:
    static void Index(const std::string& path, const Json::Value& holder, bool add)
    {
        Cached& cached = TheCached();
        std::set<std::string>& held = cached.byHolder[KeyOf(holder)];
        std::size_t& count = cached.counts[util::StringMember(holder, "package")];
        if (add) {
            held.insert(path);
            cached.paths.insert(path);
            ++count;
        } else {
            held.erase(path);
            cached.paths.erase(path);
            --count;
        }
    }
    // What an earlier version of this library recorded for a kind that folds case, under the item as it was
    // spelt, folded as the kind names it now. A name that another triple already holds folded stays as it
    // was. Saved with the next change.
    void FoldItems()
    {
        for (const KindInfo& kind : kKinds) {
            if (kind.form != Form::kFoldedItem) {
                continue;
            }
            const std::string folder = kind.folder + std::string("/");
            const std::set<std::string>& paths = TheCached().paths;
            std::vector<std::string> spelt;
            for (auto path = paths.lower_bound(folder); path != paths.end() && path->starts_with(folder);
                 ++path) {
                if (*path != util::ToLower(*path) ||
                    util::StringMember(Names()[*path], "item") !=
                        ItemOf(kind, util::StringMember(Names()[*path], "item"))) {
                    spelt.push_back(*path);
                }
            }
            for (const std::string& path : spelt) {
                const std::string folded = util::ToLower(path);
                Json::Value holder = Names()[path];
                if ((folded != path && util::HasMember(Names(), folded)) ||
                    util::StringMember(holder, "kind") != kind.id) {
                    continue;
                }
                holder["item"] = ItemOf(kind, util::StringMember(holder, "item"));
                Unname(path);
                record_[kNames][folded] = holder;
                Index(folded, holder, true);
            }
        }
    }

    void Unname(const std::string& path)
    {
        if (util::HasMember(Names(), path)) {
            Index(path, Names()[path], false);
            record_[kNames].removeMember(path);
        }
    }

    // The paths that the package holds with nothing at them: a claim for what was never made, which would
    // keep every other package from the name once the package is gone.
    std::vector<std::string> EmptyHolds(const std::string& package) const
    {
        std::vector<std::string> paths;
        for (const std::string& path : Names().getMemberNames()) {
            const Json::Value& holder = Names()[path];
            const auto kind = std::ranges::find(kKinds, util::StringMember(holder, "kind"), &KindInfo::id);
            if (util::StringMember(holder, "package") == package && kind != std::end(kKinds) &&
                IsPath(*kind) && !util::IsPresent(path)) {
                paths.push_back(path);
            }
        }
        return paths;
    }
    const Json::Value& Names() const
    {
        static const Json::Value kNone(Json::objectValue);
        const Json::Value& names = util::Member(record_, kNames);
        return names.isObject() ? names : kNone;
    }
    bool Save()
    {
        // What was not saved is read again by the next call.
        TheCached().mark.reset();
        if (batching_) {
            dirty_ = true;
            return true;
        }
        dirty_ = false;
        if (!util::SaveJsonFile(kRecordFile, record_, kRecordMode)) {
            PKG_LOG(LOG_ERR, "Failed to save %s (%m)", kRecordFile);
            return CORE_FAIL(CoreError::kWriteFailed);
        }
        TheCached().mark = MarkOf(kRecordFile);
        return true;
    }

    util::UniqueFd lock_;
    bool usable_ = false;
    bool batching_ = false;
    bool dirty_ = false;
    Json::Value& record_;
};

bool Refuse(Kind kind, const std::string& package, const std::string& path, const char* whose)
{
    PKG_LOG(LOG_ERR, "Refused %s %s for %s, %s", kKinds[kind].id, path.c_str(), package.c_str(), whose);
    return CORE_FAIL(CoreError::kKeyExists);
}

bool Remove(const KindInfo& kind, const std::string& path)
{
    switch (kind.removal) {
    case Removal::kFile:
    case Removal::kFileAndFolders:
        // A name whose folder is missing or no folder never came to be.
        if (unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
            PKG_LOG(LOG_ERR, "Failed to unlink %s (%m)", path.c_str());
            return CORE_FAIL(CoreError::kRemoveFailed);
        }
        // The claim made the folders on the way; one that holds another's name stays.
        for (std::string folder = util::DirName(path);
             kind.removal == Removal::kFileAndFolders && folder.starts_with(kind.folder + std::string("/")) &&
             rmdir(folder.c_str()) == 0;
             folder = util::DirName(folder)) {
        }
        return true;
    case Removal::kTree:
        return util::RemoveTree(path) || CORE_FAIL(CoreError::kRemoveFailed);
    case Removal::kCaller:
        return true;
    }
    return true;
}

std::optional<std::string> LegacyName(const KindInfo& kind, const std::string& package,
                                      const std::string& item, const std::string& name)
{
    switch (kind.legacy) {
    case Legacy::kNone:
        return std::nullopt;
    case Legacy::kSame:
        return name;
    case Legacy::kItemPackage:
        return kind.folder + ('/' + item) + '/' + package;
    case Legacy::kDash:
    case Legacy::kUnderscore:
        return kind.folder + ('/' + package) + (kind.legacy == Legacy::kDash ? '-' : '_') + item +
               kind.suffix;
    }
    return std::nullopt;
}

// The workers that the package's installed resource record, which root alone writes, shows as having run.
Json::Value WorkersShown(const std::string& package)
{
    const PackagePaths tree = PackagePaths::Installed(package);
    const util::UniqueFd own = util::OpenRootOnlyFile(tree.Dir(), tree.ResourceOwn());
    const auto record =
        own ? util::ParseJson(util::ReadAll(own.Get(), kMaxOwnRecord).value_or("")) : std::nullopt;
    Json::Value workers(Json::objectValue);
    for (const std::string& worker :
         record && record->isObject() ? record->getMemberNames() : Json::Value::Members()) {
        workers[worker] = true;
    }
    return workers;
}

// The workers that an older library ran for the package; nothing when the record is unusable. The first call
// for a package notes them before it judges any of its names.
const Json::Value* OlderWorkers(Record& record, const std::string& package)
{
    if (!record.OlderWorkers(package) && !record.Meet(package, WorkersShown(package))) {
        return nullptr;
    }
    return record.OlderWorkers(package);
}

// Whether an older library ran the kind's worker for the package, and so made what its record shows.
bool OlderWorkerRan(const KindInfo& kind, const Json::Value& older, const std::string& package,
                    const std::string& item)
{
    if (!kind.worker || !(util::HasMember(older, kind.worker) ||
                          (kind.alsoWorker && util::HasMember(older, kind.alsoWorker)))) {
        return false;
    }
    if (!kind.holders) {
        return true;
    }
    const NameHolders holders(kind.holders);
    return holders && holders.Of(item, package) == NameHolders::Holding::kOwn;
}

// The first time the gate sees a triple of a package that an older library installed, what that library made
// under it becomes the package's: its record is all that says so, and the name may not be taken by another.
bool Migrate(Record& record, Kind kind, const std::string& package, const std::string& item,
             const std::string& name)
{
    const Json::Value* older = OlderWorkers(record, package);
    // Where no older library ran a worker for the package, there is nothing to take over, and a mark would
    // cost a save of the record for each name that its install claims.
    if (!older || older->empty() || record.Judged(name)) {
        return older != nullptr;
    }
    const KindInfo& info = kKinds[kind];
    if (const auto legacy = LegacyName(info, package, item, name);
        legacy && record.HolderOf(*legacy).isNull() && (!IsPath(info) || util::IsPresent(*legacy)) &&
        OlderWorkerRan(info, *older, package, item) &&
        !record.Set(*legacy, Record::Holder(kind, package, item))) {
        return false;
    }
    return record.Judge(name);
}

// Removes what the record holds for the triple, one name after the other.
Released ReleaseHeld(Record& record, Kind kind, const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        // Dropped only once it is gone, so that a repeated release still finds it.
        if (!Remove(kKinds[kind], path) || !record.Drop(path)) {
            return Released::kFailed;
        }
    }
    return paths.empty() ? Released::kNothing : Released::kDone;
}

bool AdoptInto(Record& record, Kind kind, const std::string& package, const std::string& item,
               const std::string& path)
{
    const Json::Value holder = Record::Holder(kind, package, item);
    const Json::Value& held = record.HolderOf(path);
    if (held == holder) {
        return true;
    }
    return held.isNull() ? record.Set(path, holder) : Refuse(kind, package, path, "another package holds it");
}

// Takes `path` for the triple where an older library made it: its worker ran for the package before the gate
// met it, and nothing has been judged or held for the triple since.
bool AdoptOlder(Record& record, Kind kind, const std::string& package, const std::string& item,
                const std::string& name, const std::string& path)
{
    const Json::Value* older = OlderWorkers(record, package);
    if (!older) {
        return false;
    }
    return record.Judged(name) || !record.PathsOf(Record::Holder(kind, package, item)).empty() ||
           !OlderWorkerRan(kKinds[kind], *older, package, item) ||
           AdoptInto(record, kind, package, item, path);
}

// A record that the gate may use for the triple: locked, and with what an older library made taken over.
std::optional<std::string> Open(Record& record, Kind kind, const std::string& package,
                                const std::string& item)
{
    auto name = Encode(kind, package, item);
    return name && record && Migrate(record, kind, package, item, *name) ? name : std::nullopt;
}

// The system's own files in the folders of kinds, which no triple's name is, nor holds below it.
constexpr const char* kFixedNames[] = {
    kProviderListFile,
    kNotificationConfig,
};

bool IsFixedName(const std::string& name)
{
    return std::ranges::any_of(kFixedNames, [&](std::string_view fixed) {
        return name == fixed || (name.starts_with(fixed) && name[fixed.size()] == '/');
    });
}

// Kinds that share a folder tell their names apart by the suffix: a name there reads as the kind whose suffix
// is the longest that ends it. A triple whose name would read as another kind's gets none, so that the
// certificate configuration of "foo" is never the reloader of "foo.cfg".
bool ReadsAsItsKind(const KindInfo& kind, const std::string& name)
{
    return std::ranges::none_of(kKinds, [&](const KindInfo& other) {
        return std::string_view(other.folder) == kind.folder &&
               std::strlen(other.suffix) > std::strlen(kind.suffix) && name.ends_with(other.suffix);
    });
}

// Claim, within the record; `standing` is what the kind's lister gave, which stands in for its keeper.
std::optional<Name> ClaimIn(Record& record, Kind kind, const std::string& package, const std::string& item,
                            const std::vector<std::string>* standing)
{
    if (!Encode(kind, package, item)) {
        const auto name = IsUsablePackageName(package) ? Compose(kKinds[kind], package, item) : std::nullopt;
        PKG_LOG(LOG_ERR, "Refused %s [%s] for %s, %s; give the package or the item another name",
                kKinds[kind].id, item.c_str(), package.c_str(),
                !name                ? "no name can carry it"
                : IsFixedName(*name) ? ("its name " + *name + " is the system's own").c_str()
                                     : ("its name " + *name + " is another kind's in the folder").c_str());
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return std::nullopt;
    }
    const auto path = Open(record, kind, package, item);
    if (!path) {
        return std::nullopt;
    }
    const Json::Value holder = Record::Holder(kind, package, item);
    const Json::Value held = record.HolderOf(*path);
    if (!held.isNull() && held != holder) {
        Refuse(kind, package, *path, "another package holds it");
        return std::nullopt;
    }
    if (const auto nested = held.isNull() ? record.NestedWith(*path, holder) : std::nullopt) {
        PKG_LOG(LOG_ERR,
                "Refused %s %s for %s, %s is another's and one is the folder of the other; give the "
                "item another name",
                kKinds[kind].id, path->c_str(), package.c_str(), nested->c_str());
        QLIBC_SET_ERROR(CoreError::kKeyExists);
        return std::nullopt;
    }
    if (held.isNull()) {
        // Whoever keeps the namespace knows what stands in it; a name that it cannot answer for is refused.
        const std::optional<bool> stands = standing ? std::optional(std::ranges::count(*standing, item) != 0)
                                                    : kKinds[kind].keeper(package, item, *path);
        if (stands.value_or(true)) {
            PKG_LOG(LOG_ERR,
                    "Refused %s %s for %s, %s; it is the system's or another's, so give the package's own "
                    "another name",
                    kKinds[kind].id, IsPath(kKinds[kind]) ? path->c_str() : ('[' + item + ']').c_str(),
                    package.c_str(),
                    stands ? "it exists and is not recorded as the package's" : "its keeper gave no answer");
            QLIBC_SET_ERROR(stands ? CoreError::kKeyExists : CoreError::kOpenFailed);
            return std::nullopt;
        }
    }
    // Each name costs the record and every start of the package some work, so a package has only so many.
    if (held.isNull() && record.CountOf(package) >= kMaxNamesOfPackage) {
        PKG_LOG(
            LOG_ERR,
            "Refused %s %s for %s, it holds %zu names already, as many as a package may; have it publish or "
            "link fewer files",
            kKinds[kind].id, path->c_str(), package.c_str(), kMaxNamesOfPackage);
        QLIBC_SET_ERROR(CoreError::kBadField);
        return std::nullopt;
    }
    if (held.isNull() && !record.Set(*path, holder)) {
        return std::nullopt;
    }
    // What an older library made under another name goes once the triple has its own.
    std::vector<std::string> older = record.PathsOf(holder);
    std::erase(older, *path);
    return ReleaseHeld(record, kind, older) != Released::kFailed ? std::optional(Name(*path)) : std::nullopt;
}

} // namespace

std::optional<std::string> Encode(Kind kind, const std::string& package, const std::string& item)
{
    auto name = IsUsablePackageName(package) ? Compose(kKinds[kind], package, item) : std::nullopt;
    return name && !IsFixedName(*name) && ReadsAsItsKind(kKinds[kind], *name) ? name : std::nullopt;
}

bool Meet(const std::string& package)
{
    Record record;
    return IsUsablePackageName(package) && record && OlderWorkers(record, package);
}

bool Forget(const std::string& package)
{
    Record record;
    return record && record.Forget(package);
}

std::optional<Name> Claim(Kind kind, const std::string& package, const std::string& item)
{
    Record record;
    return ClaimIn(record, kind, package, item, nullptr);
}

std::optional<std::vector<Name>> ClaimEach(Kind kind, const std::string& package,
                                           const std::vector<std::string>& items)
{
    Record record;
    record.Batch();
    std::optional<std::vector<std::string>> standing;
    std::vector<Name> names;
    for (const std::string& item : items) {
        const std::optional<std::string> name = Encode(kind, package, item);
        const bool held = name && record && record.HolderOf(*name) == Record::Holder(kind, package, item);
        // Asked once, and only for a name that the package does not hold yet.
        if (!held && !standing && kKinds[kind].lister && record) {
            standing = kKinds[kind].lister();
        }
        auto claimed = held || !kKinds[kind].lister || standing
                           ? ClaimIn(record, kind, package, item, standing ? &*standing : nullptr)
                           : std::nullopt;
        // Whole or not at all: nothing that this call recorded is saved, and nothing was made under it yet.
        if (!claimed) {
            return std::nullopt;
        }
        names.push_back(std::move(*claimed));
    }
    return record.Commit() ? std::optional(std::move(names)) : std::nullopt;
}

bool Holds(Kind kind, const std::string& package, const std::string& item)
{
    Record record;
    return Open(record, kind, package, item) && !record.PathsOf(Record::Holder(kind, package, item)).empty();
}

bool HeldByOther(Kind kind, const std::string& package, const std::string& item)
{
    Record record;
    const auto path = Open(record, kind, package, item);
    const Json::Value& held = path ? record.HolderOf(*path) : Json::Value::nullSingleton();
    return !path || (!held.isNull() && held != Record::Holder(kind, package, item));
}

bool Adopt(Kind kind, const std::string& package, const std::string& item, const std::string& path)
{
    Record record;
    return record && AdoptInto(record, kind, package, item, path);
}

bool AdoptMade(Kind kind, const std::string& package, const std::string& item, const std::string& path)
{
    const auto name = Encode(kind, package, item);
    Record record;
    return name && record && AdoptOlder(record, kind, package, item, *name, path);
}

bool OlderLibraryRan(const std::string& package, const std::string& worker)
{
    Record record;
    const Json::Value* older = record ? OlderWorkers(record, package) : nullptr;
    return older && util::HasMember(*older, worker);
}

Released Release(Kind kind, const std::string& package, const std::string& item)
{
    if (!Encode(kind, package, item)) {
        return Released::kNothing;
    }
    Record record;
    return Open(record, kind, package, item)
               ? ReleaseHeld(record, kind, record.PathsOf(Record::Holder(kind, package, item)))
               : Released::kFailed;
}

std::vector<std::string> ReleaseEach(Kind kind, const std::string& package,
                                     const std::vector<std::string>& items)
{
    Record record;
    if (!record) {
        return items;
    }
    record.Batch();
    std::vector<std::string> kept;
    for (const std::string& item : items) {
        if (!Encode(kind, package, item)) {
            continue;
        }
        // As Release does: what an older library made for the triple is taken over first, and goes with it.
        if (!Open(record, kind, package, item) ||
            ReleaseHeld(record, kind, record.PathsOf(Record::Holder(kind, package, item))) ==
                Released::kFailed) {
            kept.push_back(item);
        }
    }
    return record.Commit() ? kept : items;
}

namespace {

Released ReleaseMadeIn(Record& record, Kind kind, const std::string& package, const std::string& item,
                       const std::string& legacyPath)
{
    const auto name = Encode(kind, package, item);
    if (!name) {
        return Released::kNothing;
    }
    const Json::Value* older = record ? OlderWorkers(record, package) : nullptr;
    if (!older) {
        return Released::kFailed;
    }
    const Json::Value holder = Record::Holder(kind, package, item);
    // Another package's hold on the older name keeps it that package's.
    if (!record.Judged(*name) && record.PathsOf(holder).empty() &&
        OlderWorkerRan(kKinds[kind], *older, package, item)) {
        AdoptInto(record, kind, package, item, legacyPath);
    }
    return Open(record, kind, package, item) ? ReleaseHeld(record, kind, record.PathsOf(holder))
                                             : Released::kFailed;
}

} // namespace

Released ReleaseMade(Kind kind, const std::string& package, const std::string& item,
                     const std::string& legacyPath)
{
    Record record;
    return ReleaseMadeIn(record, kind, package, item, legacyPath);
}

std::vector<std::string> ReleaseEachMade(Kind kind, const std::string& package,
                                         const std::vector<std::pair<std::string, std::string>>& made)
{
    Record record;
    std::vector<std::string> kept;
    record.Batch();
    for (const auto& [item, legacyPath] : made) {
        if (ReleaseMadeIn(record, kind, package, item, legacyPath) == Released::kFailed) {
            kept.push_back(item);
        }
    }
    if (!record.Commit()) {
        kept.clear();
        std::ranges::transform(made, std::back_inserter(kept), [](const auto& entry) { return entry.first; });
    }
    return kept;
}

} // namespace QUORPackageTool::Resource::SharedNames
