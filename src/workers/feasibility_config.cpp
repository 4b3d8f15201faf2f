#include "quorpkg/workers/feasibility_config.h"

#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"
#include "workers/feasibility_folders.h"
#include "workers/worker_support.h"

#include <quor/feasibility_check.h>
#include <quor/file.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kInstalledConfigs[] = "installed-cfg";
constexpr char kInstalledPlugins[] = "installed-plugin";
constexpr char kTaskI18n[] = "task_i18n";
constexpr const char* kRequiredTexts[] = {"check-type", "name", "task", "type", "plugin-relpath"};

// An array shared by all packages. It counts references: a name stands in it once for each of its users.
constexpr char kGlobalI18nPath[] = "/usr/local/share/feasibilitycheck/fshktext";

// The system's list of check types is small; a longer one is no list of them.
constexpr std::size_t kTypesFileLimit = 64UL * 1024;

using I18nNames = std::set<std::string>;

bool SaveGlobalI18n(const Json::Value& names)
{
    if (!util::SaveJsonFile(kGlobalI18nPath, names)) {
        PKG_LOG(LOG_ERR, "Failed to save feasibility check global i18n, path=[%s] reason=[%m]",
                kGlobalI18nPath);
        return false;
    }
    return true;
}

std::optional<Json::Value> LoadGlobalI18n(const char* consequence)
{
    auto names = util::LoadJsonFile(kGlobalI18nPath);
    if (!names || !names->isArray()) {
        PKG_LOG(LOG_ERR, "Failed to %s feasibility check global i18n, %s", names ? "parse" : "read",
                consequence);
        return std::nullopt;
    }
    return names;
}

bool EnterI18nNames(const I18nNames& names)
{
    Json::Value all(Json::arrayValue);
    if (QLIBCFileExist(kGlobalI18nPath)) {
        all = LoadGlobalI18n("reset file forcely").value_or(all);
    }
    for (const std::string& name : names) {
        all.append(name);
    }
    if (!SaveGlobalI18n(all)) {
        PKG_LOG_CORE(LOG_ERR, "Failed to install feasibility check global i18n");
        return false;
    }
    return true;
}

void WithdrawI18nNames(I18nNames names)
{
    const auto all = LoadGlobalI18n("ignore the uninstall");
    if (!all) {
        return;
    }
    Json::Value kept(Json::arrayValue);
    for (const Json::Value& name : *all) {
        if (!name.isString() || names.erase(name.asString()) == 0) {
            kept.append(name);
        }
    }
    if (!SaveGlobalI18n(kept)) {
        PKG_LOG_CORE(LOG_ERR, "Failed to uninstall feasibility check global i18n");
    }
}

I18nNames ReadI18nNames(const Json::Value& configPaths)
{
    I18nNames names;
    for (const std::string& path : StringsOf(configPaths)) {
        const auto config = util::LoadJsonFile(path);
        if (!config) {
            PKG_LOG(LOG_ERR, "Failed to read feasiiblity config file, path=[%s]", path.c_str());
        } else if (const Json::Value& name = util::Member(*config, kTaskI18n); name.isString()) {
            names.insert(name.asString());
        }
    }
    return names;
}

bool IsWellFormedRecord(const Json::Value& own)
{
    return (own.isObject() || own.isNull()) && ListMember(own, kInstalledConfigs).isArray() &&
           ListMember(own, kInstalledPlugins).isArray();
}

std::string ConfigFileName(const Json::Value& check)
{
    return check["name"].asString() + ".cfg";
}

bool IsWellFormedCheck(const Json::Value& check)
{
    const auto isText = [&check](const char* key) { return util::Member(check, key).isString(); };
    return std::ranges::all_of(kRequiredTexts, isText) && check["version"].isInt() &&
           util::IsPlainName(ConfigFileName(check));
}

std::optional<std::string> PluginDirOf(std::string configDir)
{
    constexpr std::string_view kShare = "share";
    const std::size_t position = configDir.find(kShare);
    if (position == std::string::npos) {
        return std::nullopt;
    }
    return configDir.replace(position, kShare.size(), "bin");
}

} // namespace

std::vector<std::string> FeasibilityPluginFolders()
{
    std::vector<std::string> folders;
    const auto text = util::ReadRegularFile(kFeasibilityTypesPath, kTypesFileLimit);
    for (const std::string& line : util::Split(text.value_or(""), "\n")) {
        const std::size_t equals = line.find('=');
        const std::string trimmed = util::Trim(line);
        if (trimmed.empty() || trimmed.front() == '#' || equals == std::string::npos) {
            continue;
        }
        std::string configDir = util::Trim(std::string_view(line).substr(equals + 1));
        if (configDir.size() >= 2 && configDir.front() == '"' && configDir.back() == '"') {
            configDir = configDir.substr(1, configDir.size() - 2);
        }
        if (auto folder = PluginDirOf(configDir)) {
            folders.push_back(std::move(*folder));
        }
    }
    return folders;
}

