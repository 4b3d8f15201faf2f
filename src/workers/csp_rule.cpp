/*
 * Saves a package's content security policy rule from a JSON file in its payload, and deletes it
 * on release or rollback. SaveRule finds, reads and parses the file before it touches the store.
 * An update is simply another acquire.
 */
#include "quorpkg/workers/csp_rule.h"

#include "util/json.h"
#include "util/log.h"
#include "workers/worker_support.h"

#include <quor/csp_rule.h>
#include <quor/file.h>

namespace QUORPackageTool::Resource {
namespace {

QUOR::QVX::CspRule StoreOf(const ActionInfo& info)
{
    // Built anew for each call from the package name, so Save and Delete reach the same store.
    return {info.GetPkgName(), true};
}

bool SaveRule(const ActionInfo& info, const std::string& relPath)
{
    if (relPath.empty()) {
        PKG_LOG(LOG_ERR, "no config real path defined");
        return CORE_FAIL(CoreError::kPathNotFound);
    }
    std::string path;
    if (!JoinPayloadPath(info, relPath, path) || !QLIBCFileExist(path)) {
        PKG_LOG(LOG_ERR, "config file %s not exist", path.c_str());
        return CORE_FAIL(CoreError::kPathNotFound);
    }
    // The web server sends the rule with the package's pages, as root's configuration.
    const auto text = ReadTrustedFile(info, path);
    if (!text) {
        return false;
    }
    const auto rule = util::ParseJson(*text);
    // Valid JSON is not enough: a file holding [1] parses, but is refused with kBadField because
    // it is no object.
    if (!rule || !rule->isObject()) {
        PKG_LOG(LOG_ERR, "config file %s json format error", path.c_str());
        return CORE_FAIL(CoreError::kBadField);
    }
    return StoreOf(info).Save(*rule);
}

} // namespace

int CspRule::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    return WorkerResult(SaveRule(info, util::StringMember(request, "conf")));
}

int CspRule::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    StoreOf(info).Delete();
    return kWorkerOk;
}

CspRule::CspRule() = default;

CspRule::~CspRule() = default;

int CspRule::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

bool CspRule::IsUpdatable()
{
    return true;
}

bool CspRule::Update(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp)
{
    // Nothing is deleted first, so a new file that fails the checks in SaveRule leaves the stored
    // rule as it was.
    return Acquire(info, request, own, resp) == kWorkerOk;
}

} // namespace QUORPackageTool::Resource
