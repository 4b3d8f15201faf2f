#include "quorpkg/workers/sysnotify.h"

#include "quorpkg/errcode.h"
#include "quorpkg/package_info.h"
#include "tool/package_paths.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/ini.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "util/text.h"
#include "workers/worker_support.h"

#include <quor/file.h>
#include <quor/key_value.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kNotificationRoot[] = "/usr/local/share/notification/";
constexpr char kConfigPath[] = "/usr/local/share/notification/config";
constexpr char kEnglishMails[] = "/enu/mails";
constexpr char kCategories[] = "catrgories";
constexpr char kAppId[] = "app_id";

constexpr int kLockTimeoutSeconds = 15;
constexpr char kConfigLock[] = "/tmp/notify.config.lock";
constexpr mode_t kLockFileMode = 0600;
// Each round replaces a lock file that was not root's alone, or that someone replaced meanwhile.
constexpr int kLockAttempts = 4;
constexpr std::size_t kMaxVersionLength = 31;
constexpr std::size_t kMaxAppIdLineLength = 1023;

constexpr char kDefaultAppId[] = "__strDefaultAppId__";

// Which application owns each category of notifications: category name to application id, and the default
// under kDefaultAppId.
Json::Value CategoryMapOf(const Json::Value& privileges)
{
    Json::Value categories(Json::objectValue);
    for (const Json::Value& privilege : privileges) {
        if (!util::HasMember(privilege, kCategories)) {
            if (const auto appId = util::OptionalTextMember(privilege, kAppId)) {
                categories[kDefaultAppId] = *appId;
            }
        }
        for (const Json::Value& category : util::IfArray(util::Member(privilege, kCategories))) {
            if (const auto name = util::AsString(category)) {
                categories[*name] = util::TextMember(privilege, kAppId);
            }
        }
    }
    return categories;
}

// Empty when no application does.
std::string AppIdOf(const Json::Value& categories, const std::string& category)
{
    const std::string appId = util::TextMember(categories, category);
    return appId.empty() ? util::TextMember(categories, kDefaultAppId) : appId;
}

// Each id goes on a line of its own in root's copy of the texts, which the tools read as headers.
bool HasOneLineIds(const ActionInfo& info, const Json::Value& privileges)
{
    for (const Json::Value& privilege : privileges) {
        if (const auto appId = util::OptionalTextMember(privilege, kAppId);
            appId && !appId->empty() && !util::IsPrintableWord(*appId)) {
            PKG_LOG(
                LOG_ERR,
                "Refused the notification texts of %s, the app_id [%s] of its app_privileges is no single "
                "word; give it one without spaces or control characters",
                info.GetPkgName().c_str(), util::ToCompactJson(Json::Value(*appId)).c_str());
            return CORE_FAIL(CoreError::kBadField);
        }
    }
    return true;
}

std::string TextsDir(const ActionInfo& info)
{
    return kNotificationRoot + info.GetPkgName();
}

// The folder of a package named "config" would be the configuration of all packages.
bool CanHaveTextsDir(const ActionInfo& info)
{
    return util::IsPlainName(info.GetPkgName()) && TextsDir(info) != kConfigPath;
}

// What goes before a line of a mails file.
std::string TagOf(std::string_view line, const Json::Value& categories)
{
    constexpr std::string_view kLabel = "Category:";
    if (!util::EqualsIgnoreCase(line.substr(0, kLabel.size()), kLabel)) {
        return {};
    }
    const std::string appId = AppIdOf(categories, util::Trim(line.substr(kLabel.size())));
    return appId.empty() ? std::string() : ("AppId: " + appId).substr(0, kMaxAppIdLineLength) + '\n';
}

void TagAllLanguages(const std::string& dir, const Json::Value& categories);

} // namespace

