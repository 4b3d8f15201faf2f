#include "quorpkg/workers/usr_local_linker.h"

#include "quorpkg/files.h"
#include "tool/package_origin.h"
#include "tool/package_paths.h"
#include "tool/package_pins.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"
#include "workers/feasibility_folders.h"
#include "workers/local_link_guard.h"
#include "workers/worker_support.h"

#include <algorithm>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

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

// The most that a stranger's links copy for root in one request: they land on the system's own partition.
constexpr off_t kCopiedBytes = 64 << 20;

// What a refusal tells the maker to do, by what the pattern matched.
constexpr char kShipTheFile[] = "ship the file in the payload, or take the pattern out of conf/resource";

// No package takes a name whose link would shadow the system's commands for root's scripts or the system's
// libraries for root's programs, and no link of its own becomes a folder that the system searches. A maker's
// link leads into its payload, to a file that the package's account may rewrite, also one that the package
// makes only after it starts. A stranger's account owns its whole payload, and root's services search
// /usr/local first: its link leads to root's copy of a file that it ships, made at the start.
class NameGuard {
public:
    explicit NameGuard(bool strangers) : strangers_(strangers) {}

    struct Judgement {
        bool take = false;
        /// For a refusal: the link, the pattern's match in conf/resource, why, and what to do.
        std::string refusal;
    };

    Judgement Judge(const std::string& root, const std::string& link, const std::string& target) const
    {
        const std::string relPath = target.substr(std::min(root.size() + 1, target.size()));
        if (const char* reason = SystemsReason(link)) {
            return Refuse(link, relPath, reason, "give the file another name");
        }
        // Not followed: a link of its account's there would lead the name wherever that account likes.
        struct stat status {};
        if (lstat(target.c_str(), &status) != 0) {
            // A pattern that matches nothing stands for itself.
            if (relPath.find_first_of("*?[") != std::string::npos) {
                return Refuse(link, relPath, "it matches nothing in the payload", kShipTheFile);
            }
            if (strangers_) {
                return Refuse(link, relPath,
                              "the payload has no such file, and a package that the maker did not sign links "
                              "only a copy of a file that it ships",
                              kShipTheFile);
            }
            return {.take = true};
        }
        if (S_ISDIR(status.st_mode)) {
            return Refuse(link, relPath, "it is a folder", "name the files in it");
        }
        if (!S_ISREG(status.st_mode)) {
            return Refuse(link, relPath, "it is no regular file", "name the file that it stands for");
        }
        return {.take = true};
    }

private:
    static Judgement Refuse(const std::string& link, const std::string& relPath, const char* reason,
                            const char* remedy)
    {
        Judgement refused;
        refused.refusal = util::Format("%s: usr-local-linker in conf/resource links %s, but %s; %s",
                                       link.c_str(), relPath.c_str(), reason, remedy);
        PKG_LOG(LOG_ERR, "Refused %s, %s", link.c_str(), reason);
        return refused;
    }