namespace {

bool MakeFolderOf(const std::string& path)
{
    const std::string dir = util::DirName(path);
    if (!TryMakeSystemFolder(dir)) {
        PKG_LOG_CORE(LOG_ERR, "Failed to create [%s]", dir.c_str());
        return false;
    }
    return true;
}

// The item of a file for the gate: its folder, which root's list of check types names, and its file name.
std::string ItemIn(const std::string& folder, const std::string& file)
{
    return folder.substr(std::min<std::size_t>(folder.size(), 1)) + '/' + file;
}

// The item of a path that the record shows; an older library joined the package and the file name with '-'.
std::optional<std::string> RecordedItem(const std::string& path, const std::string& package)
{
    const auto file = PublishedItem(util::BaseName(path), package);
    return path.starts_with('/') && file ? std::optional(ItemIn(util::DirName(path), *file)) : std::nullopt;
}

// The gate's name of the item, when the record shows it as made.
std::optional<std::string> RecordedName(SharedNames::Kind kind, const std::string& package,
                                        const std::string& item, const Json::Value& made)
{
    const auto name = SharedNames::Encode(kind, package, item);
    return name && IsStringInJsonArray(made, *name) ? name : std::nullopt;
}

// Removes each path of the record's list `key` that the package holds, or that an older library made for it;
// what could not be removed stays listed.
bool RemoveRecorded(const ActionInfo& info, Json::Value& own, const char* key, SharedNames::Kind kind)
{
    // All in one release, so that many checks cost one save of the record.
    std::vector<std::pair<std::string, std::string>> made;
    for (const std::string& path : StringsOf(util::Member(own, key))) {
        if (auto item = RecordedItem(path, info.GetPkgName())) {
            made.emplace_back(std::move(*item), path);
        }
    }
    const std::vector<std::string> kept = SharedNames::ReleaseEachMade(kind, info.GetPkgName(), made);
    return ReleaseEach(own, key, [&](const std::string& path) {
        const auto item = RecordedItem(path, info.GetPkgName());
        return !item || std::ranges::count(kept, *item) == 0;
    });
}

// Installs the files that the record does not name yet, and records each as soon as the gate holds its name.
class CheckInstaller {
public:
    CheckInstaller(const ActionInfo& info, Json::Value& own)
        : info_(info), configs_(util::MakeArray(own[kInstalledConfigs])),
          plugins_(util::MakeArray(own[kInstalledPlugins]))
    {
    }

    // A check that is skipped counts as a success.
    bool Install(const Json::Value& check);
    const I18nNames& NewNames() const { return newNames_; }
    // When the new names could not be entered, a release must not withdraw them: that would take the
    // references of other packages that use the same names.
    void TakeBackNamedConfigs();

private:
    std::optional<std::string> InstallPlugin(const std::string& source, const std::string& folder);
    bool InstallConfig(const Json::Value& check, const std::string& pluginPath, const std::string& folder);
    // The name that the gate gives the item, recorded in `made` in place of what an older library made for
    // it.
    std::optional<std::string> Claim(SharedNames::Kind kind, const std::string& item, Json::Value& made);

    const ActionInfo& info_;
    Json::Value& configs_;
    Json::Value& plugins_;
    I18nNames newNames_;
    std::set<std::string> namedConfigs_;
};

bool CheckInstaller::Install(const Json::Value& check)
{
    if (!IsWellFormedCheck(check)) {
        return true;
    }
    const std::string checkType = check["check-type"].asString();
    std::string configDir;
    if (QUORFeasibilityCheckTypeValidate(checkType, configDir) != 0) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        PKG_LOG(LOG_WARNING, "Illegal config type [%s], ignore it", checkType.c_str());
        return true;
    }
    const auto pluginDir = PluginDirOf(configDir);
    if (!pluginDir) {
        PKG_LOG(LOG_ERR, "Fail to get plugin dir with config [%s]", configDir.c_str());
        return false;
    }
    const std::string relPath = check["plugin-relpath"].asString();
    std::string source;
    if (!QUOR::PkgUtils::ResolveRelPath(info_.GetRootDir(), relPath, source)) {
        PKG_LOG_CORE(LOG_WARNING, "Illegal plugin [%s], ignore it", relPath.c_str());
        return true;
    }

    const auto pluginPath = InstallPlugin(source, *pluginDir);
    return pluginPath && InstallConfig(check, *pluginPath, configDir);
}

