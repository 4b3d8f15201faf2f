#include "core/system_files.h"
#include "quorpkg/arch.h"
#include "quorpkg/package_info.h"
#include "quorpkg/privilege.h"
#include "quorpkg/tool.h"
#include "tool/package_paths.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/key_value.h>
#include <quor/process_runner.h>

#include <cstdlib>
#include <unistd.h>

namespace QUORPackageTool {
namespace {

constexpr std::size_t kMaxValueLength = 255;
// The file holds one number, and anyone may have filled it.
constexpr std::size_t kProgressFileLimit = 64;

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
    AddToRunner(PackageVariables(info, language, volume, tempQbxFile), runner);
    AddToRunner(OperationVariables(info, type, volume, userName, tempLogFile), runner);
    // What a script leaves running, also in a session of its own, then ends with the package's stop or
    // removal.
    if (util::IsPlainName(info.package) && !IsSliceReserved(info.package)) {
        runner.setSlice(PackageSliceName(info.package));
    }
    // Both names lie in /tmp, where another account may have made them a folder or a link.
    if (tempLogFile) {
        util::RemoveTree(*tempLogFile);
    }
    if (const std::string progress = PMSGetProgressPath(info.package);
        (type == kTypeInstall || type == kTypeUpgrade) && util::IsPlainName(info.package) &&
        util::IsPresent(progress) && !util::IsRealFile(progress)) {
        util::RemoveTree(progress);
    }
    if (extraEnv && extraEnv->isObject()) {
        for (const std::string& name : extraEnv->getMemberNames()) {
            if (const Value value = util::AsString((*extraEnv)[name])) {
                runner.addEnv(name, *value);
            }
        }
    }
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
    return "/tmp/install_progress_" + package;
}

double PMSGetProgress(const std::string& package)
{
    const auto text = util::IsPlainName(package)
                          ? util::ReadRegularFile(PMSGetProgressPath(package), kProgressFileLimit)
                          : std::nullopt;
    return text ? std::strtod(text->c_str(), nullptr) : kNoProgress;
}

} // namespace QUORPackageTool