    // Why the system keeps the name; null where it does not.
    const char* SystemsReason(const std::string& link) const
    {
        const std::string name = util::BaseName(link);
        const std::string folder = util::DirName(link);
        const auto isCommand = [&](const char* searched) {
            return searched != folder && util::IsPresent(searched + ('/' + name));
        };
        const bool command = link.starts_with(LinkFolder("bin") + '/');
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

// A link that the request asks for, in the order of its patterns.
struct Judged {
    std::string link;
    std::string target;
    NameGuard::Judgement judgement;
};

// Judges each link of the kind's patterns, and makes none.
bool JudgeLinks(const NameGuard& guard, const std::string& root, const char* kind,
                const Json::Value& patterns, std::vector<Judged>& judged)
{
    if (!patterns.isArray()) {
        return CORE_FAIL(CoreError::kBadField);
    }
    Json::Value none;
    const LinkGuard judge = [&](const std::string& link, const std::string& target) {
        judged.push_back({link, target, guard.Judge(root, link, target)});
        return false;
    };
    return LinkMatches(root, patterns, LinkFolder(kind), none, {}, judge);
}

// Text that sh takes as one word, whatever it holds.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + '\'';
}

// What the start of a stranger's package links to: root's copy of its file, made now as the pin of its path.
// A command leads to root's own command, which runs the copy as the package's account where root calls it.
std::string LinkedCopy(const std::string& package, const std::string& root, const std::string& link,
                       const std::string& target, off_t& budget)
{
    const PackagePaths tree = PackagePaths::Installed(package);
    const std::string relPath = target.substr(root.size() + 1);
    std::string pin = PinPath(tree.Dir(), relPath);
    const util::UniqueFd file = util::OpenRegularFile(target);
    // The account's own file, with no second name through which it could hand root's copy another's content.
    struct stat top {};
    struct stat status {};
    if (pin.empty() || !file || !util::IsOpenWithin(root, file.Get()) || stat(root.c_str(), &top) != 0 ||
        fstat(file.Get(), &status) != 0 || status.st_uid == 0 || status.st_uid != top.st_uid ||
        status.st_nlink != 1 || (budget -= status.st_size) < 0) {
        PKG_LOG(LOG_ERR, "Refused to copy %s, it is no file of the account's within %lld bytes (%m)",
                target.c_str(), static_cast<long long>(kCopiedBytes));
        QLIBC_SET_ERROR(CoreError::kCopyFailed);
        return {};
    }
    if (!PinPayloadFile(tree.Dir(), relPath, file.Get())) {
        PKG_LOG(LOG_ERR, "Failed to keep a copy of %s (%m)", target.c_str());
        QLIBC_SET_ERROR(CoreError::kCopyFailed);
        return {};
    }
    if (!link.starts_with(LinkFolder("bin") + '/')) {
        return pin;
    }
    std::string command = tree.Commands() + '/' + util::BaseName(link);
    const std::string text =
        util::Format("#!/bin/sh\n[ \"$(/usr/bin/id -u)\" != 0 ] || exec /usr/bin/setpriv --reuid=%u "
                     "--regid=%u --init-groups -- %s \"$@\"\nexec %s \"$@\"\n",
                     status.st_uid, status.st_gid, Quoted(pin).c_str(), Quoted(pin).c_str());
    const util::UniqueFd folder = util::MakeDirectoryAt(AT_FDCWD, tree.Commands(), 0, 0, 0755);
    if (!folder || !util::IsRootsAlone(folder.Get()) ||
        !util::SaveFile(command, text, 0755, util::FileOwner{0, 0})) {
        PKG_LOG(LOG_ERR, "Failed to write %s (%m)", command.c_str());
        QLIBC_SET_ERROR(CoreError::kCopyFailed);
        return {};
    }
    return command;
}

// A maker's package takes over a name that a stranger's package linked first, as it does the name of a unit:
// no stranger keeps the maker's package from its command. Whether it took any.
bool TakeOverFromStrangers(const std::string& package, const std::vector<std::string>& items)
{
    bool took = false;
    for (const std::string& other : util::ListDirectory(kPackagesDir).value_or(std::vector<std::string>())) {
        if (other == package || !IsStrangersPackage(other)) {
            continue;
        }
        for (const std::string& item : items) {
            if (SharedNames::Holds(SharedNames::kLocalLink, other, item) &&
                SharedNames::Release(SharedNames::kLocalLink, other, item) == SharedNames::Released::kDone) {
                PKG_LOG(LOG_WARNING, "Took /usr/local/%s over from %s for %s", item.c_str(), other.c_str(),
                        package.c_str());
                took = true;
            }
        }
    }
    return took;
}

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

} // namespace

std::string RefusedLocalLink(const std::string& root, const Json::Value& request, bool strangers)
{
    // Most packages link nothing, and pay nothing for the guard's reading of the system's folders.
    if (std::ranges::none_of(kKinds,
                             [&request](const char* kind) { return util::HasMember(request, kind); })) {
        return {};
    }
    const NameGuard guard(strangers);
    for (const char* kind : kKinds) {
        std::vector<Judged> judged;
        if (const Json::Value patterns = ListMember(request, kind);
            patterns.isArray() && JudgeLinks(guard, root, kind, patterns, judged)) {
            for (const Judged& each : judged) {
                if (!each.judgement.take) {
                    return each.judgement.refusal;
                }
            }
        }
    }
    return {};
}

