#include "quorpkg/workers/indexdb.h"

#include "util/json.h"
#include "util/log.h"
#include "workers/worker_support.h"

#include <quor/exec.h>
#include <quor/file.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr const char* kIndexKinds[] = {"app-index", "help-index"};

// False only for an entry that is refused: the outcome of the tool does not count.
bool RunIndexer(const char* tool, const Json::Value& entry, const ActionInfo& info)
{
    const std::string confRelPath = util::TextMember(entry, "conf-relpath");
    const std::string dbRelPath = util::TextMember(entry, "db-relpath");
    std::string conf;
    std::string db;
    if (confRelPath.empty() || dbRelPath.empty() || !JoinPayloadPath(info, confRelPath, conf) ||
        !JoinPayloadPath(info, dbRelPath, db)) {
        PKG_LOG(LOG_ERR, "Wrong conf format, %s", util::ToCompactJson(entry).c_str());
        return false;
    }
    if (!QLIBCFileExist(conf)) {
        PKG_LOG(LOG_ERR, "conf path:[%s] is not exist", conf.c_str());
        return false;
    }
    if (!QLIBCFileExist(db)) {
        PKG_LOG(LOG_ERR, "db path:[%s] is not exist", db.c_str());
        return false;
    }
    // The indexer reads them as root: a link of the package's must not hand it a file from elsewhere.
    for (const std::string* path : {&conf, &db}) {
        if (!OpenResolvedFile(info, *path)) {
            PKG_LOG(LOG_ERR, "Refused %s, it leads out of the package", path->c_str());
            return false;
        }
    }
    if (QLIBCExec(tool, {conf, db}) < 0) {
        PKG_LOG(LOG_ERR, "Failed to exec %s", tool);
    }
    return true;
}

} // namespace

int IndexDB::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    for (const char* kind : kIndexKinds) {
        if (const Json::Value& entry = util::Member(request, kind); entry.isObject()) {
            if (!RunIndexer("/usr/quor/bin/pkgindexer_add", entry, info)) {
                return kWorkerFailed;
            }
            util::MakeObject(own)[kind] = entry;
        }
    }
    return kWorkerOk;
}

int IndexDB::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    for (const char* kind : kIndexKinds) {
        if (const Json::Value& entry = util::Member(own, kind); entry.isObject()) {
            if (!RunIndexer("/usr/quor/bin/pkgindexer_del", entry, info)) {
                return kWorkerFailed;
            }
            own.removeMember(kind);
        }
    }
    return kWorkerOk;
}

IndexDB::~IndexDB() = default;

int IndexDB::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
