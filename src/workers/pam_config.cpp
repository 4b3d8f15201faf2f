#include "quorpkg/workers/pam_config.h"

#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kPamDir[] = "/etc/pam.d/";
constexpr char kConfigs[] = "configs";
constexpr char kConfigIds[] = "config-ids";
constexpr char kHolders[] = "pam-config";

using Holding = NameHolders::Holding;

enum class Outcome {
    Installed,
    AlreadyThere,
    Failed
};

// Never replaces a service file, and removes the generated one in any case.
Outcome InstallGenerated(const std::string& generated, const std::string& destination)
{
    const bool installed = QUOR::PkgUtils::InstallConfigFile(generated, destination, 0644, false);
    if (unlink(generated.c_str()) < 0) {
        PKG_LOG(LOG_ERR, "remove failed for '%s' (%m)", generated.c_str());
    }
    if (installed) {
        return Outcome::Installed;
    }
    if (QLIBCErrGet() == CoreError::kFileExists) {
        PKG_LOG(LOG_WARNING, "File already exists: %s, ignored.", destination.c_str());
        return Outcome::AlreadyThere;
    }
    PKG_LOG_CORE(LOG_ERR, "Failed to install: %s", destination.c_str());
    return Outcome::Failed;
}

} // namespace

bool PAMConfig::Params::DumpToFile(FILE* stream, const std::vector<Rule>& rules) const
{
    for (const Rule& rule : rules) {
        fprintf(stream, "%s\n", rule.ToString().c_str());
    }
    return true;
}

bool PAMConfig::Params::Generate(std::string& path) const
{
    std::vector<Rule> rules;
    if (appPrivilege_) {
        AppendAppPrivRule(rules);
    }
    if (autoblock_) {
        AppendRulesWithAutoblock(rules);
    } else {
        AppendRulesWithoutAutoblock(rules);
    }

    std::string name = "/tmp/" + filename_ + ".XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        PKG_LOG(LOG_ERR, "Failed to create tmp file");
        return false;
    }
    FILE* stream = fdopen(fd, "w");
    if (stream == nullptr) {
        close(fd);
    } else {
        DumpToFile(stream, rules);
    }
    // The writes are buffered, so a full disk shows only at the close.
    if (stream == nullptr || fclose(stream) != 0) {
        PKG_LOG(LOG_ERR, "Failed to dump tmp file");
        unlink(name.c_str());
        return false;
    }
    path = name;
    return true;
}

bool PAMConfig::IdInArray(std::string id, Json::Value array)
{
    return util::ArrayContains(array, id);
}

bool PAMConfig::NeedInstallConfig(std::string id, Json::Value idList, Json::Value installedIds,
                                  Json::Value defaults)
{
    const Json::Value& choice = !idList.empty() ? idList : !installedIds.empty() ? installedIds : defaults;
    return id.empty() || choice.empty() || IdInArray(id, choice);
}

int PAMConfig::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    const Json::Value entries = ListMember(request, kConfigs);
    if (!entries.isArray()) {
        return BadField();
    }
    // A file that stands unrecorded is the system's or another's.
    NameHolders holders(kHolders, [](const std::string& name) { return util::IsPresent(kPamDir + name); });
    if (!holders) {
        return kWorkerFailed;
    }
    const Json::Value& idList = util::Member(util::Member(request, "@helper-args"), "id-list");
    const Json::Value before = own;
    Json::Value& files = ResetList(own, kConfigs);
    Json::Value& ids = ResetList(own, kConfigIds);

    for (const Json::Value& entry : entries) {
        Params params;
        std::string generated;
        if (!params.Load(entry) ||
            !NeedInstallConfig(params.GetId(), idList, util::Member(before, kConfigIds),
                               util::Member(request, "defaults"))) {
            continue;
        }
        const std::string name = params.GetFilename();
        const std::string& package = info.GetPkgName();
        const Holding holding = holders.Of(name, package);
        if (holding == Holding::kOther) {
            PKG_LOG(LOG_WARNING, "%s%s is another package's, ignored.", kPamDir, name.c_str());
            continue;
        }
        // The name is the package's before its file is made, and on its record, so that a release finds
        // what an install that was cut short made. A release deletes what is recorded, so the file of the
        // system or of another package stays out, whatever it says; only a record from before holders were
        // kept vouches for a file without one.
        const bool older = util::ArrayContains(util::Member(before, kConfigs), name);
        if (holding == Holding::kOwn ||
            (older ? holders.TakeUp(name, package) : holders.Claim(name, package))) {
            if (!util::ArrayContains(files, name)) {
                files.append(name);
            }
            if (params.Generate(generated) &&
                InstallGenerated(generated, kPamDir + name) == Outcome::Failed) {
                return kWorkerFailed;
            }
        } else if (QLIBCErrGet() != CoreError::kKeyExists) {
            return kWorkerFailed;
        } else {
            PKG_LOG(LOG_WARNING, "%s%s is the system's, ignored.", kPamDir, name.c_str());
        }
        if (!params.GetId().empty()) {
            ids.append(params.GetId());
        }
    }
    return kWorkerOk;
}

// The recorded ids stay, so that the next start makes the same choice.
int PAMConfig::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    NameHolders holders(kHolders);
    return WorkerResult(holders && RemoveRecordedFiles(own, kConfigs, kPamDir, [&](const std::string& name) {
                            return util::IsPlainName(name) && holders.Leave(name, info.GetPkgName());
                        }));
}

PAMConfig::~PAMConfig() = default;

int PAMConfig::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                        WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

bool PAMConfig::IsUpdatable()
{
    return true;
}

} // namespace QUORPackageTool::Resource
