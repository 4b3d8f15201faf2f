/*
 * Registers a package's port definition with the system's service configuration, replaces it and
 * takes it away again. Acquire and Update share one path: the file named in the request is
 * resolved under the package root and opened, then the package's shared name is claimed, and the
 * open file is handed to the system under the base name of that claim. Release derives the same
 * name from the package name alone, so no state is kept between calls. PortConflictChecker holds
 * nothing and reports success throughout.
 */
#include "quorpkg/workers/port_config.h"

#include "quorpkg/errcode.h"
#include "quorpkg/tool.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/shared_names.h"
#include "workers/worker_support.h"

#include <quor/service_conf.h>

#include <optional>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kProtocolFile[] = "protocol-file";

// The platform installs the definition under the name of the package's registration.
std::optional<std::string> RegistrationName(const std::optional<SharedNames::Name>& name)
{
    // Only the last path component is passed on, so a claim at /some/dir/web registers as "web". A
    // refused claim stays empty, and the callers turn that into a failure.
    return name ? std::optional(util::BaseName(name->Path())) : std::nullopt;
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
    // The plain-name test sees only the last component: for "conf/web.sc" it judges "web.sc". The
    // directory part is left to ResolveRelPath in OpenDefinition.
    const std::string relPath = util::StringMember(request, kProtocolFile);
    if (!util::IsPlainName(util::BaseName(relPath))) {
        return BadField();
    }
    // The file is opened before the name is claimed, so an unusable definition fails without
    // leaving a claim behind.
    const util::UniqueFd definition = OpenDefinition(info, relPath);
    if (!definition) {
        return kWorkerFailed;
    }
    const auto name =
        RegistrationName(SharedNames::Claim(SharedNames::kPortDefinition, info.GetPkgName(), {}));
    if (!name) {
        return kWorkerFailed;
    }
    // A definition that the system refuses does not keep the package from being installed.
    QUORServiceConfInstallBaseName(*name, util::DescriptorPath(definition.Get()));
    return kWorkerOk;
}

int PortConfig::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    // The registration and its claim outlive an upgrade.
    if (info.GetActionType() == kTypeUpgrade) {
        return kWorkerOk;
    }
    // A package name that cannot be encoded can have no claim, so there is nothing to release and
    // the result is success.
    const auto name = SharedNames::Encode(SharedNames::kPortDefinition, info.GetPkgName(), {});
    if (!name) {
        return kWorkerOk;
    }
    // The claim goes first, and the definition is removed only when that release is kDone and the
    // file is still present. With kDone and no file the result is success; with kFailed it is a
    // failure and the definition stays.
    if (const auto released = SharedNames::Release(SharedNames::kPortDefinition, info.GetPkgName(), {});
        released != SharedNames::Released::kDone || !util::IsPresent(*name)) {
        return WorkerResult(released != SharedNames::Released::kFailed);
    }
    if (QUORServiceConfRemoveBaseName(util::BaseName(*name)) < 0) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "remove configure file fail! file=%s, error=", name->c_str());
        return kWorkerFailed;
    }
    return kWorkerOk;
}

bool PortConfig::Update(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    // JsonCpp's asString would turn a number such as 5 into the text "5", so the type is tested
    // before the value is used as a path.
    if (!util::Member(request, kProtocolFile).isString()) {
        PKG_LOG(LOG_ERR, "FAILED, %s not exist in jreq", kProtocolFile);
        return CORE_FAIL(CoreError::kBadField);
    }
    const util::UniqueFd definition = OpenDefinition(info, request[kProtocolFile].asString());
    if (!definition) {
        return false;
    }
    const auto name =
        RegistrationName(SharedNames::Claim(SharedNames::kPortDefinition, info.GetPkgName(), {}));
    if (!name) {
        return false;
    }
    QUORServiceConfUpdateBaseName(*name, util::DescriptorPath(definition.Get()));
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
