#include "quorpkg/workers/usr_local_linker.h"

#include "tool/package_origin.h"
#include "tool/package_paths.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

#include <algorithm>

namespace QUORPackageTool::Resource {
namespace {

constexpr const char* kKinds[] = {"bin", "lib", "etc"};
constexpr char kLinks[] = "links";

// systemd's search path, in which a link of /usr/local/bin comes before most of the system's commands.
constexpr const char* kSearchPath[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                       "/usr/bin",        "/sbin",          "/bin"};

std::string LinkFolder(const char* kind)
{
    return std::string("/usr/local/") + kind;
}

bool LiesInLinkFolder(const std::string& path)
{
    return std::ranges::any_of(kKinds, [&path](const char* kind) {
        const std::string prefix = LinkFolder(kind) + '/';
        return path.starts_with(prefix) && util::IsPlainName(path.substr(prefix.size()));
    });
}

// No package takes a name that stands for something else, and one that the maker has not signed none whose
// link would shadow the system's commands for root's scripts.
class NameGuard {
public:
    NameGuard(const ActionInfo& info, const Json::Value& earlierLinks, const Json::Value& links)
        : root_(info.GetRootDir() + '/'), earlierLinks_(earlierLinks), links_(links)
    {
    }

    /// Whether nothing but the package's own link is at the name, or, for a package of the maker's, a link
    /// into a stranger's package: no stranger keeps a name from the maker.
    bool IsFree(const std::string& link, bool makers) const
    {
        if (util::IsPresent(link) && !IsOwnLink(link) && !(makers && LeadsIntoStrangersPackage(link))) {
            PKG_LOG(LOG_ERR, "Skipped %s, the name is taken", link.c_str());
            return false;
        }
        return true;
    }

    bool MayTake(const std::string& link) const
    {
        const std::string name = util::BaseName(link);
        if (!IsFree(link, false)) {
            return false;
        }
        const auto isCommand = [&](const char* folder) {
            return folder != util::DirName(link) && util::IsPresent(folder + ('/' + name));
        };
        if (link.starts_with(LinkFolder("bin") + '/') && std::ranges::any_of(kSearchPath, isCommand)) {
            PKG_LOG(LOG_ERR, "Skipped %s, it would shadow a command of the system", link.c_str());
            return false;
        }
        return true;
    }

private:
    static bool LeadsIntoStrangersPackage(const std::string& link)
    {
        const auto target = util::ReadLink(link);
        const std::string packages = std::string(kPackagesDir) + '/';
        if (!target || !target->starts_with(packages)) {
            return false;
        }
        const std::string rest = target->substr(packages.size());
        return IsStrangersPackage(rest.substr(0, rest.find('/')));
    }

    bool IsOwnLink(const std::string& link) const
    {
        const auto target = util::ReadLink(link);
        return target && target->starts_with(root_) &&
               (util::ArrayContains(earlierLinks_, link) || util::ArrayContains(links_, link));
    }

    const std::string root_;
    const Json::Value earlierLinks_;
    const Json::Value& links_;
};

bool CreateLinks(const std::string& root, const char* kind, const Json::Value& patterns, Json::Value& links,
                 const std::function<bool(const std::string&)>& mayTake)
{
    if (!patterns.isArray()) {
        return CORE_FAIL(CoreError::kBadField);
    }
    const std::string folder = LinkFolder(kind);
    return patterns.empty() ||
           (MakeSystemFolder(folder) && LinkMatches(root, patterns, folder, links, {}, mayTake));
}

} // namespace

int UsrLocalLinker::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp&)
{
    const Json::Value earlierLinks = ListMember(own, kLinks);
    Json::Value& links = ResetList(own, kLinks);
    const NameGuard guard(info, earlierLinks, links);
    std::function<bool(const std::string&)> mayTake = [&guard](const std::string& link) {
        return guard.IsFree(link, true);
    };
    if (IsStrangersPackage(info.GetPkgName())) {
        mayTake = [&guard](const std::string& link) { return guard.MayTake(link); };
    }
    for (const char* kind : kKinds) {
        if (!CreateLinks(info.GetRootDir(), kind, ListMember(request, kind), links, mayTake)) {
            return kWorkerFailed;
        }
    }
    return kWorkerOk;
}

int UsrLocalLinker::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    // No package removes a name that another one has taken since.
    const std::string root = info.GetRootDir() + '/';
    const auto leadsHere = [&root](const std::string& link) {
        const auto target = util::ReadLink(link);
        return LiesInLinkFolder(link) && target && target->starts_with(root);
    };
    return WorkerResult(RemoveRecordedFiles(own, kLinks, {}, leadsHere));
}

UsrLocalLinker::~UsrLocalLinker() = default;

int UsrLocalLinker::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                             WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