void TagMailCategories(const std::string& path, const Json::Value& categories)
{
    const auto text = util::ReadFile(path);
    if (!text) {
        PKG_LOG(LOG_ERR, "%s open filed", path.c_str());
        return;
    }
    std::vector<std::string> lines = util::Split(*text, "\n");
    for (std::string& line : lines) {
        line.insert(0, TagOf(line, categories));
    }
    if (!util::SaveFile(path, util::Join(lines, "\n"), 0600)) {
        PKG_LOG(LOG_ERR, "%s open filed %m", path.c_str());
    }
}

namespace {

void TagAllLanguages(const std::string& dir, const Json::Value& categories)
{
    auto entries = util::ListDirectory(dir);
    if (!entries) {
        PKG_LOG(LOG_ERR, "Fail to open folder (%s) (%m)", dir.c_str());
        return;
    }
    entries->emplace_back(".");
    const std::string prefix = dir + '/';
    for (const std::string& entry : *entries) {
        const std::string folder = prefix + entry;
        if (const std::string mails = folder + "/mails";
            util::IsRealDirectory(folder) && QLIBCFileExist(mails)) {
            TagMailCategories(mails, categories);
        }
    }
}

} // namespace

int InstallNotificationTexts(const ActionInfo& info, const Json::Value& request)
{
    const std::string relPath = util::StringMember(request, "texts_dir");
    if (relPath.empty() || !QUOR::PkgUtils::IsLegalRelPath(info.GetRootDir(), relPath)) {
        PKG_LOG(LOG_ERR, "no texts dir path defined");
        QLIBC_SET_ERROR(CoreError::kPathNotFound);
        return -1;
    }
    const std::string source = info.GetRootDir() + '/' + relPath;
    if (const std::string mails = source + kEnglishMails; !QLIBCFileExist(mails)) {
        PKG_LOG(LOG_ERR, "enu/mails file %s not exist", mails.c_str());
        QLIBC_SET_ERROR(CoreError::kPathNotFound);
        return -1;
    }

    // The notification tools read the copy as root and show it to the administrator, so it is root's, and
    // holds no link that could lead them elsewhere. The texts speak only for the package.
    const std::string dir = TextsDir(info);
    const Json::Value& privileges = util::IfArray(util::Member(request, "app_privileges"));
    if (!HasOneLineIds(info, privileges) || !CanHaveTextsDir(info) ||
        !SharedNames::Claim(SharedNames::kNotificationTexts, info.GetPkgName(), "") ||
        !MakeSystemFolder(kNotificationRoot) ||
        !CopyPayloadFolder(info, source, dir, {.trusted = false, .skipped = {"strings", "helps"}})) {
        PKG_LOG(LOG_ERR, "Failed to install %s's mails", info.GetPkgName().c_str());
        return -1;
    }
    if (!privileges.empty()) {
        TagAllLanguages(dir, CategoryMapOf(privileges));
    }
    return 0;
}

namespace {

// Anyone who may open the lock file may also hold its lock for as long as he likes.
bool IsRootsAlone(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == 0 && (status.st_mode & 077) == 0 &&
           status.st_nlink == 1;
}

// The notification tools take the same lock, on a file of root's alone that whoever comes first makes. A file
// that someone else made, or that others may open, is replaced: it is in /tmp, where anyone may make the
// name.
util::UniqueFd LockConfig()
{
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        struct stat named {};
        if (lstat(kConfigLock, &named) == 0 && !IsRootsAlone(named) && !util::ClearName(kConfigLock)) {
            PKG_LOG(LOG_ERR, "Failed to move aside %s (%m)", kConfigLock);
            return util::UniqueFd();
        }
        // Made here exclusively, so that no one else's file is opened; a tool may have made it first.
        if (!util::UniqueFd(
                open(kConfigLock, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockFileMode)) &&
            errno != EEXIST) {
            PKG_LOG(LOG_ERR, "Failed to make %s (%m)", kConfigLock);
            return util::UniqueFd();
        }
        if (lstat(kConfigLock, &named) != 0 || !IsRootsAlone(named)) {
            continue; // someone else took the name meanwhile
        }
        util::UniqueFd lock(QLIBCFileLockTimeByFile(kConfigLock, kLockTimeoutSeconds));
        struct stat opened {};
        if (!lock || fstat(lock.Get(), &opened) != 0) {
            return util::UniqueFd();
        }
        if (IsRootsAlone(opened) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            return lock;
        }
    }
    PKG_LOG(LOG_ERR, "Failed to lock %s: replaced meanwhile", kConfigLock);
    return util::UniqueFd();
}

