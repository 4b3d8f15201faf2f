#include "core/system_files.h"
#include "quorpkg/arch.h"
#include "quorpkg/package_info.h"
#include "quorpkg/privilege.h"
#include "quorpkg/tool.h"
#include "tool/package_paths.h"
#include "tool/pkgtool.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "util/text.h"

#include <quor/account.h>
#include <quor/key_value.h>
#include <quor/process_runner.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageTool {
namespace {

constexpr std::size_t kMaxValueLength = 255;
// The file holds one number, and anyone may have filled it.
constexpr std::size_t kProgressFileLimit = 64;

// The script's account writes these files, and nobody else may.
constexpr mode_t kScriptFileMode = 0600;

// The files that this process made for scripts: only these are read back as they were made.
class MadeFiles {
public:
    void Remember(const std::string& path, std::optional<util::FileIdentity> identity)
    {
        const std::lock_guard lock(mutex_);
        if (identity) {
            files_.insert_or_assign(path, *identity);
        } else {
            files_.erase(path);
        }
    }
    std::optional<util::FileIdentity> Find(const std::string& path)
    {
        const std::lock_guard lock(mutex_);
        const auto found = files_.find(path);
        return found == files_.end() ? std::nullopt : std::optional(found->second);
    }

private:
    std::mutex mutex_;
    std::map<std::string, util::FileIdentity> files_;
};

MadeFiles& Made()
{
    static MadeFiles files;
    return files;
}

// The account that the package's scripts run as; root for a package without privilege settings, and for one
// whose settings cannot be read, whose scripts then do not run as anyone else either.
util::FileOwner ScriptAccount(const std::string& package, const std::string& dir)
{
    Json::Value privilege;
    util::FileOwner owner{0, 0};
    const bool named = Privilege::GetPrivilegeFrom(package, dir, privilege) && !privilege.empty();
    if (named &&
        QUORUserGetUGID(Privilege::ResolveUserName(privilege, package), &owner.uid, &owner.gid) != 0) {
        owner = util::FileOwner{0, 0};
    }
    return owner;
}

// What an earlier script or a killed operation left at the name goes, and the new file is the script's
// account's alone, so that nobody else can write into it while the script runs; in its folder, only root may
// make or replace a name.
void MakeScriptFile(const std::string& path, util::FileOwner owner)
{
    const util::UniqueFd folder = OpenOwnRunFolder(util::BaseName(util::DirName(path)), kScriptFilesDirMode);
    const util::UniqueFd file = folder ? util::MakeFileAnew(path, kScriptFileMode, owner) : util::UniqueFd();
    if (!file) {
        PKG_LOG(LOG_ERR, "Failed to make file for script, path=[%s] msg=[%m]", path.c_str());
    }
    Made().Remember(path, file ? util::IdentityOf(file.Get()) : std::nullopt);
}

// The progress file lives through all scripts of an install, the control script's too, which runs in
// another process: one that root made for the account is kept with what it says.
void KeepOrMakeScriptFile(const std::string& path, util::FileOwner owner)
{
    const util::UniqueFd file = util::OpenRegularFile(path);
    struct stat status {};
    if (file && fstat(file.Get(), &status) == 0 && status.st_uid == owner.uid && status.st_nlink == 1) {
        Made().Remember(path, util::IdentityOf(file.Get()));
    } else {
        MakeScriptFile(path, owner);
    }
}

// The file stands ready before the script writes anything, and an empty one says nothing yet.
double ProgressIn(const std::optional<std::string>& text)
{
    return text && !text->empty() ? std::strtod(text->c_str(), nullptr) : kNoProgress;
}

bool IsInstalling(PKG_INSTALLATION_TYPE type)
{
    return type == kTypeInstall || type == kTypeUpgrade;
}

// A variable without a value must not reach the script.
using Value = std::optional<std::string>;
using Variables = std::vector<std::pair<const char*, Value>>;

Value Given(const char* text)
{
    return text ? Value(text) : std::nullopt;
}

Value When(bool condition, std::string text)
{
    return condition ? Value(std::move(text)) : std::nullopt;
}

Value ReadKey(const char* file, const char* key)
{
    std::string value;
    const bool found = QLIBCFileGetKeyValue(file, key, value, kMaxValueLength) > 0;
    return When(found, std::move(value));
}

std::string ScriptLanguage(const char* language)
{
    if (language) {
        return std::string(language).substr(0, kMaxValueLength);
    }
    const Value system = ReadKey(QUORPackageCore::kSystemConf, "language");
    if (!system) {
        PKG_LOG(LOG_ERR, "Not find language in %s", QUORPackageCore::kSystemConf);
    }
    return system.value_or("");
}

Variables PackageVariables(const PackageInfo& info, const char* language, const char* volume,
                           const char* tempQbxFile)
{
    using QUORPackageCore::kVersionFile;
    const PackagePaths paths = PackagePaths::Installed(info.package);
    const auto follow = [&](const std::string& link) {
        return util::IsPlainName(info.package) ? util::ReadLink(link) : std::nullopt;
    };
    const Value target = follow(paths.Target());
    const Value targetVolume = target ? Value(TopFolderOf(*target)) : std::nullopt;
    return {
        {"QUORPKG_PKGNAME", info.package},
        {"QUORPKG_PKGVER", info.version},
        {"QUORPKG_QVX_LANGUAGE", ScriptLanguage(language)},
        {"QUORPKG_QVX_VERSION_MAJOR", ReadKey(kVersionFile, "major")},
        {"QUORPKG_QVX_VERSION_MINOR", ReadKey(kVersionFile, "minor")},
        {"QUORPKG_QVX_VERSION_BUILD", ReadKey(kVersionFile, "buildnumber")},
        {"QUORPKG_QVX_ARCH", PMSGetSystemArchString()},
        {"QUORPKG_PKGDEST", target},
        {"QUORPKG_PKGVAR", follow(paths.Var())},
        {"QUORPKG_PKGTMP", follow(paths.Tmp())},
        {"QUORPKG_PKGHOME", follow(paths.Home())},
        {"QUORPKG_PKGDEST_VOL", volume ? Value(volume) : targetVolume},
        {"QUORPKG_PKGPORT", When(info.adminport != 0, std::to_string(info.adminport))},
        {"QUORPKG_TEMP_QBXFILE", Given(tempQbxFile)},
    };
}

Value StatusWord(PKG_INSTALLATION_TYPE type)
{
    const bool named = type == kTypeInstall || type == kTypeUpgrade || type == kTypeUninstall ||
                       type == kTypeStart || type == kTypeStop;
    return When(named, util::ToUpper(parseInstallTypeToStr(type)));
}

Variables OperationVariables(const PackageInfo& info, PKG_INSTALLATION_TYPE type, const char* volume,
                             const char* userName, const std::string* tempLogFile)
{
    const bool installing = type == kTypeInstall || type == kTypeUpgrade;
    const std::string tmpFolder = installing ? Privilege::GetTmpFolderPath(info.package, volume) : "";
    return {
        {"QUORPKG_PKG_PROGRESS_PATH", When(installing, PMSGetProgressPath(info.package))},
        {"QUORPKG_PKG_STATUS", StatusWord(type)},
        {"QUORPKG_TEMP_UPGRADE_FOLDER", When(type == kTypeUpgrade, tmpFolder)},
        {"QUORPKG_TEMP_REPLACE_FOLDER",
         When(installing && !info.extra->use_deprecated_replace_mechanism, tmpFolder)},
        {"QUORPKG_USERNAME", Given(userName)},
        {"QUORPKG_TEMP_LOGFILE", Given(tempLogFile ? tempLogFile->c_str() : nullptr)},
    };
}

void AddToRunner(const Variables& variables, QUORUtils::ProcessRunner& runner)
{
    for (const auto& [name, value] : variables) {
        if (value) {
            runner.addEnv(name, *value);
        } else {
            unsetenv(name);
        }
    }
}

} // namespace

