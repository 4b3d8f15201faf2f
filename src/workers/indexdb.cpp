#include "quorpkg/workers/indexdb.h"

#include "util/json.h"
#include "util/log.h"
#include "util/run.h"
#include "workers/worker_support.h"

#include <quor/file.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr const char* kIndexKinds[] = {"app-index", "help-index"};
constexpr const char* kAddTool = "/usr/quor/bin/pkgindexer_add";
constexpr const char* kDelTool = "/usr/quor/bin/pkgindexer_del";

// The pair that the indexer is given: root's copies of the package's files, which the gate holds. The
// package's account could swap a file of its own for a link between a check and the indexer's read, or delete
// it before the removal names it again.
struct Copies {
    std::string conf;
    std::string db;
};

Copies CopiesIn(const std::string& folder)
{
    return {folder + "/conf", folder + "/db"};
}

// False only for an entry that is refused.
bool CheckEntry(const Json::Value& entry, const ActionInfo& info, std::string& conf, std::string& db)
{
    const std::string confRelPath = util::TextMember(entry, "conf-relpath");
    const std::string dbRelPath = util::TextMember(entry, "db-relpath");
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
    return true;
}

// Copies the entry's pair for the kind; nothing, with nothing left behind, when the entry is refused.
std::optional<Copies> CopyPair(const char* kind, const Json::Value& entry, const ActionInfo& info)
{
    std::string conf;
    std::string db;
    if (!CheckEntry(entry, info, conf, db)) {
        return std::nullopt;
    }
    const auto folder = SharedNames::Claim(SharedNames::kIndexCopies, info.GetPkgName(), kind);
    if (!folder) {
        return std::nullopt;
    }
    const Copies copies = CopiesIn(folder->Path());
    // Each copy must still lie in the payload: a link of the package's must not hand root a file from
    // elsewhere.
    if (!MakeSystemFolder(folder->Path()) || !InstallResolvedFile(info, conf, copies.conf) ||
        !InstallResolvedFile(info, db, copies.db)) {
        SharedNames::Release(SharedNames::kIndexCopies, info.GetPkgName(), kind);
        return std::nullopt;
    }
    return copies;
}

void RunIndexer(const char* tool, const Copies& copies)
{
    if (util::RunTool(tool, {copies.conf, copies.db}) < 0) {
        PKG_LOG(LOG_ERR, "Failed to exec %s", tool);
    }
}

// What the acquire registered, from root's copies. An older library registered the payload's files
// themselves: those are copied now, while they are there.
bool Unregister(const char* kind, const Json::Value& entry, const ActionInfo& info)
{
    const std::string& pkg = info.GetPkgName();
    if (const auto folder = SharedNames::Encode(SharedNames::kIndexCopies, pkg, kind);
        folder && SharedNames::Holds(SharedNames::kIndexCopies, pkg, kind)) {
        RunIndexer(kDelTool, CopiesIn(*folder));
    } else if (const auto copies = CopyPair(kind, entry, info)) {
        RunIndexer(kDelTool, *copies);
    } else {
        PKG_LOG(LOG_ERR, "Dropped %s of %s, whose files are gone", kind, pkg.c_str());
    }
    return SharedNames::Release(SharedNames::kIndexCopies, pkg, kind) != SharedNames::Released::kFailed;
}

} // namespace

int IndexDB::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    for (const char* kind : kIndexKinds) {
        if (const Json::Value& entry = util::Member(request, kind); entry.isObject()) {
            const auto copies = CopyPair(kind, entry, info);
            if (!copies) {
                return kWorkerFailed;
            }
            RunIndexer(kAddTool, *copies);
            util::MakeObject(own)[kind] = entry;
        }
    }
    return kWorkerOk;
}

int IndexDB::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    for (const char* kind : kIndexKinds) {
        if (const Json::Value& entry = util::Member(own, kind); entry.isObject()) {
            if (!Unregister(kind, entry, info)) {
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