bool SaveConfig(const Json::Value& config, std::optional<mode_t> mode = std::nullopt)
{
    if (!util::SaveJsonFile(kConfigPath, config, mode)) {
        PKG_LOG(LOG_ERR, "Failed to write %s (%m)", kConfigPath);
        return CORE_FAIL(CoreError::kWriteFailed);
    }
    return true;
}

std::string InstalledVersion(const ActionInfo& info)
{
    std::string version;
    const int found =
        QLIBCFileGetKeyValue(PackagePaths::Installed(info.GetPkgName()).Info(),
                             getInfoFieldsMap().at(PKG_INFO_VERSION), version, kMaxVersionLength);
    return found > 0 ? version : std::string();
}

// The sections of root's copy of the English mails, each a notification; nothing when the copy exceeds its
// bounds.
std::optional<Json::Value> NotificationKeys(const ActionInfo& info)
{
    const std::string path = TextsDir(info) + kEnglishMails;
    const auto text = util::ReadFileWithin(TextsDir(info), path, kPackageFileLimit);
    const auto sections = text ? util::ParseIniSections(*text, kTextsSectionLimit) : std::nullopt;
    if (!sections) {
        PKG_LOG(LOG_ERR, "Refused %s, a mails file has at most %zu bytes and %zu sections (%m)", path.c_str(),
                kPackageFileLimit, kTextsSectionLimit);
        return std::nullopt;
    }
    Json::Value keys(Json::arrayValue);
    for (const util::IniSection& section : *sections) {
        keys.append(section.name);
    }
    return keys;
}

// The configuration is root's merge of every package's entry, keyed by its name: an entry that the package
// does not hold is the system's or an older package's, and only one that it holds is its own to change.
bool MayWriteEntry(const ActionInfo& info, const Json::Value& config)
{
    const std::string& package = info.GetPkgName();
    if (SharedNames::Holds(SharedNames::kNotificationEntry, package, "")) {
        return true;
    }
    if (util::HasMember(config, package)) {
        PKG_LOG(LOG_ERR, "Refused the notification entry of %s, it is not the package's", package.c_str());
        return CORE_FAIL(CoreError::kKeyExists);
    }
    return SharedNames::Claim(SharedNames::kNotificationEntry, package, "").has_value();
}

} // namespace

namespace {

Json::Value LoadConfig()
{
    Json::Value config = util::LoadJsonFile(kConfigPath).value_or(Json::Value());
    if (!config.isObject() && QLIBCFileExist(kConfigPath)) {
        PKG_LOG(LOG_ERR, "Failed to read %s", kConfigPath);
    }
    return config;
}

// Both names are judged, even when one is refused, so that a release after a failure takes neither from the
// system as an older library's.
bool ClaimNames(const ActionInfo& info)
{
    const util::UniqueFd lock = LockConfig();
    const bool entry = lock && MayWriteEntry(info, LoadConfig());
    const bool texts =
        CanHaveTextsDir(info) && SharedNames::Claim(SharedNames::kNotificationTexts, info.GetPkgName(), "");
    return entry && texts;
}

} // namespace