std::optional<std::string> CheckInstaller::Claim(SharedNames::Kind kind, const std::string& item,
                                                 Json::Value& made)
{
    const std::string& package = info_.GetPkgName();
    // What an older library made for the item goes once the gate has given the item its name.
    Json::Value kept(Json::arrayValue);
    for (const std::string& path : StringsOf(made)) {
        if (RecordedItem(path, package) != item) {
            kept.append(path);
        } else if (!SharedNames::Adopt(kind, package, item, path)) {
            return std::nullopt;
        }
    }
    const auto name = SharedNames::Claim(kind, package, item);
    if (!name) {
        return std::nullopt;
    }
    made = kept;
    made.append(name->Path());
    return name->Path();
}

std::optional<std::string> CheckInstaller::InstallPlugin(const std::string& source, const std::string& folder)
{
    const std::string item = ItemIn(folder, util::BaseName(source));
    if (auto recorded = RecordedName(SharedNames::kFeasibilityPlugin, info_.GetPkgName(), item, plugins_)) {
        return recorded;
    }
    auto path = Claim(SharedNames::kFeasibilityPlugin, item, plugins_);
    // The feasibility check runs the plug-in as root.
    if (!path || !MakeFolderOf(*path) || !PublishTrustedFile(info_, source, *path, 0755)) {
        return std::nullopt;
    }
    return path;
}

bool CheckInstaller::InstallConfig(const Json::Value& check, const std::string& pluginPath,
                                   const std::string& folder)
{
    const std::string item = ItemIn(folder, ConfigFileName(check));
    if (RecordedName(SharedNames::kFeasibilityConfig, info_.GetPkgName(), item, configs_)) {
        return true;
    }
    const auto path = Claim(SharedNames::kFeasibilityConfig, item, configs_);
    if (!path || !MakeFolderOf(*path)) {
        return false;
    }
    Json::Value config;
    config["task"] = check["task"];
    config["type"] = check["type"];
    config["version"] = check["version"].asInt();
    config["plugin"] = pluginPath;
    const Json::Value& name = check[kTaskI18n];
    if (name.isString()) {
        config[kTaskI18n] = name;
    }
    if (!util::SaveJsonFile(*path, config, 0644)) {
        PKG_LOG(LOG_ERR, "Failed to install plugin [%s] (%m)", path->c_str());
        PKG_LOG_CORE(LOG_ERR, "Failed to install feasibility check config [%s]", path->c_str());
        return false;
    }
    if (name.isString()) {
        newNames_.insert(name.asString());
        namedConfigs_.insert(*path);
    }
    return true;
}

void CheckInstaller::TakeBackNamedConfigs()
{
    Json::Value kept(Json::arrayValue);
    for (const Json::Value& path : configs_) {
        if (!path.isString() || !namedConfigs_.contains(path.asString())) {
            kept.append(path);
        } else if (const auto item = RecordedItem(path.asString(), info_.GetPkgName());
                   !item || SharedNames::Release(SharedNames::kFeasibilityConfig, info_.GetPkgName(),
                                                 *item) == SharedNames::Released::kFailed) {
            PKG_LOG(LOG_ERR, "Failed to remove feasibility check config [%s]", path.asCString());
            kept.append(path);
        }
    }
    configs_ = kept;
}

} // namespace

int FeasibilityConfig::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                               WorkerResp&)
{
    const Json::Value checks = ListMember(request, "configs");
    if (!checks.isArray() || !IsWellFormedRecord(own)) {
        return BadField();
    }
    CheckInstaller installer(info, own);
    const bool installed = std::all_of(checks.begin(), checks.end(), [&installer](const Json::Value& check) {
        return installer.Install(check);
    });
    if (!installed && installer.NewNames().empty()) {
        return kWorkerFailed;
    }
    // Also after a failure: the release withdraws the name of every recorded configuration, and would
    // otherwise take another package's reference.
    if (!EnterI18nNames(installer.NewNames())) {
        installer.TakeBackNamedConfigs();
        return kWorkerFailed;
    }
    return WorkerResult(installed);
}

int FeasibilityConfig::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    if (!IsWellFormedRecord(own)) {
        return BadField();
    }
    WithdrawI18nNames(ReadI18nNames(util::Member(own, kInstalledConfigs)));
    const bool configsGone = RemoveRecorded(info, own, kInstalledConfigs, SharedNames::kFeasibilityConfig);
    return WorkerResult(RemoveRecorded(info, own, kInstalledPlugins, SharedNames::kFeasibilityPlugin) &&
                        configsGone);
}

FeasibilityConfig::~FeasibilityConfig() = default;

int FeasibilityConfig::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                                WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

bool FeasibilityConfig::IsUpdatable()
{
    return true;
}

bool FeasibilityConfig::Update(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                               WorkerResp& resp)
{
    return Acquire(info, request, own, resp) == kWorkerOk;
}

} // namespace QUORPackageTool::Resource