void PMSPrepareScriptEnv(const PackageInfo& info, QUORUtils::ProcessRunner& runner, const char* language,
                         const std::string* tempLogFile, PKG_INSTALLATION_TYPE type,
                         const Json::Value* extraEnv, const char* volume, const char* tempQbxFile,
                         const char* userName)
{
    PrepareScriptEnvFrom("", info, runner, language, tempLogFile, type, extraEnv, volume, tempQbxFile,
                         userName);
}

void PrepareScriptEnvFrom(const std::string& dir, const PackageInfo& info, QUORUtils::ProcessRunner& runner,
                          const char* language, const std::string* tempLogFile, PKG_INSTALLATION_TYPE type,
                          const Json::Value* extraEnv, const char* volume, const char* tempQbxFile,
                          const char* userName)
{
    // The caller's environment may hold an administrator's secrets or a web request's values, which are no
    // business of the package's code, whoever signed it.
    runner.dropInheritedEnv();
    AddToRunner(PackageVariables(info, language, volume, tempQbxFile), runner);
    AddToRunner(OperationVariables(info, type, volume, userName, tempLogFile), runner);
    if (const auto slice = ScriptSliceName(info.package)) {
        runner.setSlice(*slice);
    }
    if (tempLogFile && *tempLogFile != ScriptMessagePath(info.package)) {
        util::ClearName(*tempLogFile);
    }
    PrepareScriptFiles(info, type, tempLogFile, dir);
    if (extraEnv && extraEnv->isObject()) {
        for (const std::string& name : extraEnv->getMemberNames()) {
            if (const Value value = util::AsString((*extraEnv)[name])) {
                runner.addEnv(name, *value);
            }
        }
    }
    runner.addEnv("PATH", util::kScriptSearchPath);
}