int UpdateNotificationConfig(const ActionInfo& info, bool enabled)
{
    // Nothing of the package's is there to turn off.
    if (!enabled && !SharedNames::Holds(SharedNames::kNotificationEntry, info.GetPkgName(), "")) {
        return 0;
    }
    const util::UniqueFd lock = LockConfig();
    if (!lock) {
        return -1;
    }
    Json::Value config = LoadConfig();
    if (!MayWriteEntry(info, config)) {
        return -1;
    }

    Json::Value& entry = util::MakeObject(util::MakeObject(config)[info.GetPkgName()]);
    entry["isEnabled"] = enabled;
    if (util::TextMember(entry, "version").empty()) {
        entry["version"] = InstalledVersion(info);
    }
    if (Json::Value& keys = entry["keyArray"]; keys.empty()) {
        const auto found = NotificationKeys(info);
        if (!found) {
            return -1;
        }
        keys = *found;
    }
    return MakeSystemFolder(kNotificationRoot) && SaveConfig(config, 0644) ? 0 : -1;
}

namespace {

// The entry goes only once the gate no longer holds it for the package.
void RemoveFromConfig(const std::string& name)
{
    if (SharedNames::Release(SharedNames::kNotificationEntry, name, "") != SharedNames::Released::kDone ||
        !QLIBCFileExist(kConfigPath)) {
        return;
    }
    const util::UniqueFd lock = LockConfig();
    if (!lock) {
        return;
    }
    if (auto config = util::LoadJsonFile(kConfigPath); config && util::HasMember(*config, name)) {
        config->removeMember(name);
        SaveConfig(*config);
    }
}

} // namespace

// With a package's name, also announces that its texts have changed.
void RunNotificationTools(const std::string& name)
{
    constexpr char kUtils[] = "/usr/quor/bin/notification_utils";
    util::RunTool("/usr/quor/bin/notification_aggregate", {"/var/cache/texts/", kNotificationRoot});
    util::RunTool(kUtils, {"--gen_category_file", "enu"});
    util::RunTool(kUtils, {"--sync_setting"});
    if (!name.empty()) {
        util::RunTool("/usr/quor/bin/quorsocket",
                      {"--emit-sdk", "libquorsysnotify_strings_changed", "pkgName=" + name});
    }
}

int SysnotifyInstallWorker::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&,
                                    WorkerResp&)
{
    return WorkerResult(ClaimNames(info) && InstallNotificationTexts(info, request) == 0 &&
                        UpdateNotificationConfig(info, true) == 0);
}

int SysnotifyInstallWorker::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    if (CanHaveTextsDir(info)) {
        SharedNames::ReleaseMade(SharedNames::kNotificationTexts, info.GetPkgName(), "", TextsDir(info));
    }
    RemoveFromConfig(info.GetPkgName());
    RunNotificationTools({});
    return kWorkerOk;
}

int Sysnotify::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    if (!ClaimNames(info)) {
        return kWorkerFailed;
    }
    const bool hasTexts = (SharedNames::Holds(SharedNames::kNotificationTexts, info.GetPkgName(), "") &&
                           QLIBCFileCheckDir(TextsDir(info))) ||
                          InstallNotificationTexts(info, request) == 0;
    if (!hasTexts || UpdateNotificationConfig(info, true) != 0) {
        return kWorkerFailed;
    }
    RunNotificationTools(info.GetPkgName());
    return kWorkerOk;
}

int Sysnotify::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    if (UpdateNotificationConfig(info, false) != 0) {
        return kWorkerFailed;
    }
    // An uninstall runs the tools later, once the texts are gone.
    if (info.GetActionType() != kTypeUninstall) {
        RunNotificationTools({});
    }
    return kWorkerOk;
}

SysnotifyInstallWorker::~SysnotifyInstallWorker() = default;

int SysnotifyInstallWorker::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                                     WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

Sysnotify::Sysnotify() = default;

Sysnotify::~Sysnotify() = default;

int Sysnotify::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                        WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

bool Sysnotify::IsUpdatable()
{
    return true;
}

bool Sysnotify::Update(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp)
{
    return Acquire(info, request, own, resp) == kWorkerOk;
}

} // namespace QUORPackageTool::Resource
