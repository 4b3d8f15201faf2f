#include "workers/shared_names.h"

#include "quorpkg/errcode.h"
#include "tool/package_paths.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

#include <quor/error.h>
#include <quor/file.h>

#include <json/value.h>

#include <cerrno>
#include <iterator>
#include <vector>

namespace QUORPackageTool::Resource::SharedNames {
namespace {

// No package name holds it, so what precedes the first one in a file name is the package's name.
constexpr char kSeparator = '@';

enum class Form {
    kPackage,     ///< folder/package + suffix; no item
    kPackageItem, ///< folder/package@item + suffix; the item one plain name
    kEventItem,   ///< folder/event/package@file for the item "event/file"; no '@' or '.' in the event
    kItemPackage, ///< folder/item/package; the item a relative path that climbs nowhere
    kItem,        ///< folder/item: a fixed name that the platform's tools or peers look for
};

enum class Removal {
    kFile,
    kTree,
    kCaller ///< the caller removes it through the platform, once the record lets it go
};

struct KindInfo {
    const char* id;
    const char* folder;
    Form form;
    const char* suffix;
    Removal removal;
    /// The name is a path, and one that exists is someone's.
    bool isPath = true;
};

// Indexed by Kind. Namespaces without files get a folder that no path can be, which keeps their keys apart.
constexpr KindInfo kKinds[] = {
    {"snmp-mib", "/usr/share/snmp/mibs", Form::kPackageItem, ".txt", Removal::kFile},
    {"snmp-config", "/etc/snmp/config.d", Form::kPackageItem, ".conf", Removal::kFile},
    {"snmp-module", "/usr/local/lib/snmp/dlmod", Form::kPackageItem, ".so", Removal::kFile},
    // quorcrtregister looks for both by the package's name alone.
    {"cert-reloader", "/usr/local/share/certificate.d", Form::kPackage, "", Removal::kFile},
    {"cert-config", "/usr/local/share/certificate.d", Form::kPackage, ".cfg", Removal::kFile},
    {"sdk-plugin", "/usr/local/plugin", Form::kEventItem, "", Removal::kFile},
    {"extractor-config", "/usr/local/lib/content-extract", Form::kPackageItem, ".conf", Removal::kFile},
    {"extractor-library", "/usr/local/lib/content-extract", Form::kPackageItem, ".so", Removal::kFile},
    // The service matches files by the extension that names its entry; the item is "type/extension".
    {"extractor-name", "<content-extract>", Form::kItem, "", Removal::kCaller, false},
    {"collector-config", "/usr/quor/etc/user.data.pkg.conf", Form::kPackageItem, "", Removal::kFile},
    // The configuration names the program that the collector runs.
    {"collector-program", "/usr/quor/bin/user.data.collector", Form::kItem, "", Removal::kFile},
    // The platform removes a definition that it installed.
    {"port-definition", "/usr/local/etc/services.d", Form::kPackage, ".sc", Removal::kCaller},
    {"syslog-patterndb", "/usr/local/etc/syslog-ng/patterndb.d", Form::kPackage, ".conf", Removal::kFile},
    {"syslog-include", "/usr/local/etc/syslog-ng/patterndb.d/include", Form::kItemPackage, "",
     Removal::kFile},
    {"logrotate", "/usr/local/etc/logrotate.d", Form::kPackage, "", Removal::kFile},
    // The web API knows a setting by its type alone.
    {"auth-setting", "<api-auth>", Form::kItem, "", Removal::kCaller, false},
    // The web server finds descriptors and folders by their names, which requests and clients spell.
    {"webapi", "/usr/quor/quorman/webapi", Form::kItem, "", Removal::kTree},
};
static_assert(std::size(kKinds) == kWebApi + 1);

// Beside the packages' own folders, under a name that no package can have.
constexpr char kRecordFolder[] = "/usr/quor/etc/packages";
constexpr char kRecordFile[] = "/usr/quor/etc/packages/<shared_names>";
constexpr char kRecordLock[] = "/usr/quor/etc/packages/<shared_names>.lock";
constexpr mode_t kRecordMode = 0600;
constexpr char kNames[] = "names";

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
        return IsRelativePath(item) ? std::optional(folder + item + '/' + package) : std::nullopt;
    case Form::kItem:
        return IsRelativePath(item) ? std::optional(folder + item) : std::nullopt;
    }
    return std::nullopt;
}

// The record, locked while it lives.
class Record {
public:
    Record()
    {
        if (!TryMakeSystemFolder(kRecordFolder) || !(lock_ = util::LockFile(kRecordLock))) {
            PKG_LOG(LOG_ERR, "Failed to lock %s (%m)", kRecordLock);
            QLIBC_SET_ERROR(CoreError::kOpenFailed);
            return;
        }
        if (!QLIBCFileExist(kRecordFile)) {
            usable_ = true;
            return;
        }
        // Losing the record would leave every name unheld, and the packages' files for good.
        std::optional<Json::Value> record = util::LoadJsonFile(kRecordFile);
        if (!record || !record->isObject()) {
            PKG_LOG(LOG_ERR, "Failed to read %s", kRecordFile);
            QLIBC_SET_ERROR(CoreError::kOpenFailed);
            return;
        }
        record_ = std::move(*record);
        usable_ = true;
    }
    explicit operator bool() const { return usable_; }

