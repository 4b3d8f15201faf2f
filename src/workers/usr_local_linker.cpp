#include "quorpkg/workers/usr_local_linker.h"

#include "quorpkg/files.h"
#include "tool/package_origin.h"
#include "tool/package_paths.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/feasibility_folders.h"
#include "workers/worker_support.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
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

// The folders of /usr/local in which the workers publish for root's services, and those that the system's
// own programs search. A link of a package's there would lead root into a folder that its account fills.
constexpr const char* kSearchedFolders[] = {
    "/usr/local/lib/content-extract", "/usr/local/lib/snmp",           "/usr/local/lib/systemd",
    "/usr/local/etc/logrotate.d",     "/usr/local/etc/nginx",          "/usr/local/etc/quorcron_nonroot.d",
    "/usr/local/etc/quorschedule.d",  "/usr/local/etc/rc.d",           "/usr/local/etc/services.d",
    "/usr/local/etc/syslog-ng",       "/usr/local/lib/binfmt.d",       "/usr/local/lib/environment.d",
    "/usr/local/lib/modprobe.d",      "/usr/local/lib/modules-load.d", "/usr/local/lib/sysctl.d",
    "/usr/local/lib/sysusers.d",      "/usr/local/lib/tmpfiles.d",     "/usr/local/lib/udev",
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

// No package takes a name whose link would shadow the system's commands for root's scripts or the system's
// libraries for root's programs, and no link of its own becomes a folder that the system searches: even a
// maker's link leads to a file that the package's account may rewrite, or replace with a folder. A
// stranger's package links no command at all: root's services search /usr/local first, and an update of the
// system may bring any name later.
class NameGuard {
public:
    explicit NameGuard(bool strangers) : strangers_(strangers) {}

    enum class Verdict {
        kTake,
        kSkip,  ///< it leads to nothing that could be linked now
        kRefuse ///< the system keeps the name
    };

    Verdict Judge(const std::string& link, const std::string& target) const
    {
        if (const char* reason = SystemsReason(link)) {
            PKG_LOG(LOG_ERR, "Refused %s, %s", link.c_str(), reason);
            return Verdict::kRefuse;
        }
        // Not followed: a link of its account's there would lead the name wherever that account likes.
        struct stat status {};
        if (lstat(target.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            PKG_LOG(LOG_ERR, "Skipped %s, it would lead to no file", link.c_str());
            return Verdict::kSkip;
        }
        return Verdict::kTake;
    }

private:
    // Why the system keeps the name; null where it does not.
    const char* SystemsReason(const std::string& link) const
    {
        const std::string name = util::BaseName(link);
        const std::string folder = util::DirName(link);
        const auto isCommand = [&](const char* searched) {
            return searched != folder && util::IsPresent(searched + ('/' + name));
        };
        const bool command = link.starts_with(LinkFolder("bin") + '/');
        if (command && strangers_) {
            return "a package that the maker did not sign links no command";
        }
        if (command && std::ranges::any_of(kSearchPath, isCommand)) {
            return "it would shadow a command of the system";
        }
        // The loader's cache takes a library by the name that the file gives itself, which its account may
        // rewrite at any time: in such a folder a file of its own could stand in for any of the system's.
        if (std::ranges::find(loader_.Get(), folder) != loader_.Get().end()) {
            return "the loader searches that folder";
        }
        const auto isSearchedFolder = [&link](const std::string& searched) {
            return util::IsWithin(link, searched);
        };
        if (std::ranges::any_of(kSearchedFolders, isSearchedFolder) ||
            std::ranges::any_of(pluginFolders_, isSearchedFolder) ||
            std::ranges::any_of(loader_.Get(), isSearchedFolder)) {
            return "the system keeps the name for a folder";
        }
        return nullptr;
    }

    const bool strangers_;
    const LoaderFolders loader_;
    // The workers publish the checks below folders that the system's check types name at run time.
    const std::vector<std::string> pluginFolders_ = FeasibilityPluginFolders();
};

// The gate's item of a link: its folder's kind and its name, such as "bin/tool".
std::optional<std::string> LinkItem(const std::string& link)
{
    constexpr std::string_view kLocal = "/usr/local/";
    return LiesInLinkFolder(link) ? std::optional(link.substr(kLocal.size())) : std::nullopt;
}

// Takes each link that an older library made, as the record lists it, where it still leads into the package.
bool AdoptEarlierLinks(const ActionInfo& info, const Json::Value& earlierLinks)
{
    const std::string root = info.GetRootDir() + '/';
    for (const std::string& link : StringsOf(earlierLinks)) {
        const auto item = LinkItem(link);
        const auto target = util::ReadLink(link);
        if (item && target && target->starts_with(root) &&
            !SharedNames::AdoptMade(SharedNames::kLocalLink, info.GetPkgName(), *item, link)) {
            return false;
        }
    }
    return true;
}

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

int UsrLocalLinker::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                            WorkerResp& resp)
{
    if (!AdoptEarlierLinks(info, ListMember(own, kLinks))) {
        return kWorkerFailed;
    }
    Json::Value& links = ResetList(own, kLinks);
    const NameGuard guard(IsStrangersPackage(info.GetPkgName()));
    const std::string& package = info.GetPkgName();
    // A name that the guard refuses is the system's, and one that the gate refuses someone else's. Either
    // fails the request, and no later name is linked; the record keeps those made before, for the rollback.
    // The guard still logs why it refuses each later name. The gate takes each kind's names in one claim, so
    // that many links cost one save of its record.
    for (const char* kind : kKinds) {
        std::map<std::string, NameGuard::Verdict> verdicts;
        const LinkGuard judge = [&](const std::string& link, const std::string& target) {
            verdicts.try_emplace(link, guard.Judge(link, target));
            return false;
        };
        if (!CreateLinks(info.GetRootDir(), kind, ListMember(request, kind), links, judge)) {
            return kWorkerFailed;
        }
        std::vector<std::string> items;
        for (const auto& [link, verdict] : verdicts) {
            const auto item = LinkItem(link);
            if (verdict == NameGuard::Verdict::kRefuse || (verdict == NameGuard::Verdict::kTake && !item)) {
                resp.SetI18NErrMsg("pkgmgr:setting_is_refused", "%s", link.c_str());
                return kWorkerFailed;
            }
            if (verdict == NameGuard::Verdict::kTake) {
                items.push_back(*item);
            }
        }
        if (!SharedNames::ClaimEach(SharedNames::kLocalLink, package, items)) {
            // Each alone, to name the link that is refused to the user.
            for (const std::string& item : items) {
                if (!SharedNames::Claim(SharedNames::kLocalLink, package, item)) {
                    resp.SetI18NErrMsg("pkgmgr:setting_is_refused", "/usr/local/%s", item.c_str());
                    break;
                }
                SharedNames::Release(SharedNames::kLocalLink, package, item);
            }
            return kWorkerFailed;
        }
        const LinkGuard claimed = [&](const std::string& link, const std::string&) {
            return verdicts[link] == NameGuard::Verdict::kTake;
        };
        if (!CreateLinks(info.GetRootDir(), kind, ListMember(request, kind), links, claimed)) {
            // A name claimed for a link that could not be laid is given back now: no release would find it.
            const std::vector<std::string> laid = StringsOf(links);
            for (const std::string& item : items) {
                if (std::ranges::find(laid, "/usr/local/" + item) == laid.end()) {
                    SharedNames::Release(SharedNames::kLocalLink, package, item);
                }
            }
            return kWorkerFailed;
        }
    }
    return kWorkerOk;
}

int UsrLocalLinker::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    if (!util::HasMember(own, kLinks)) {
        return kWorkerOk;
    }
    if (!own[kLinks].isArray()) {
        return BadField();
    }
    const std::string& package = info.GetPkgName();
    if (!SharedNames::OlderLibraryRan(package, "usr-local-linker")) {
        // All in one release, so that many links cost one save of the record.
        std::vector<std::string> items;
        for (const std::string& link : StringsOf(own[kLinks])) {
            if (const auto item = LinkItem(link)) {
                items.push_back(*item);
            }
        }
        const std::vector<std::string> kept =
            SharedNames::ReleaseEach(SharedNames::kLocalLink, package, items);
        return WorkerResult(
            ::QUORPackageTool::Resource::ReleaseEach(own, kLinks, [&](const std::string& link) {
                const auto item = LinkItem(link);
                return !item || std::ranges::find(kept, *item) == kept.end();
            }));
    }
    // A link that the gate does not hold is an older library's only where it still leads into the package.
    const std::string root = info.GetRootDir() + '/';
    return WorkerResult(ReleaseEach(own, kLinks, [&](const std::string& link) {
        const auto item = LinkItem(link);
        if (!item) {
            return true;
        }
        const auto target = util::ReadLink(link);
        return (target && target->starts_with(root)
                    ? SharedNames::ReleaseMade(SharedNames::kLocalLink, package, *item, link)
                    : SharedNames::Release(SharedNames::kLocalLink, package, *item)) !=
               SharedNames::Released::kFailed;
    }));
}

UsrLocalLinker::~UsrLocalLinker() = default;

int UsrLocalLinker::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                             WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
