/*
 * Installs the scheduled jobs that a package ships as a JSON file and removes them on release.
 * Acquire makes the package's job folder, then reads, parses and adapts the job list before
 * ConfigManager saves it. Release drops the saved jobs and the folder, and Rollback does the same.
 * Both sides reach the saved jobs through the package name.
 */
#include "quorpkg/workers/quorcrond.h"

#include "quorpkg/workers/quorcrondnonroot.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "workers/worker_support.h"

#include <quor/crond.h>
#include <quor/file.h>

namespace QUORPackageTool::Resource {
namespace {

using QUOR::QUORCrond::ConfigManager;

ConfigManager JobsOf(const ActionInfo& info)
{
    return {info.GetPkgName(), true};
}

} // namespace

int QuorCrond::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    // A failure here is only logged, and the job file is still processed.
    if (!CreatePkgCrondFolder(info.GetPkgName(), info.GetPkgUserName())) {
        PKG_LOG(LOG_ERR, "Failed to create quorcrond folder");
    }

    const std::string relPath = util::StringMember(request, "conf");
    // The job file is optional: without "conf" the package gets its folder and no jobs, and that
    // counts as success.
    if (relPath.empty()) {
        PKG_LOG(LOG_INFO, "no configs to install [%s]", info.GetPkgName().c_str());
        return kWorkerOk;
    }
    const std::string path = info.GetRootDir() + '/' + relPath;
    // The order matters: the file system is asked about the path only once the relative part is
    // known to be legal.
    if (!QUOR::PkgUtils::IsLegalRelPath(info.GetRootDir(), relPath) || !QLIBCFileExist(path)) {
        PKG_LOG(LOG_ERR, "config file %s not exist", path.c_str());
        return BadField();
    }
    // Jobs run as the package's user when it has one, and as they say otherwise: then only a file that the
    // package's account cannot change may say so.
    const auto text = info.GetPkgUserName().empty()
                          ? ReadTrustedFile(info, path)
                          : util::ReadFileWithin(info.GetRootDir(), path, kPackageFileLimit);
    if (!text) {
        PKG_LOG(LOG_ERR, "config file %s not exist", path.c_str());
        return BadField();
    }
    auto jobs = util::ParseJson(*text);
    // The top level must be a list: [] passes this test, while a single job written as {...} is
    // refused.
    if (!jobs || !jobs->isArray()) {
        PKG_LOG(LOG_ERR, "config file %s json format error", path.c_str());
        return BadField();
    }

    // The user must be put in before Save, since Save stores the list as it stands at that moment.
    if (!info.GetPkgUserName().empty()) {
        ConfigManager::ReplacePkgUserName(*jobs, info.GetPkgUserName());
    }
    if (!JobsOf(info).Save(*jobs)) {
        PKG_LOG(LOG_ERR, "config file %s job format error", path.c_str());
        return BadField();
    }
    return kWorkerOk;
}

int QuorCrond::Release(const ActionInfo& info, const Json::Value&, Json::Value&, WorkerResp&)
{
    // Neither failure stops the release, so the folder is still removed when the jobs could not
    // be.
    if (!JobsOf(info).Remove()) {
        PKG_LOG(LOG_ERR, "config file remove failed");
    }
    if (!RemovePkgCrondFolder(info.GetPkgName())) {
        PKG_LOG(LOG_ERR, "Failed to remove quorcrond folder");
    }
    return kWorkerOk;
}

QuorCrond::~QuorCrond() = default;

int QuorCrond::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                        WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
