#include "quorpkg/workers/selfcheck.h"

#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

#include <quor/file.h>

#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kLinkFolder[] = "/usr/quor/selfcheck/packages";
constexpr char kLinked[] = "linked";

std::string LinkPath(const ActionInfo& info)
{
    return kLinkFolder + ('/' + info.GetPkgName());
}

void RemoveLink(const std::string& link)
{
    if (!util::IsPresent(link)) {
        PKG_LOG(LOG_ERR, "Link [%s] is not exist", link.c_str());
        QLIBC_SET_ERROR(CoreError::kFileNotFound);
    } else if (!util::IsLink(link)) {
        PKG_LOG(LOG_ERR, "[%s] is not symlink type", link.c_str());
        QLIBC_SET_ERROR(CoreError::kNotALink);
    }
    RemoveInstalledFile(link);
}

} // namespace

int SelfCheck::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    if (!util::BoolMember(request, "support")) {
        return kWorkerOk;
    }
    const std::string target = info.GetRootDir() + "/selfcheck";
    if (!QLIBCFileCheckDir(target)) {
        PKG_LOG(LOG_ERR, "[%s] does not exist.", target.c_str());
        return kWorkerFailed;
    }
    if (!QLIBCFileCheckDir(kLinkFolder) && mkdir(kLinkFolder, 0775) != 0) {
        PKG_LOG(LOG_ERR, "Failed to create directory [%s]", kLinkFolder);
        return kWorkerFailed;
    }
    const std::string link = LinkPath(info);
    if (symlink(target.c_str(), link.c_str()) != 0) {
        QLIBC_SET_ERROR(CoreError::kLinkFailed);
        PKG_LOG(LOG_ERR, "Failed to create link %s -> %s", target.c_str(), link.c_str());
        return kWorkerFailed;
    }
    util::MakeObject(own)[kLinked] = info.GetPkgName();
    return kWorkerOk;
}

int SelfCheck::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    if (!util::HasMember(own, kLinked)) {
        return kWorkerOk;
    }
    if (own[kLinked] == info.GetPkgName()) {
        RemoveLink(LinkPath(info));
    }
    own.removeMember(kLinked);
    return kWorkerOk;
}

SelfCheck::~SelfCheck() = default;

int SelfCheck::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                        WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
