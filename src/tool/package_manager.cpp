#include "quorpkg/package_manager.h"

#include "core/system_files.h"
#include "quorpkg/arch.h"
#include "quorpkg/context.h"
#include "tool/package_paths.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/file.h>
#include <quor/fileop.h>
#include <quor/key_value.h>

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace QUORPackageTool {

struct PackageManagerPrivate {
    PKG_ERRCODE result = kErrNone;
    Json::Value resultData;
    unsigned int intParam = 0;
    std::map<std::string, std::string> params;
    PackageInfo packageInfo;
    std::optional<bool> appArmorSupported;
    bool daemonReload = true;
};

namespace {

constexpr char kStartScriptsDir[] = "/usr/local/etc/rc.d";

bool InitFolder(const char* path, const char* purpose)
{
    if (QUORFSMkdirP(path, kKeepOwner, kKeepGroup, 0755) < 0) {
        PKG_LOG(LOG_ERR, "Failed to init packages %s dir %s", purpose, path);
        return false;
    }
    if (chmod(path, 0755) != 0) {
        PKG_LOG(LOG_ERR, "chmod failed for %s (%m)", path);
    }
    return true;
}

} // namespace

PackageManager::PackageManager() : PackageManager(nullptr) {}

PackageManager::PackageManager(QUORPackageOperation::OperationContext* context)
    : context_(context), priv_(std::make_unique<PackageManagerPrivate>())
{
}

PackageManager::~PackageManager() = default;

void PackageManager::setResult(PKG_ERRCODE code, Json::Value data)
{
    priv_->result = code;
    priv_->resultData = std::move(data);
    if (!context_) {
        return;
    }
    if (code == kErrNone) {
        context_->SetData("success", true);
        context_->UnsetData("error");
    } else {
        const Json::Value& details = priv_->resultData;
        context_->SetError(code, "%s", details.isNull() ? "" : util::ToCompactJson(details).c_str());
    }
}

void PackageManager::setResult(PKG_ERRCODE code)
{
    setResult(code, Json::Value());
}

PKG_ERRCODE PackageManager::getResult()
{
    return priv_->result;
}

PKG_ERRCODE PackageManager::getResult(Json::Value& data)
{
    data = priv_->resultData;
    return priv_->result;
}

void PackageManager::adoptError(const QUORPackageOperation::OperationContext& failed)
{
    setResult(static_cast<PKG_ERRCODE>(failed.GetErrorCode()));
    const Json::Value error = failed.GetError();
    for (const std::string& name : util::IfObject(error).getMemberNames()) {
        if (const Json::Value& value = error[name]; value.isString()) {
            insertMapParam(name, value.asString());
        } else {
            insertJsonParam(name, value);
        }
    }
}

void PackageManager::setActionSuccess()
{
    if (context_) {
        context_->SetData("success", true);
    }
}

void PackageManager::setActionFailed()
{
    if (context_) {
        context_->SetFailed();
    }
}

void PackageManager::setContextData(const std::string& key, const std::string& value)
{
    if (context_) {
        context_->SetData(key, value);
    }
}

void PackageManager::setContextStage(const std::string& stage)
{
    setContextData("stage", stage);
}

void PackageManager::setContextAction(const std::string& action)
{
    setContextData("action", action);
}

void PackageManager::appendContextScript(const std::string& type, int code, const std::string& message)
{
    if (context_) {
        AppendContextScript(*context_, type, code, message);
    }
}

void PackageManager::insertMapParam(std::string name, std::string value)
{
    priv_->params.try_emplace(name, value);
    if (context_) {
        context_->SetErrorData(name, value);
    }
}

void PackageManager::insertJsonParam(std::string name, const Json::Value& value)
{
    priv_->params.try_emplace(name, util::ToCompactJson(value));
    if (context_) {
        context_->SetErrorData(name, value);
    }
}

std::string PackageManager::getMapParam(std::string name)
{
    const auto param = priv_->params.find(name);
    return param == priv_->params.end() ? std::string() : param->second;
}

Json::Value PackageManager::getJsonParam(std::string name)
{
    const auto param = priv_->params.find(name);
    if (param == priv_->params.end()) {
        return "";
    }
    return util::ParseJson(param->second).value_or(Json::Value());
}

void PackageManager::setIntParam(unsigned int value)
{
    priv_->intParam = value;
}

unsigned int PackageManager::getIntParam()
{
    return priv_->intParam;
}

void PackageManager::setDaemonReload(bool reload)
{
    priv_->daemonReload = reload;
}

bool PackageManager::getDaemonReload()
{
    return priv_->daemonReload;
}

const PackageInfo& PackageManager::getPackageInfoData() const
{
    return priv_->packageInfo;
}

std::string PackageManager::getFixedLogFilePath(const std::string& package)
{
    logFilePath_ = ScriptMessagePath(package);
    return logFilePath_;
}

std::string PackageManager::getLogFilePath()
{
    return logFilePath_;
}

bool PackageManager::init()
{
    const unsigned long arch = PMSGetSystemArch();
    if (arch == kArchNone) {
        PKG_LOG(LOG_ERR, "Failed to get system arch");
        setResult(kErrGeneral);
        return false;
    }
    priv_->packageInfo.extra->arch_codes.insert(arch);

    if (!InitFolder(kPackagesDir, "registry") || !InitFolder(kStartScriptsDir, "scripts")) {
        setResult(kErrGeneral);
        return false;
    }
    return true;
}

bool PackageManager::ExLock(int /*flag*/)
{
    if (QLIBCFileLock(PackageLockId::kProbe) == 0) {
        return true;
    }
    if (errno != EAGAIN) {
        PKG_LOG(LOG_ERR, "Failed to lock, quorerr=[0x%04X %s:%d], %m", QLIBCErrGet(), QLIBCErrorGetFile(),
                QLIBCErrorGetLine());
    }
    return false;
}

int PackageManager::UnLock()
{
    return QLIBCFileUnlock(PackageLockId::kRelease);
}

bool PackageManager::isAppArmorSupported()
{
    std::string value;
    if (!priv_->appArmorSupported.has_value() &&
        QLIBCFileGetKeyValue(QUORPackageCore::kDefaultSystemConf, "support_apparmor", value) > 0) {
        priv_->appArmorSupported = util::EqualsIgnoreCase(value, "yes");
    }
    return priv_->appArmorSupported.value_or(false);
}

bool PackageManager::parseUIFile(...)
{
    return false;
}

bool PackageManager::queryPackageFileInfoWithWizard(...)
{
    return false;
}

bool PackageManager::readUIFile(...) const
{
    return false;
}

void PackageManager::getDepServicePkgs(const std::vector<unsigned int>& /*services*/,
                                       std::vector<PackageInfo>& /*packages*/)
{
}

bool PackageManager::move(const std::string& /*name*/, const std::string& /*volume*/)
{
    setResult(kErrGeneral);
    return false;
}

} // namespace QUORPackageTool
