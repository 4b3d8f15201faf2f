#include "quorpkg/workers/port_config.h"

#include "quorpkg/errcode.h"
#include "quorpkg/tool.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

#include <quor/file.h>
#include <quor/service_conf.h>

#include <cstdio>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kServicesDir[] = "/usr/local/etc/services.d/";
constexpr char kProtocolFile[] = "protocol-file";
constexpr std::string_view kSuffix = ".sc";

std::string RegistrationName(const ActionInfo& info)
{
    return std::string(info.GetPkgName()).append(kSuffix);
}

bool IsRegistered(const ActionInfo& info)
{
    return QLIBCFileExist(kServicesDir + RegistrationName(info));
}

bool IsRegistrationOfAPackage(const std::string& fileName)
{
    return fileName.ends_with(kSuffix) &&
           PMSCheckPackage(fileName.substr(0, fileName.size() - kSuffix.size()));
}

// A definition that was registered under the name of its file moves to the package's registration name.
bool AdoptRegistration(const ActionInfo& info, const std::string& fileName)
{
    const std::string from = kServicesDir + fileName;
    const std::string to = kServicesDir + RegistrationName(info);
    if (QLIBCFileExist(from) && !IsRegistrationOfAPackage(fileName) &&
        std::rename(from.c_str(), to.c_str()) < 0) {
        PKG_LOG(LOG_ERR, "Failed to rename %s to %s [%m]", from.c_str(), to.c_str());
        return false;
    }
    return true;
}

// The system's services obey the definition, so it must be one that the package's account cannot change.
util::UniqueFd OpenDefinition(const ActionInfo& info, const std::string& relPath)
{
    std::string path;
    if (!QUOR::PkgUtils::ResolveRelPath(info.GetRootDir(), relPath, path) || !util::IsPresent(path)) {
        PKG_LOG(LOG_ERR, "FAILED, conf-file=%s in port-config not exist", path.c_str());
        return util::UniqueFd();
    }
    return OpenTrustedFile(info, path);
}

} // namespace

int PortConfig::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    const std::string relPath = util::StringMember(request, kProtocolFile);
    const std::string fileName = util::BaseName(relPath);
    if (!util::IsPlainName(fileName)) {
        return BadField();
    }
    // A failed acquire is rolled back, and the release would remove an adopted registration.
    const util::UniqueFd definition = OpenDefinition(info, relPath);
    if (!definition) {
        return kWorkerFailed;
    }
    const bool namedOtherwise = fileName != RegistrationName(info);
    if (namedOtherwise && !AdoptRegistration(info, fileName)) {
        return kWorkerFailed;
    }
    // A definition that the system refuses does not keep the package from being installed.
    if (!namedOtherwise || !IsRegistered(info)) {
        QUORServiceConfInstallBaseName(RegistrationName(info), util::DescriptorPath(definition.Get()));
    }
    return kWorkerOk;
}

int PortConfig::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    if (info.GetActionType() == kTypeUpgrade || !IsRegistered(info)) {
        return kWorkerOk;
    }
    const std::string name = RegistrationName(info);
    if (QUORServiceConfRemoveBaseName(name) < 0) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "remove configure file fail! file=%s, error=", name.c_str());
        return kWorkerFailed;
    }
    return kWorkerOk;
}

bool PortConfig::Update(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    if (!util::Member(request, kProtocolFile).isString()) {
        PKG_LOG(LOG_ERR, "FAILED, %s not exist in jreq", kProtocolFile);
        return CORE_FAIL(CoreError::kBadField);
    }
    const util::UniqueFd definition = OpenDefinition(info, request[kProtocolFile].asString());
    if (!definition) {
        return false;
    }
    QUORServiceConfUpdateBaseName(RegistrationName(info), util::DescriptorPath(definition.Get()));
    return true;
}

int PortConflictChecker::Acquire(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&)
{
    return kWorkerOk;
}

PortConfig::~PortConfig() = default;

int PortConfig::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                         WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

bool PortConfig::IsUpdatable()
{
    return true;
}

PortConflictChecker::~PortConflictChecker() = default;

int PortConflictChecker::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                                  WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

int PortConflictChecker::Release(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&)
{
    return kWorkerOk;
}

} // namespace QUORPackageTool::Resource
