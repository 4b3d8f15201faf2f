/*
 * Loads a package's installed record, two JSON files of its conf folder, and its wizard for an
 * install, upgrade or uninstall. The public wizard calls differ only in base file name, archive
 * path and installation type; they meet in LoadWizard, which tries scripts and plain files in turn
 * and passes what it reads through StoreWizard into info.wizard. A script hands its wizard over in
 * a temporary file, while its captured streams serve only the log. Each conf file has its own
 * small cache, and both are emptied on kEventUnregistered.
 */
#include "metadata/pkginfo_service.h"

#include "quorpkg/events.h"
#include "quorpkg/files.h"
#include "quorpkg/privilege.h"
#include "quorpkg/tool.h"
#include "tool/package_paths.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "util/scope_exit.h"

#include <quor/account.h>
#include <quor/process_runner.h>

#include <boost/compute/detail/lru_cache.hpp>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageCore {
namespace {

using namespace QUORPackageTool;

// Limit of each ConfCache on its own: with 7 directories held, inserting an eighth drops the least
// recently used one.
constexpr std::size_t kCachedDirectories = 7;
constexpr char kWizardOutputPrefix[] = "/var/run/quorpkgs/quorpkgwizard.log";
// Scripts create their output there as their own users, and must not touch each other's.
constexpr unsigned int kWizardOutputFolderMode = 01777;

// LoadWizardByPath fills this by position, and five of the six fields are strings, so swapping two
// of them here would still compile and mix up their values.
struct WizardRequest {
    std::string userName;
    std::string language;
    std::string dir;
    std::string uiFileName;
    std::string qbxPath;
    PKG_INSTALLATION_TYPE type;
};

bool LoadInstalledInfo(const std::string& name, const std::string& language, PKG_INFO_ADDITIONAL mask,
                       PackageInfo& info)
{
    return util::IsPlainName(name) &&
           PMSLoadPKGInfoFile(PackagePaths::Installed(name).Dir(), info, language.c_str(), mask);
}

// Common end of the script and the file route. The message's %m reports errno, so a reader that
// returns no content should leave the reason there. Only an array is accepted: [] passes, while
// {"a": 1} parses but is refused after it was put into info.wizard, so callers must go by the
// result and not by the field.
bool StoreWizard(const std::string& path, const std::optional<std::string>& content, PackageInfo& info)
{
    std::optional<Json::Value> wizard = content ? util::ParseJson(*content) : std::nullopt;
    if (!wizard) {
        PKG_LOG(LOG_ERR, "Failed to read wizard content from file, pkg=[%s] path=[%s] content=[%s] msg=[%m]",
                info.package.c_str(), path.c_str(), content.value_or("").c_str());
        return false;
    }
    info.wizard = std::move(*wizard);
    if (!info.wizard.isArray()) {
        PKG_LOG(
            LOG_ERR,
            "Failed to read wizard content from file, it should be an array, pkg=[%s] path=[%s] output=[%s]",
            info.package.c_str(), path.c_str(), util::ToCompactJson(info.wizard).c_str());
        return false;
    }
    return true;
}

// What root reads here is shown or logged, so a link of the package's must not lead out of its folder.
bool ReadWizardFile(const std::string& dir, const std::string& path, PackageInfo& info)
{
    return StoreWizard(path, util::ReadFileWithin(dir, path, kPackageFileLimit), info);
}

// Must succeed before the runner is started, as it sets both environment and identity. Outside an
// upgrade, installed stays default-built and the environment comes from info; in an upgrade, info
// still goes into the choice of identity, next to the installed record.
bool PrepareWizardScript(const WizardRequest& request, const PackageInfo& info, const std::string& output,
                         QUORUtils::ProcessRunner& runner)
{
    // An upgrade wizard asks about the installation that is there, so it gets that one's environment.
    const bool upgrade = request.type == kTypeUpgrade;
    PackageInfo installed;
    if (upgrade) {
        if (!LoadInstalledInfo(info.package, request.language, InfoMask::kNone, installed)) {
            PKG_LOG(LOG_ERR, "Failed to load installed info for wizard, pkg=[%s]", info.package.c_str());
            return false;
        }
        runner.addEnv("QUORPKG_OLD_PKGVER", installed.version);
    }
    PMSPrepareScriptEnv(upgrade ? installed : info, runner, request.language.c_str(), &output, request.type,
                        nullptr, nullptr, request.qbxPath.c_str(), request.userName.c_str());

    if (!Privilege::SetIdentityWithMigration(runner, info, installed, request.uiFileName, request.dir)) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Failed to set identity for wizard scripts, pkg=[%s]",
                           info.package.c_str());
        return false;
    }
    return true;
}

