#include "quorpkg/workers/usr_local_linker.h"

#include "quorpkg/files.h"
#include "tool/package_origin.h"
#include "tool/package_paths.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <sstream>
#include <sys/stat.h>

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

// The folders of /usr/local in which the workers publish for root's services. A link of a stranger's there
// would lead root's services into a folder that its account fills.
constexpr const char* kWorkerFolders[] = {
    "/usr/local/lib/content-extract", "/usr/local/lib/snmp",  "/usr/local/lib/systemd",
    "/usr/local/etc/logrotate.d",     "/usr/local/etc/nginx", "/usr/local/etc/quorcron_nonroot.d",
    "/usr/local/etc/quorschedule.d",  "/usr/local/etc/rc.d",  "/usr/local/etc/services.d",
    "/usr/local/etc/syslog-ng",
};

// The loader's configuration, and the folders that it searches without one.
constexpr char kLoaderConf[] = "/etc/ld.so.conf";
constexpr const char* kTrustedLibraryFolders[] = {
    "/lib",
    "/usr/lib",
    "/lib64",
    "/usr/lib64",
#if defined(__x86_64__)
    "/lib/x86_64-linux-gnu",
    "/usr/lib/x86_64-linux-gnu",
#elif defined(__i386__)
    "/lib/i386-linux-gnu",
    "/usr/lib/i386-linux-gnu",
#elif defined(__aarch64__)
    "/lib/aarch64-linux-gnu",
    "/usr/lib/aarch64-linux-gnu",
#endif
};
// Root's configuration, whose files may be links, but a loop of includes must not hold up an install.
constexpr int kLoaderConfDepth = 8;
constexpr std::size_t kLoaderConfFiles = 256;

class LoaderFolders {
public:
    LoaderFolders()
    {
        folders_.insert(folders_.end(), std::begin(kTrustedLibraryFolders), std::end(kTrustedLibraryFolders));
        Read(kLoaderConf, 0);
    }

    const std::vector<std::string>& Get() const { return folders_; }

private:
    void Read(const std::string& path, int depth)
    {
        const auto text =
            depth <= kLoaderConfDepth && files_++ < kLoaderConfFiles ? util::ReadFile(path) : std::nullopt;
        std::istringstream lines(text.value_or(""));
        for (std::string line; std::getline(lines, line);) {
            line.erase(std::min(line.find('#'), line.size()));
            std::istringstream words(line);
            std::string word;
            words >> word;
            if (word == "include") {
                for (std::string pattern; words >> pattern;) {
                    Include(pattern.starts_with('/') ? pattern : util::DirName(path) + '/' + pattern, depth);
                }
            } else if (word.starts_with('/')) {
                // A folder may carry a type after "=", ":" or ",".
                std::string folder = word.substr(0, word.find_first_of("=:,"));
                folder.erase(std::max<std::size_t>(folder.find_last_not_of('/') + 1, 1));
                folders_.push_back(std::move(folder));
            }
        }
    }

    void Include(const std::string& pattern, int depth)
    {
        std::vector<std::string> paths;
        if (QUORPackageCore::Glob(pattern, paths)) {
            for (const std::string& included : paths) {
                Read(included, depth + 1);
            }
        }
    }

    std::vector<std::string> folders_;
    std::size_t files_ = 0;
};

// No package takes a name that stands for something else. One that the maker has not signed takes none whose
// link would shadow the system's commands for root's scripts or the system's libraries for root's programs,
// and no link of its own becomes a folder that the system searches.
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

    bool MayTake(const std::string& link, const std::string& target) const
    {
        const std::string name = util::BaseName(link);
        const std::string folder = util::DirName(link);
        if (!IsFree(link, false)) {
            return false;
        }
        const auto isCommand = [&](const char* searched) {
            return searched != folder && util::IsPresent(searched + ('/' + name));
        };
        if (link.starts_with(LinkFolder("bin") + '/') && std::ranges::any_of(kSearchPath, isCommand)) {
            PKG_LOG(LOG_ERR, "Skipped %s, it would shadow a command of the system", link.c_str());
            return false;
        }
        // The loader's cache takes a library by the name that the file gives itself, which its account may
        // rewrite at any time: in such a folder a file of its own could stand in for any of the system's.
        if (std::ranges::find(loader_.Get(), folder) != loader_.Get().end()) {
            PKG_LOG(LOG_ERR, "Skipped %s, the loader searches that folder", link.c_str());
            return false;
        }
        struct stat status {};
        if (stat(target.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            PKG_LOG(LOG_ERR, "Skipped %s, it would lead to no file", link.c_str());
            return false;
        }
        // Its account may put a folder in place of the file at any time.
        const auto isSearchedFolder = [&link](const std::string& searched) {
            return util::IsWithin(link, searched);
        };
        if (std::ranges::any_of(kWorkerFolders, isSearchedFolder) ||
            std::ranges::any_of(loader_.Get(), isSearchedFolder)) {
            PKG_LOG(LOG_ERR, "Skipped %s, the system keeps the name for a folder", link.c_str());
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
    const LoaderFolders loader_;
};

bool CreateLinks(const std::string& root, const char* kind, const Json::Value& patterns, Json::Value& links,
                 const LinkGuard& mayTake)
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
    LinkGuard mayTake = [&guard](const std::string& link, const std::string&) {
        return guard.IsFree(link, true);
    };
    if (IsStrangersPackage(info.GetPkgName())) {
        mayTake = [&guard](const std::string& link, const std::string& target) {
            return guard.MayTake(link, target);
        };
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