    static Json::Value Holder(Kind kind, const std::string& package, const std::string& item)
    {
        Json::Value holder;
        holder["kind"] = kKinds[kind].id;
        holder["package"] = package;
        holder["item"] = item;
        return holder;
    }
    const Json::Value& HolderOf(const std::string& path) const { return util::Member(Names(), path); }
    std::vector<std::string> PathsOf(const Json::Value& holder) const
    {
        std::vector<std::string> paths;
        for (const std::string& path : Names().getMemberNames()) {
            if (Names()[path] == holder) {
                paths.push_back(path);
            }
        }
        return paths;
    }

    bool Set(const std::string& path, const Json::Value& holder)
    {
        util::MakeObject(util::MakeObject(record_)[kNames])[path] = holder;
        return Save();
    }
    bool Drop(const std::string& path)
    {
        record_[kNames].removeMember(path);
        return Save();
    }

private:
    const Json::Value& Names() const
    {
        static const Json::Value kNone(Json::objectValue);
        const Json::Value& names = util::Member(record_, kNames);
        return names.isObject() ? names : kNone;
    }
    bool Save()
    {
        if (!util::SaveJsonFile(kRecordFile, record_, kRecordMode)) {
            PKG_LOG(LOG_ERR, "Failed to save %s (%m)", kRecordFile);
            return CORE_FAIL(CoreError::kWriteFailed);
        }
        return true;
    }

    util::UniqueFd lock_;
    bool usable_ = false;
    Json::Value record_;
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
        // A name whose folder is missing or no folder never came to be.
        if (unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
            PKG_LOG(LOG_ERR, "Failed to unlink %s (%m)", path.c_str());
            return CORE_FAIL(CoreError::kRemoveFailed);
        }
        return true;
    case Removal::kTree:
        return util::RemoveTree(path) || CORE_FAIL(CoreError::kRemoveFailed);
    case Removal::kCaller:
        return true;
    }
    return true;
}

} // namespace

std::optional<std::string> Encode(Kind kind, const std::string& package, const std::string& item)
{
    return IsUsablePackageName(package) ? Compose(kKinds[kind], package, item) : std::nullopt;
}

std::optional<Name> Claim(Kind kind, const std::string& package, const std::string& item)
{
    const auto path = Encode(kind, package, item);
    if (!path) {
        PKG_LOG(LOG_ERR, "Refused %s [%s] for %s, no name can carry it", kKinds[kind].id, item.c_str(),
                package.c_str());
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return std::nullopt;
    }
    Record record;
    if (!record) {
        return std::nullopt;
    }
    const Json::Value holder = Record::Holder(kind, package, item);
    const Json::Value& held = record.HolderOf(*path);
    if (held == holder) {
        return Name(*path);
    }
    if (!held.isNull()) {
        Refuse(kind, package, *path, "another package holds it");
        return std::nullopt;
    }
    if (kKinds[kind].isPath && util::IsPresent(*path)) {
        Refuse(kind, package, *path, "it is the system's");
        return std::nullopt;
    }
    return record.Set(*path, holder) ? std::optional(Name(*path)) : std::nullopt;
}

bool Holds(Kind kind, const std::string& package, const std::string& item)
{
    const Record record;
    return record && !record.PathsOf(Record::Holder(kind, package, item)).empty();
}

bool Adopt(Kind kind, const std::string& package, const std::string& item, const std::string& path)
{
    Record record;
    if (!record) {
        return false;
    }
    const Json::Value holder = Record::Holder(kind, package, item);
    const Json::Value& held = record.HolderOf(path);
    if (held == holder) {
        return true;
    }
    return held.isNull() ? record.Set(path, holder) : Refuse(kind, package, path, "another package holds it");
}

Released Release(Kind kind, const std::string& package, const std::string& item)
{
    Record record;
    if (!record) {
        return Released::kFailed;
    }
    const std::vector<std::string> paths = record.PathsOf(Record::Holder(kind, package, item));
    for (const std::string& path : paths) {
        // Dropped only once it is gone, so that a repeated release still finds it.
        if (!Remove(kKinds[kind], path) || !record.Drop(path)) {
            return Released::kFailed;
        }
    }
    return paths.empty() ? Released::kNothing : Released::kDone;
}

Released ReleaseMade(Kind kind, const std::string& package, const std::string& item,
                     const std::string& legacyPath)
{
    if (!Holds(kind, package, item)) {
        Adopt(kind, package, item, legacyPath);
    }
    return Release(kind, package, item);
}

} // namespace QUORPackageTool::Resource::SharedNames