// Anyone can take the name while the script runs, and a wizard's defaults become variables of later scripts.
std::optional<std::string> ReadScriptOutput(const std::string& path, const std::string& scriptUser)
{
    // Owner and content are both taken from this one descriptor; checking the path and opening it
    // separately could look at two different files.
    const util::UniqueFd file = util::OpenRegularFile(path);
    struct stat status {};
    uid_t uid = 0;
    if (!file || fstat(file.Get(), &status) != 0) {
        return std::nullopt;
    }
    // Two owners pass: this process's effective user and the script's user. The account is looked
    // up only when the first does not match, and a failed lookup refuses the file.
    if (status.st_uid != geteuid() &&
        (QUORUserGetUGID(scriptUser, &uid, nullptr) != 0 || status.st_uid != uid)) {
        // Nothing has failed at system level here, so errno is set by hand to give StoreWizard's
        // message a reason.
        errno = EPERM;
        return std::nullopt;
    }
    return util::ReadAll(file.Get(), kScriptQueryOutputLimit);
}

bool RunWizardScript(const WizardRequest& request, const std::string& script, PackageInfo& info)
{
    if (!MakeDirectoryForFile(kWizardOutputPrefix, kWizardOutputFolderMode)) {
        PKG_LOG(LOG_ERR, "Failed to create directory for wizard output");
        return false;
    }
    std::string output;
    if (!CreateTempFile(kWizardOutputPrefix, output)) {
        PKG_LOG(LOG_ERR, "Failed to create temp file for wizard output");
        return false;
    }
    // Set up as soon as the file exists, so that each later return removes it, the last one after
    // reading it. The lambda's reference holds because output is declared earlier and so destroyed
    // later.
    const util::ScopeExit removeOutput([&output] { util::RemoveTree(output); });

    QUORUtils::ProcessRunner runner = util::Runner(script, {script});
    runner.setLimits(kScriptQueryTimeLimit, kScriptQueryOutputLimit);
    if (!PrepareWizardScript(request, info, output, runner)) {
        return false;
    }
    if (const int status = runner.run(QUORUtils::ProcessRunner::Output::kCapture); status != 0) {
        PKG_LOG(LOG_ERR, "Failed to run wizard script, pkg=[%s] path=[%s] ret=[%d] output=[%s]",
                info.package.c_str(), script.c_str(), status,
                util::LogExcerpt(runner.getCapturedOutput() + runner.getCapturedOutputErr()).c_str());
        return false;
    }
    // A script may end well without a wizard: when nothing is left at the path, that is a success
    // and info.wizard stays as it was. A file that is there must hold a valid wizard, or the
    // script counts as failed.
    return !util::IsPresent(output) ||
           StoreWizard(output, ReadScriptOutput(output, Privilege::GetUserName(info.package, request.dir)),
                       info);
}

// Scripts before files and the language's before the general one, until one of them gives a wizard.
bool LoadWizard(const WizardRequest& request, PackageInfo& info)
{
    const std::string folder = PackagePaths::At(request.dir).Wizards() + '/';
    if (!IsFileExists(folder)) {
        return true;
    }
    // The language becomes part of a file name below. An empty one skips this check and only makes
    // the translated names end in '_' before any suffix.
    if (!request.language.empty() && !util::IsPlainName(request.language)) {
        PKG_LOG(LOG_ERR, "Failed to load wizard, invalid language, pkg=[%s]", info.package.c_str());
        return false;
    }

    const std::string general = folder + request.uiFileName;
    const std::string translated = general + '_' + request.language;
    // For "install_uifile" and the language "enu" the order is install_uifile_enu.sh,
    // install_uifile.sh, install_uifile_enu, install_uifile. The bool chooses between running and
    // reading.
    const std::pair<std::string, bool> candidates[] = {
        {translated + ".sh", true}, {general + ".sh", true}, {translated, false}, {general, false}};
    bool hasWizard = false;
    for (const auto& [path, isScript] : candidates) {
        if (!IsFileExists(path)) {
            continue;
        }
        if (isScript ? RunWizardScript(request, path, info) : ReadWizardFile(request.dir, path, info)) {
            return true;
        }
        hasWizard = true;
    }
    // False only if some candidate existed and none succeeded. A folder that holds just an
    // uninstall wizard therefore gives true for an install, with info.wizard untouched.
    return !hasWizard;
}

} // namespace