void PrepareScriptFiles(const PackageInfo& info, PKG_INSTALLATION_TYPE type, const std::string* tempLogFile,
                        const std::string& dir)
{
    if (!util::IsPlainName(info.package)) {
        return;
    }
    const util::FileOwner owner = ScriptAccount(info.package, dir);
    if (tempLogFile && *tempLogFile == ScriptMessagePath(info.package)) {
        MakeScriptFile(*tempLogFile, owner);
    }
    if (IsInstalling(type)) {
        KeepOrMakeScriptFile(PMSGetProgressPath(info.package), owner);
    }
}

void RemoveProgressFile(const std::string& package)
{
    if (util::IsPlainName(package)) {
        const std::string path = PMSGetProgressPath(package);
        unlink(path.c_str());
        Made().Remember(path, std::nullopt);
    }
}

void SweepScriptFiles()
{
    for (const char* kind : {kScriptMessageDir, kInstallProgressDir}) {
        const util::UniqueFd folder = OpenOwnRunFolder(kind, kScriptFilesDirMode);
        const auto names = folder ? util::ListDirectory(folder.Get()) : std::nullopt;
        for (const std::string& name : names.value_or(std::vector<std::string>())) {
            if (!util::IsPresent(PackagePaths::Installed(name).Dir())) {
                unlinkat(folder.Get(), name.c_str(), 0);
                Made().Remember(std::string(kOwnRunDir) + '/' + kind + '/' + name, std::nullopt);
            }
        }
    }
}

std::optional<std::string> ReadScriptFile(const std::string& path, std::size_t limit)
{
    const auto made = Made().Find(path);
    return made ? util::ReadMadeFile(path, *made, limit) : util::ReadRegularFile(path, limit);
}

void PMSPrepareEnv(const PackageInfo& info, const char* language, const char* volume, const char* tempQbxFile)
{
    for (const auto& [name, value] : PackageVariables(info, language, volume, tempQbxFile)) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
}

std::string PMSGetProgressPath(const std::string& package)
{
    return std::string(kOwnRunDir) + '/' + kInstallProgressDir + '/' + package;
}

double PMSGetProgress(const std::string& package)
{
    if (!util::IsPlainName(package)) {
        return kNoProgress;
    }
    // Another process may have made the file, but only root can have given it its name.
    return ProgressIn(ReadScriptFile(PMSGetProgressPath(package), kProgressFileLimit));
}

} // namespace QUORPackageTool