int UsrLocalLinker::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                            WorkerResp& resp)
{
    if (!AdoptEarlierLinks(info, ListMember(own, kLinks))) {
        return kWorkerFailed;
    }
    Json::Value& links = ResetList(own, kLinks);
    const std::string& package = info.GetPkgName();
    const std::string& root = info.GetRootDir();
    const bool strangers = IsStrangersPackage(package);
    const NameGuard guard(strangers);
    off_t budget = kCopiedBytes;
    // A name that the guard refuses is the system's, and one that the gate refuses someone else's. Either
    // fails the request, and no later name is linked; the record keeps those made before, for the rollback.
    // The gate takes each kind's names in one claim, so that many links cost one save of its record.
    for (const char* kind : kKinds) {
        std::vector<Judged> judged;
        const Json::Value patterns = ListMember(request, kind);
        if (!JudgeLinks(guard, root, kind, patterns, judged)) {
            return kWorkerFailed;
        }
        std::vector<std::string> items;
        for (const Judged& each : judged) {
            const auto item = LinkItem(each.link);
            if (!each.judgement.take || !item) {
                resp.SetI18NErrMsg("pkgmgr:setting_is_refused", "%s",
                                   each.judgement.take ? each.link.c_str() : each.judgement.refusal.c_str());
                return kWorkerFailed;
            }
            if (std::ranges::find(items, *item) == items.end()) {
                items.push_back(*item);
            }
        }
        if (!SharedNames::ClaimEach(SharedNames::kLocalLink, package, items) &&
            (strangers || !TakeOverFromStrangers(package, items) ||
             !SharedNames::ClaimEach(SharedNames::kLocalLink, package, items))) {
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
        // A later match of the same name takes its place, as a link does.
        bool laid = judged.empty() || MakeSystemFolder(LinkFolder(kind));
        for (auto each = judged.begin(); laid && each != judged.end(); ++each) {
            const std::string target =
                strangers ? LinkedCopy(package, root, each->link, each->target, budget) : each->target;
            laid = !target.empty() && ReplaceLink(target, each->link);
            if (laid) {
                util::MakeArray(links).append(each->link);
            }
        }
        if (!laid) {
            // A name claimed for a link that could not be laid is given back now: no release would find it.
            const std::vector<std::string> made = StringsOf(links);
            for (const std::string& item : items) {
                if (std::ranges::find(made, "/usr/local/" + item) == made.end()) {
                    SharedNames::Release(SharedNames::kLocalLink, package, item);
                }
            }
            return kWorkerFailed;
        }
    }
    return kWorkerOk;
}

namespace {

// Gives back the names of the record's links, and removes the links.
int ReleaseLinks(const ActionInfo& info, Json::Value& own)
{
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

} // namespace

int UsrLocalLinker::Release(const ActionInfo& info, const Json::Value&, Json::Value& own, WorkerResp&)
{
    if (!util::HasMember(own, kLinks)) {
        return kWorkerOk;
    }
    if (!own[kLinks].isArray()) {
        return BadField();
    }
    const int result = ReleaseLinks(info, own);
    // Root's copies of a stranger's files, and its commands, go with the last of its links.
    const PackagePaths tree = PackagePaths::Installed(info.GetPkgName());
    if (!util::HasMember(own, kLinks) && util::IsPlainName(info.GetPkgName()) &&
        IsStrangersPackage(info.GetPkgName())) {
        for (const std::string& folder : {tree.Commands(), tree.Pins()}) {
            if (!util::RemoveTree(folder)) {
                PKG_LOG(LOG_ERR, "Failed to remove %s (%m)", folder.c_str());
            }
        }
    }
    return result;
}

UsrLocalLinker::~UsrLocalLinker() = default;

int UsrLocalLinker::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                             WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