// One JSON file of conf/, for the package directories that were asked for last.
class PackageInfoServiceImpl::ConfCache {
public:
    explicit ConfCache(std::string name) : name_(std::move(name)) {}

    // A package without the file gets JSON null and true; false means that the file is there but
    // could not be loaded. Neither outcome is cached, so the next call looks at the disk again.
    bool Load(const std::string& dir, Json::Value& out)
    {
        // The cache returns an optional of its own, so moving from it leaves the stored entry
        // whole. A hit does not look at the disk: a changed file shows only after eviction or
        // Clear.
        if (auto cached = cache_.get(dir)) {
            out = std::move(*cached);
            return true;
        }
        const std::string path = PackagePaths::At(dir).Conf() + '/' + name_;
        if (!IsFileExists(path)) {
            out = Json::nullValue;
            return true;
        }
        std::optional<Json::Value> loaded = util::LoadJsonFileWithin(dir, path, kPackageFileLimit);
        if (!loaded) {
            PKG_LOG(LOG_ERR, "Failed to load %s as json, dir=[%s]", name_.c_str(), dir.c_str());
            return false;
        }
        // Has to come before the move into out, or the cache would keep a moved-from value.
        cache_.insert(dir, *loaded);
        out = std::move(*loaded);
        return true;
    }

    void Clear() { cache_.clear(); }

private:
    std::string name_;
    boost::compute::detail::lru_cache<std::string, Json::Value> cache_{kCachedDirectories};
};

PackageInfoServiceImpl::PackageInfoServiceImpl(PackageEventService& events)
    : resources_(std::make_unique<ConfCache>("resource")),
      privileges_(std::make_unique<ConfCache>("privilege"))
{
    // The handler keeps a bare this, so the service must be alive whenever the event fires.
    events.on(kEventUnregistered,
              [this](const std::string& event, const Json::Value& data) { EvictInMemoryCache(event, data); });
}

// Defined here, where ConfCache is a complete type, because unique_ptr needs that to delete it.
PackageInfoServiceImpl::~PackageInfoServiceImpl() = default;

void PackageInfoServiceImpl::EvictInMemoryCache(const std::string& /*event*/, const Json::Value& /*data*/)
{
    resources_->Clear();
    privileges_->Clear();
}

bool PackageInfoServiceImpl::LoadResourceByPath(const std::string& dir, Json::Value& resource)
{
    return resources_->Load(dir, resource);
}

bool PackageInfoServiceImpl::LoadPrivilegeByPath(const std::string& dir, Json::Value& privilege)
{
    return privileges_->Load(dir, privilege);
}

bool PackageInfoServiceImpl::LoadInfoByName(const std::string& language, const std::string& name,
                                            PKG_INFO_ADDITIONAL mask, PackageInfo& info)
{
    return LoadInstalledInfo(name, language, mask, info);
}

bool PackageInfoServiceImpl::LoadInstallWizardByPath(const std::string& userName, const std::string& language,
                                                     const std::string& dir, const std::string& qbxPath,
                                                     PackageInfo& info)
{
    return LoadWizardByPath(userName, language, dir, "install_uifile", qbxPath, kTypeInstall, info);
}

bool PackageInfoServiceImpl::LoadUpgradeWizardByPath(const std::string& userName, const std::string& language,
                                                     const std::string& dir, const std::string& qbxPath,
                                                     PackageInfo& info)
{
    return LoadWizardByPath(userName, language, dir, "upgrade_uifile", qbxPath, kTypeUpgrade, info);
}

bool PackageInfoServiceImpl::LoadUninstallWizardByPath(const std::string& userName,
                                                       const std::string& language, const std::string& dir,
                                                       PackageInfo& info)
{
    return LoadWizardByPath(userName, language, dir, "uninstall_uifile", "", kTypeUninstall, info);
}

// info is input as well as output: the scripts' environment, their identity and the log messages
// are taken from it, so it must describe the package before a wizard is asked for.
bool PackageInfoServiceImpl::LoadWizardByPath(const std::string& userName, const std::string& language,
                                              const std::string& dir, const std::string& uiFileName,
                                              const std::string& qbxPath, PKG_INSTALLATION_TYPE type,
                                              PackageInfo& info)
{
    return LoadWizard({userName, language, dir, uiFileName, qbxPath, type}, info);
}

} // namespace QUORPackageCore
