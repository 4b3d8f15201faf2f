/*
 * Helpers that the workers share for reading payload files, copying them out as root's, and
 * keeping track of what was published. Publishing goes from patterns or entries to source files,
 * claims their names through SharedNames, notes them in the worker's record and only then writes
 * the copies; removal starts from those notes. NameHolders keeps one JSON record of which package
 * holds which name, and its lock is taken before the record is read, so that a change and its save
 * belong together.
 */
#include "workers/worker_support.h"

#include "core/roots_entries.h"
#include "quorpkg/files.h"
#include "tool/package_paths.h"
#include "tool/package_pins.h"
#include "tool/script_limits.h"
#include "util/elf.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/shared_names.h"

#include <quor/account.h>
#include <quor/api_auth_config.h>
#include <quor/file.h>
#include <quor/fileop.h>
#include <quor/systemd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace QUORPackageTool::Resource {

using namespace QUOR::PkgUtils;

namespace {

constexpr char kAuthSettings[] = "QUOR.API.Auth";
constexpr const char* kHoldersFolder = QUORPackageCore::kPackageSettingsDir;
constexpr const char* kHoldersFile = QUORPackageCore::kNameHoldersFile;
constexpr const char* kHoldersLock = QUORPackageCore::kNameHoldersLock;
// Only the file's owner may read or write the record.
constexpr mode_t kHoldersMode = 0600;
// What the user is told of a file that the package's account may change, with the file's path in the package.
constexpr char kUntrustedFile[] = "pkgmgr:file_is_untrusted";

// A pattern that matches nothing stands for itself, and a match may lie outside `root`.
bool ExpandPatterns(const std::string& root, const Json::Value& patterns, std::vector<std::string>& relPaths)
{
    const std::string prefix = root + '/';
    for (const std::string& pattern : StringsOf(patterns)) {
        const std::string patternPath = prefix + pattern;
        std::vector<std::string> matches;
        if (!QUORPackageCore::Glob(patternPath, matches)) {
            PKG_LOG(LOG_ERR, "Failed to glob %s [%m]", patternPath.c_str());
            return false;
        }
        for (const std::string& match : matches) {
            // A wildcard in the package's own name also matches other packages.
            if (match.starts_with(prefix)) {
                // Cuts the root off again: with the root "/p/app", the match "/p/app/conf/a.conf"
                // becomes "conf/a.conf".
                relPaths.push_back(match.substr(prefix.size()));
            }
        }
    }
    return true;
}

// The payload file that the package names as `path` (opened as `opened`), as OpenRootsPayloadFile opens it
// for an installed package.
util::UniqueFd OpenRootsFile(const ActionInfo& info, const std::string& path, const std::string& opened)
{
    // `path` is the file's name as the package gives it, `opened` the route by which it is
    // reached; they differ while a folder is copied through descriptors. Any root other than the
    // installed target takes the second branch, where only `opened` counts.
    return info.GetRootDir() == PackagePaths::Installed(info.GetPkgName()).Target()
               ? OpenRootsPayloadFile(info.GetPkgName(), path, opened)
               : util::KeptInSystemFolders(util::OpenRootOnlyFile(info.GetRootDir(), opened));
}

// For a file that is reached by its own path, name and route are the same.
util::UniqueFd OpenRootsFile(const ActionInfo& info, const std::string& path)
{
    return OpenRootsFile(info, path, path);
}

// Set-id bits and write access of others would only pass the package's say on to root's copy.
constexpr mode_t kCopiedModeBits = 0755;

// What one copy takes from the payload at most: the account may fill and nest the folder without end, and
// the copy lies on the system's volume.
struct CopyBudget {
    // 64 MiB, or 67,108,864 bytes, for all files of one copy together, not for each file.
    std::size_t bytes = 64UL * 1024 * 1024;
    // Counts every name that a listing gives, including subfolders, links and names that are then
    // skipped.
    std::size_t entries = 4096;
};
// The top folder has depth 0, so folders are copied down to depth 16 and one at depth 17 refuses
// the whole copy.
constexpr int kMaxCopyDepth = 16;

bool RefuseLargerFolder(const std::string& path)
{
    PKG_LOG(LOG_ERR, "Refused %s, it holds more than a copy of a package's folder takes", path.c_str());
    return CORE_FAIL(CoreError::kBadField);
}

// `path` names the folder `from` as the package does.
bool CopyFolderContent(const ActionInfo& info, int from, const std::string& path, int to,
                       const PayloadCopy& copy, CopyBudget& budget, int depth = 0)
{
    // The walk goes through the open descriptors `from` and `to`, not through paths, so a parent
    // that is renamed or replaced meanwhile does not lead it elsewhere. `budget` is passed by
    // reference through all levels: what one subfolder uses up is missing for the next.
    const auto names = util::ListDirectory(from);
    if (!names) {
        return false;
    }
    // Compared before the subtraction, since the unsigned count would wrap below zero. With 10
    // entries left, a folder of 11 is refused and one of 10 leaves 0.
    if (depth > kMaxCopyDepth || names->size() > budget.entries) {
        return RefuseLargerFolder(path);
    }
    budget.entries -= names->size();
    for (const std::string& name : *names) {
        // Compared with the bare name, so a skipped name is left out at every depth, not just at
        // the top.
        if (std::ranges::find(copy.skipped, name) != copy.skipped.end()) {
            continue;
        }
        struct stat status {};
        if (fstatat(from, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        // `source` reaches the entry through the open folder, while `named` is the path as the
        // package knows it, which OpenRootsFile needs for its check.
        const std::string source = util::DescriptorPath(from) + '/' + name;
        const std::string named = (path + '/').append(name);
        if (S_ISDIR(status.st_mode)) {
            const util::UniqueFd folder = util::OpenDirectoryAt(from, name);
            const util::UniqueFd made = util::MakeDirectoryAt(to, name, 0, 0, kCopiedModeBits);
            if (!folder || !made ||
                !CopyFolderContent(info, folder.Get(), named, made.Get(), copy, budget, depth + 1)) {
                return false;
            }
            continue;
        }
        // The status was taken without following links, so a link counts as neither folder nor
        // file here and is left out without an error, as are sockets, pipes and devices.
        if (!S_ISREG(status.st_mode)) {
            continue;
        }
        // A trusted copy takes only files that pass the check for root's own files; otherwise
        // being a regular file is enough.
        const util::UniqueFd file =
            copy.trusted ? OpenRootsFile(info, named, source) : util::OpenRegularFile(source);
        if (!file) {
            PKG_LOG(LOG_ERR, "Refused %s, the package's account may change it (%m)", name.c_str());
            return CORE_FAIL(CoreError::kOpenFailed);
        }
        // The limit is what remains of the budget: after 60 MiB have been copied, a file of 5 MiB
        // exceeds the 4 MiB left and ends the copy. EFBIG separates this case from a read that
        // failed.
        const auto content = util::ReadAll(file.Get(), budget.bytes);
        if (!content && errno == EFBIG) {
            return RefuseLargerFolder(path);
        }
        budget.bytes -= content ? content->size() : 0;
        // The mask drops set-id bits and write access of group and others: 04755 becomes 0755,
        // 0666 becomes 0644, and 0640 stays.
        if (!content || !util::SaveFile(util::DescriptorPath(to) + '/' + name, *content,
                                        status.st_mode & kCopiedModeBits, util::FileOwner{0, 0})) {
            return false;
        }
    }
    return true;
}

} // namespace

// Records the error at the place that `file` and `line` name, not at this one, and keeps only the
// base name: "src/workers/a.cpp" becomes "a.cpp". The result lets a worker return the call
// directly.
int BadField(const char* file, int line)
{
    const char* lastSlash = std::strrchr(file, '/');
    QLIBCErrSetEx(CoreError::kBadField, lastSlash ? lastSlash + 1 : file, line);
    return kWorkerFailed;
}

// Gives an empty array for an absent member, so callers can loop without a special case. A member
// of another type comes back as it is, and checking for that is up to the caller. The result is a
// copy, so changing it does not change `object`.
Json::Value ListMember(const Json::Value& object, const std::string& key)
{
    return util::HasMember(object, key) ? object[key] : Json::Value(Json::arrayValue);
}

// Discards whatever list stood under `key`. The reference leads into `own` and must not be used
// once that member is removed.
Json::Value& ResetList(Json::Value& own, const std::string& key)
{
    return util::MakeObject(own)[key] = Json::arrayValue;
}

// Elements that are not text, and empty texts, are dropped without a word: ["a", 1, "", "b"] gives
// a and b. Positions in the result therefore need not match those in the list.
std::vector<std::string> StringsOf(const Json::Value& list)
{
    std::vector<std::string> strings;
    for (const Json::Value& element : util::IfArray(list)) {
        if (element.isString() && !element.asString().empty()) {
            strings.push_back(element.asString());
        }
    }
    return strings;
}

bool IsStringInJsonArray(const Json::Value& list, const std::string& value)
{
    return util::ArrayContains(list, value);
}

// Walks down from "/" and makes each name inside the descriptor of the folder before it. The walk
// goes on only while the folder reached is root's alone, so nothing is made where another account
// could interfere.
bool TryMakeSystemFolder(const std::string& dir)
{
    // A relative path starts with an invalid descriptor, which skips the loop and fails in the
    // test after it.
    util::UniqueFd folder(dir.starts_with('/') ? open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    std::istringstream names(dir);
    for (std::string name; folder && util::IsRootsAlone(folder.Get()) && std::getline(names, name, '/');) {
        if (name.empty()) {
            continue;
        }
        // ".." drops the descriptor, which ends the loop as a failure. Empty names, from a doubled
        // or trailing slash, were passed over above.
        folder = name == ".." ? util::UniqueFd() : util::MakeDirectoryAt(folder.Get(), name, 0, 0, 0755);
    }
    // The last folder has not been tested inside the loop when the names run out, so it is tested
    // here. Names left unread mean that the loop stopped early.
    if (!folder || !util::IsRootsAlone(folder.Get()) || !names.eof()) {
        return CORE_FAIL(CoreError::kMkdirFailed);
    }
    return true;
}

bool MakeSystemFolder(const std::string& dir)
{
    if (!TryMakeSystemFolder(dir)) {
        PKG_LOG_CORE(LOG_ERR, "Failed to create %s", dir.c_str());
        return false;
    }
    return true;
}

bool ResolvePayloadFile(const ActionInfo& info, const std::string& relPath, std::string& path)
{
    if (!ResolveRelPath(info.GetRootDir(), relPath, path)) {
        PKG_LOG_CORE(LOG_ERR, "ResolveRelPath failed, RootDir: %s, strSrcRelPath: %s, strSrcAbsPath: %s.",
                     info.GetRootDir().c_str(), relPath.c_str(), path.c_str());
        return false;
    }
    return true;
}

// An entry without a text "relpath" gives nothing silently, while a path that is refused is logged
// first. InstallEntryFiles skips the entry in both cases.
std::optional<std::string> ResolveEntryFile(const ActionInfo& info, const Json::Value& entry)
{
    const Json::Value& relPath = util::Member(entry, "relpath");
    if (!relPath.isString()) {
        return std::nullopt;
    }
    std::string path;
    if (!ResolveRelPath(info.GetRootDir(), relPath.asString(), path)) {
        PKG_LOG_CORE(LOG_ERR, "Illegal path %s, ignore it", relPath.asCString());
        return std::nullopt;
    }
    return path;
}

bool CheckExists(const std::string& path)
{
    if (!QLIBCFileExist(path)) {
        PKG_LOG(LOG_ERR, "File is not exist %s, %m", path.c_str());
        return false;
    }
    return true;
}

util::UniqueFd OpenResolvedFile(const ActionInfo& info, const std::string& path)
{
    // O_PATH opens a handle that names the file but cannot be read from. The test then judges the
    // file that was really reached, after any links, rather than the text of the path.
    util::UniqueFd file(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!file || !util::IsOpenWithin(info.GetRootDir(), file.Get())) {
        QLIBC_SET_ERROR(CoreError::kOpenFailed);
        return util::UniqueFd();
    }
    return file;
}

util::UniqueFd OpenTrustedFile(const ActionInfo& info, const std::string& path)
{
    util::UniqueFd file = OpenRootsFile(info, path);
    if (!file) {
        PKG_LOG(LOG_ERR, "Refused %s, the package's account may change it (%m)", path.c_str());
        QLIBC_SET_ERROR(CoreError::kOpenFailed);
    }
    return file;
}

std::optional<std::string> ReadTrustedFile(const ActionInfo& info, const std::string& path)
{
    const util::UniqueFd file = OpenTrustedFile(info, path);
    auto content = file ? util::ReadAll(file.Get()) : std::nullopt;
    // A refused open was logged by OpenTrustedFile, so only a failed read of an open file is
    // reported here.
    if (file && !content) {
        PKG_LOG(LOG_ERR, "Failed to read %s (%m)", path.c_str());
        QLIBC_SET_ERROR(CoreError::kOpenFailed);
    }
    return content;
}

namespace {

// Installs a copy of what OpenTrustedFile gave, or logs that there is none.
bool InstallTrustedFile(const util::UniqueFd& file, const std::string& destination, mode_t mode)
{
    // The copy is made through the descriptor, so it takes the very file that was checked, even if
    // its name leads to another one by now.
    if (!file || !InstallConfigFile(util::DescriptorPath(file.Get()), destination, 0, 0, mode, true)) {
        PKG_LOG_CORE(LOG_ERR, "Failed to install %s", destination.c_str());
        return false;
    }
    return true;
}

} // namespace

bool PublishTrustedFile(const ActionInfo& info, const std::string& source, const std::string& destination,
                        mode_t mode)
{
    // The temporary descriptor lives until the end of this full expression, so it is still open
    // while InstallTrustedFile copies from it.
    return InstallTrustedFile(OpenTrustedFile(info, source), destination, mode);
}

bool CopyPayloadFolder(const ActionInfo& info, const std::string& source, const std::string& destination,
                       const PayloadCopy& copy)
{
    const util::UniqueFd from = util::OpenDirectoryAt(AT_FDCWD, source);
    // Judges the opened folder and not its path, before anything is made at the destination: a
    // link that leads out of the payload ends here.
    if (!from || !util::IsOpenWithin(info.GetRootDir(), from.Get())) {
        PKG_LOG(LOG_ERR, "Refused %s, it leads out of the package (%m)", source.c_str());
        return CORE_FAIL(CoreError::kOpenFailed);
    }
    const util::UniqueFd to = util::MakeDirectoryAt(AT_FDCWD, destination, 0, 0, kCopiedModeBits);
    // A fresh budget for each call, so several folders of one package do not use up each other's
    // share.
    CopyBudget budget;
    if (!to || !CopyFolderContent(info, from.Get(), source, to.Get(), copy, budget)) {
        // What was copied before the failure stays at the destination, so the caller should have
        // the name on record first. PublishApi does, and clears the place before it copies again.
        PKG_LOG(LOG_ERR, "Failed to copy %s to %s (%m)", source.c_str(), destination.c_str());
        return false;
    }
    return true;
}

bool RewritePayloadJson(const std::string& root, const std::string& path, const Json::Value& value)
{
    // The package may keep secrets in the file, or write to it itself. A link within the payload is replaced,
    // not written through, and passes on the owner and mode of its file.
    const util::UniqueFd file = util::OpenFileWithin(root, path);
    // The new file takes the name in the folder that was checked, which the account cannot swap for a link
    // meanwhile.
    const std::size_t slash = path.rfind('/');
    // The path is split at its last slash: "/p/app/c.json" gives the folder "/p/app" and, further
    // down, the name "/c.json", whose slash joins it to the descriptor's path. A path without any
    // slash is refused by the test below, before that second use.
    const util::UniqueFd folder(open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat old {};
    if (!file || !folder || slash == std::string::npos || fstat(file.Get(), &old) != 0) {
        return false;
    }
    if (!util::IsOpenWithin(root, folder.Get())) {
        // Gives the caller's log a reason to print, since the check itself need not have set
        // errno.
        errno = EPERM;
        return false;
    }
    // Owner and group are those of the old file, and ACCESSPERMS keeps the bits of 0777, so set-id
    // and sticky bits are not carried over.
    return util::SaveFile(util::DescriptorPath(folder.Get()) + path.substr(slash),
                          util::ToCompactJson(value) + '\n', old.st_mode & ACCESSPERMS,
                          util::FileOwner{old.st_uid, old.st_gid});
}

namespace {

// Reads errno, so it has to be called straight after the call that failed.
std::string Cannot(std::string what, const char* done)
{
    return what.append(" cannot be ").append(done).append(" (").append(std::strerror(errno)).append(")");
}

// The status of what stands under the name in an open folder, looked up without following a link; a zero
// mode where nothing does. Why not, where it is a link or cannot be looked up.
std::optional<std::string> LookUp(int folder, const std::string& name, const std::string& shown,
                                  struct stat& status)
{
    // Cleared first because callers reuse one `status` for several names. Without that, a missing
    // name would show the mode of the one looked up before it.
    status = {};
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::nullopt : std::optional(Cannot(shown, "looked up"));
    }
    return S_ISLNK(status.st_mode) ? std::optional(shown + " is a link") : std::nullopt;
}

// Why what a folder of root's alone holds under a name is refused for `use`.
std::optional<std::string> FindEntryNotRootsAlone(const struct stat& status, RootsUse use,
                                                  const std::string& shown, uid_t servicesUser = 0)
{
    // A folder that already exists is accepted only if it belongs to `servicesUser`. With that
    // left at 0, every existing entry is refused, and only a missing one, which the caller accepts
    // before coming here, can be handed over.
    if (use == RootsUse::kHandsOver) {
        if (!S_ISDIR(status.st_mode)) {
            return shown + " is no folder";
        }
        return servicesUser != 0 && status.st_uid == servicesUser
                   ? std::nullopt
                   : std::optional(shown + " stands there already, and would change hands");
    }
    // Only the type counts here, not owner or mode; the folder that holds the socket has been
    // checked already.
    if (use == RootsUse::kBinds) {
        return S_ISSOCK(status.st_mode) ? std::nullopt : std::optional(shown + " is no socket");
    }
    if (!S_ISREG(status.st_mode)) {
        return shown + " is no regular file";
    }
    // The web server hands its logs to its workers' user when it opens them anew, as at a log rotation; such
    // a file in a folder of root's alone can change only in what it holds, which root merely appends to.
    const bool servicesLog = use == RootsUse::kWrites && servicesUser != 0 && status.st_uid == servicesUser;
    // Write access for the group is refused even when the group is root's: a file of root's passes
    // with 0644 but not with 0664.
    if ((status.st_uid != 0 && !servicesLog) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return shown + " is not root's alone";
    }
    if (status.st_nlink != 1) {
        return shown + " has a second name, which another may have made";
    }
    return std::nullopt;
}

} // namespace

// Nothing means that the path may be used as `use` says; otherwise the text is the reason for
// refusing it. The path is first judged as text, against `folders` and `trees`, and then followed
// name by name on the disk.
std::optional<std::string> FindNotRootsAlone(std::string_view path, RootsUse use,
                                             std::span<const char* const> folders,
                                             std::span<const std::string> trees, uid_t servicesUser)
{
    std::vector<std::string> names;
    std::string clean;
    std::istringstream components{std::string(path)};
    for (std::string component; std::getline(components, component, '/');) {
        if (component == "..") {
            return std::string("it goes back a folder by \"..\"");
        }
        if (!component.empty() && component != ".") {
            // Rebuilds the path without empty names and single dots: "/a//./b" becomes "/a/b",
            // with the names a and b. The comparisons below depend on this form. The name is
            // appended before it is moved from.
            clean.append("/").append(component);
            names.push_back(std::move(component));
        }
    }
    // `clean` starts with a slash even for a relative path, so the slash has to be looked for in
    // the original text.
    if (!path.starts_with('/') || std::ranges::none_of(folders, [&clean](const char* folder) {
            return util::IsWithin(folder, clean);
        })) {
        return std::string("it lies in no folder that root keeps for that");
    }
    for (const std::string& tree : trees) {
        if (util::IsWithin(tree, clean)) {
            return "it lies in " + tree + ", which the package's account may change";
        }
    }
    // Each name is looked up in a folder that was opened by its own name, and checked, before it.
    util::UniqueFd folder = util::OpenDirectoryAt(AT_FDCWD, "/");
    std::string at;
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::string shown = at + "/" + names[index];
        const std::string opened = "the folder " + (at.empty() ? "/" : at);
        if (!folder) {
            return Cannot(opened, "opened");
        }
        // Tested for each folder on the way, "/" included, before a name in it is trusted. If
        // another account could write to the folder, an answer about its entries could be out of
        // date at once.
        if (!util::IsRootsAlone(folder.Get())) {
            return opened + " is not root's alone";
        }
        struct stat status {};
        if (index + 1 == names.size() && use == RootsUse::kReadsMatches) {
            const auto listed = util::ListDirectory(folder.Get());
            if (!listed) {
                return Cannot(opened, "listed");
            }
            for (const std::string& name : *listed) {
                // FNM_PERIOD makes a leading dot match only a dot in the pattern, so "*.conf"
                // takes "a.conf" but not ".a.conf".
                if (fnmatch(names[index].c_str(), name.c_str(), FNM_PERIOD) != 0) {
                    continue;
                }
                const std::string match = std::string(at).append("/").append(name);
                if (auto refused = LookUp(folder.Get(), name, match, status)) {
                    return refused;
                }
                if (auto refused = FindEntryNotRootsAlone(status, RootsUse::kReads, match)) {
                    return refused;
                }
            }
            // All matches have passed, each judged as a file to be read. A pattern without a match
            // passes too, as only root can add one in this folder.
            return std::nullopt;
        }
        if (auto refused = LookUp(folder.Get(), names[index], shown, status)) {
            return refused;
        }
        // Nobody but root can make what is missing in a folder of root's alone.
        if (status.st_mode == 0) {
            return std::nullopt;
        }
        // Only the last name is judged by its use; the names before it have to be folders.
        if (index + 1 == names.size()) {
            return FindEntryNotRootsAlone(status, use, shown, servicesUser);
        }
        if (!S_ISDIR(status.st_mode)) {
            return shown + " is no folder";
        }
        // Opened relative to the folder just checked. Should this fail, the next turn reports it,
        // and `at` already names the folder for the message.
        folder = util::OpenDirectoryAt(folder.Get(), names[index]);
        at = shown;
    }
    // The last turn of the loop returns in every case, so only a path without any names gets here.
    return std::string("it names no file");
}

bool ReloadLogger()
{
    if (!QUORSystemdReloadNoBlock("syslog-ng")) {
        PKG_LOG_CORE(LOG_ERR, "Faild to reload syslog");
        return false;
    }
    return true;
}

bool ReplaceLink(const std::string& target, const std::string& link)
{
    // symlink() fails on an existing name, so the old one has to go first, and its absence is no
    // error. Between the two calls nothing stands under the name.
    if (unlink(link.c_str()) != 0 && errno != ENOENT) {
        PKG_LOG(LOG_ERR, "Failed to unlink %s (%m)", link.c_str());
        // On Linux, unlink() reports a folder as EISDIR. It is left in place and gets an error of
        // its own.
        return CORE_FAIL(errno == EISDIR ? CoreError::kIsADirectory : CoreError::kRemoveFailed);
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        PKG_LOG(LOG_ERR, "Failed to create link %s -> %s (%m)", target.c_str(), link.c_str());
        return CORE_FAIL(CoreError::kLinkFailed);
    }
    return true;
}

bool LinkMatches(const std::string& root, const Json::Value& patterns, const std::string& linkDir,
                 Json::Value& links, const std::string& namePrefix, const LinkGuard& mayTake)
{
    std::vector<std::string> relPaths;
    if (!ExpandPatterns(root, patterns, relPaths)) {
        return false;
    }
    const std::string prefix = root + '/';
    // With the folder "/l" and the name prefix "app_", the payload file "conf/a.conf" is linked as
    // "/l/app_a.conf". Only the base name is used, so files of the same name in two payload
    // folders share one link.
    const std::string linkPrefix = linkDir + '/' + namePrefix;
    for (const std::string& relPath : relPaths) {
        if (!IsLegalRelPath(root, relPath)) {
            continue;
        }
        const std::string link = linkPrefix + util::BaseName(relPath);
        // A refusal by the guard leaves out this one link without failing the rest; an empty guard
        // lets all through.
        if (mayTake && !mayTake(link, prefix + relPath)) {
            continue;
        }
        if (!ReplaceLink(prefix + relPath, link)) {
            PKG_LOG_CORE(LOG_ERR, "Failed to create link to %s", relPath.c_str());
            return false;
        }
        // Noted one by one as they are made, so after a failure `links` names just those that
        // exist.
        util::MakeArray(links).append(link);
    }
    return true;
}

bool PublishMatches(const ActionInfo& info, const Json::Value& patterns, SharedNames::Kind kind,
                    Json::Value& copies, WorkerResp& resp)
{
    const std::string& root = info.GetRootDir();
    std::vector<std::string> relPaths;
    if (!ExpandPatterns(root, patterns, relPaths)) {
        return false;
    }
    // A pattern that matches nothing stands for itself, and there is nothing to publish.
    std::erase_if(relPaths, [&root](const std::string& relPath) {
        return !IsLegalRelPath(root, relPath) || !util::IsPresent((root + '/').append(relPath));
    });
    // A file that the account may change refuses the work before any name is claimed or anything is made.
    std::vector<std::string> items;
    items.reserve(relPaths.size());
    for (const std::string& relPath : relPaths) {
        // Opened only to be checked; the descriptor closes at once.
        if (!OpenTrustedFile(info, (root + '/').append(relPath))) {
            resp.SetI18NErrMsg(kUntrustedFile, "%s", relPath.c_str());
            return false;
        }
        // From here on, position i means the same file in `relPaths`, `items` and `names`, and the
        // copy loop relies on that.
        items.push_back(util::BaseName(relPath));
    }
    // All names at once, so that many files cost one save of the record.
    const auto names = SharedNames::ClaimEach(kind, info.GetPkgName(), items);
    if (!names) {
        return false;
    }
    // Recorded once the gate holds them, so that a rollback finds what got only part of the way.
    for (const SharedNames::Name& name : *names) {
        util::MakeArray(copies).append(name.Path());
    }
    for (std::size_t i = 0; i < relPaths.size(); ++i) {
        // Opened and checked again, because the file may have changed since the first pass. This
        // descriptor is the one that is copied from.
        const util::UniqueFd file = OpenTrustedFile(info, (root + '/').append(relPaths[i]));
        if (!file) {
            resp.SetI18NErrMsg(kUntrustedFile, "%s", relPaths[i].c_str());
            return false;
        }
        if (!InstallTrustedFile(file, (*names)[i].Path(), 0644)) {
            return false;
        }
    }
    return true;
}

// Undoes the naming of a published file: package, one separator, item. With the package "app",
// "app.x" gives "x", while "app." has only four of the five characters needed and gives nothing.
std::optional<std::string> PublishedItem(const std::string& name, const std::string& package)
{
    if (!name.starts_with(package) || name.size() < package.size() + 2) {
        return std::nullopt;
    }
    return name.substr(package.size() + 1);
}

// A file that is already gone counts as success, which suits steps that may be repeated.
bool UnlinkIfPresent(const std::string& path)
{
    return unlink(path.c_str()) == 0 || errno == ENOENT || CORE_FAIL(CoreError::kRemoveFailed);
}

// True only when this call removed the file. False covers both a file that was not there and a
// failure, and only the failure is logged and sets an error.
bool RemoveInstalledFile(const std::string& path)
{
    if (unlink(path.c_str()) == 0) {
        return true;
    }
    if (errno != ENOENT) {
        PKG_LOG(LOG_ERR, "Failed to unlink %s (%m)", path.c_str());
        QLIBC_SET_ERROR(CoreError::kRemoveFailed);
    }
    return false;
}

bool RemoveRecordedFiles(Json::Value& own, const std::string& key, const std::string& prefix,
                         const std::function<bool(const std::string&)>& accept)
{
    if (!util::HasMember(own, key)) {
        return true;
    }
    if (!own[key].isArray()) {
        return CORE_FAIL(CoreError::kBadField);
    }
    for (const std::string& entry : StringsOf(own[key])) {
        // An entry that `accept` refuses stays on disk, yet leaves the record with the others. The
        // result of each removal is not looked at, so one file does not hold up the rest.
        if (!accept || accept(entry)) {
            RemoveInstalledFile(prefix + entry);
        }
    }
    own.removeMember(key);
    return true;
}

// `path` is filled in whatever the result, so it may be used only after a true one.
bool JoinPayloadPath(const ActionInfo& info, const std::string& relPath, std::string& path)
{
    path = info.GetRootDir() + '/' + relPath;
    return IsLegalRelPath(info.GetRootDir(), "./" + relPath);
}

// Takes files that the package's account may change, which PublishTrustedFile refuses. The read is
// confined to the payload and limited in size, and the copy becomes root's with mode 0644.
bool InstallResolvedFile(const ActionInfo& info, const std::string& source, const std::string& destination)
{
    // The package's account may fill its file as it likes, and the copy lies on the system's volume.
    const auto content = util::ReadFileWithin(info.GetRootDir(), source, kPackageFileLimit);
    if (!content || !util::SaveFile(destination, *content, 0644, util::FileOwner{0, 0})) {
        // Whether there is content tells which half failed: without it the read, with it the
        // write.
        QLIBC_SET_ERROR(content ? CoreError::kWriteFailed : CoreError::kOpenFailed);
        PKG_LOG_CORE(LOG_ERR, "Failed to install %s", destination.c_str());
        return false;
    }
    return true;
}

bool InstallEntryFiles(const ActionInfo& info, const Json::Value& entries, SharedNames::Kind kind,
                       Json::Value& names, std::string_view suffix)
{
    std::vector<std::string> sources;
    std::vector<std::string> items;
    for (const Json::Value& entry : entries) {
        const auto source = ResolveEntryFile(info, entry);
        // Entries without a usable path or with another suffix are passed over and do not fail the
        // rest. Both lists grow together, so position i stays one file.
        if (source && source->ends_with(suffix)) {
            sources.push_back(*source);
            items.push_back(util::BaseName(*source));
        }
    }
    // All names at once, so that many files cost one save of the record.
    const auto claimed = SharedNames::ClaimEach(kind, info.GetPkgName(), items);
    if (!claimed) {
        return false;
    }
    // Recorded once the gate holds them, so that a rollback finds what got only part of the way.
    for (const SharedNames::Name& name : *claimed) {
        // Notes the base name alone, where PublishMatches notes the full path. RemoveEntryFiles
        // must be given the `prefix` that fits the kind of record.
        names.append(util::BaseName(name.Path()));
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!PublishTrustedFile(info, sources[i], (*claimed)[i].Path())) {
            return false;
        }
    }
    return true;
}

// Tries every entry, even after a failure, and keeps only those that could not be released: if b
// fails in [a, b, c], the list becomes [b] and the result is false, so the next attempt deals with
// b alone. When nothing is left, the member goes.
bool ReleaseEach(Json::Value& own, const std::string& key,
                 const std::function<bool(const std::string& entry)>& release)
{
    Json::Value kept(Json::arrayValue);
    for (const std::string& entry : StringsOf(util::Member(own, key))) {
        if (!release(entry)) {
            kept.append(entry);
        }
    }
    if (!kept.empty()) {
        own[key] = kept;
        return false;
    }
    own.removeMember(key);
    return true;
}

bool RemoveEntryFiles(const ActionInfo& info, Json::Value& own, const std::string& key,
                      SharedNames::Kind kind, const std::string& prefix)
{
    if (!util::HasMember(own, key)) {
        return true;
    }
    if (!own[key].isArray()) {
        return CORE_FAIL(CoreError::kBadField);
    }
    // Leads from a recorded entry back to the item that was claimed: with the prefix "/d/" and the
    // package "app", "/d/app.x" gives "x".
    const auto itemOf = [&](const std::string& entry) {
        return entry.starts_with(prefix) ? PublishedItem(entry.substr(prefix.size()), info.GetPkgName())
                                         : std::nullopt;
    };
    // All in one release, so that many files cost one save of the record.
    std::vector<std::string> items;
    for (const std::string& entry : StringsOf(own[key])) {
        if (const auto item = itemOf(entry)) {
            items.push_back(*item);
        }
    }
    // The items that come back are those still held; their entries stay in the record for another
    // attempt.
    const std::vector<std::string> kept = SharedNames::ReleaseEach(kind, info.GetPkgName(), items);
    return ReleaseEach(own, key, [&](const std::string& entry) {
        const auto item = itemOf(entry);
        // An entry that does not have the form of this package's names is dropped from the record,
        // and no file is touched for it.
        return !item || std::ranges::find(kept, *item) == kept.end();
    });
}

// An empty user stands for root, with 0 for both ids. They are set to 0 before the lookup, so the
// caller must test the result or would take a failed lookup for root.
bool LookUpOwner(const std::string& user, uid_t& uid, gid_t& gid)
{
    uid = 0;
    gid = 0;
    if (!user.empty() && QUORUserGetUGID(user, &uid, &gid) != 0) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Failed to get uid/gid");
        PKG_LOG(LOG_ERR, "Failed to get uid/gid for %s", user.c_str());
        return false;
    }
    return true;
}

bool StoreAuthSettings(const ActionInfo& info, const Json::Value& request, WorkerResp& resp)
{
    if (!util::HasMember(request, kAuthSettings)) {
        return true;
    }
    // One setting per type serves the whole web API: a type that another package holds stays its own, and the
    // request is refused whole, so that no setting of it is stored.
    const std::string& package = info.GetPkgName();
    Json::Value settings(Json::arrayValue);
    std::vector<std::string> claimed;
    for (const Json::Value& setting : request[kAuthSettings]) {
        // The web API stores nothing else.
        if (!setting.isObject() || !util::Member(setting, "type").isString()) {
            continue;
        }
        const std::string type = setting["type"].asString();
        // Asked before the claim, since afterwards a type held all along could not be told from a
        // fresh one. Only fresh ones are given back on a refusal: a package that holds A and asks
        // for A, B and C loses B again if C is refused, but keeps A.
        const bool held = SharedNames::Holds(SharedNames::kAuthSetting, package, type);
        if (!SharedNames::Claim(SharedNames::kAuthSetting, package, type)) {
            for (const std::string& fresh : claimed) {
                SharedNames::Release(SharedNames::kAuthSetting, package, fresh);
            }
            resp.SetI18NErrMsg("pkgmgr:setting_is_refused", "%s", type.c_str());
            return false;
        }
        if (!held) {
            claimed.push_back(type);
        }
        settings.append(setting);
    }
    // Reached only when every type in `settings` has been claimed, so the settings are stored in
    // one call or not at all.
    QUOR::APIAuthConfig().Set(settings);
    return true;
}

void DeleteAuthSettings(const ActionInfo& info, const Json::Value& request)
{
    if (!util::HasMember(request, kAuthSettings)) {
        return;
    }
    QUOR::APIAuthConfig config;
    for (const Json::Value& setting : request[kAuthSettings]) {
        // Only a type whose release reports kDone is deleted from the configuration, so a setting
        // that another package holds stays.
        if (const std::string type = util::TextMember(setting, "type");
            SharedNames::Release(SharedNames::kAuthSetting, info.GetPkgName(), type) ==
            SharedNames::Released::kDone) {
            config.Delete(type);
        }
    }
    unlink("/var/cache/login_string.tmp");
}

// The lock passes to the caller through `lock` and must be kept until the changed record is saved;
// otherwise another process could read the old state in between and overwrite the change.
std::optional<Json::Value> LockRecord(const char* folder, const char* file, const char* lockFile,
                                      util::UniqueFd& lock)
{
    if (!TryMakeSystemFolder(folder) || !(lock = util::LockFile(lockFile))) {
        PKG_LOG(LOG_ERR, "Failed to lock %s (%m)", lockFile);
        QLIBC_SET_ERROR(CoreError::kOpenFailed);
        return std::nullopt;
    }
    // A missing file is an empty record, as at the first use. One that cannot be read or is no
    // object is an error instead, so that a later save does not replace it with an almost empty
    // one.
    if (!QLIBCFileExist(file)) {
        return Json::Value(Json::objectValue);
    }
    std::optional<Json::Value> record = util::LoadJsonFile(file);
    if (!record || !record->isObject()) {
        PKG_LOG(LOG_ERR, "Failed to read %s", file);
        QLIBC_SET_ERROR(CoreError::kOpenFailed);
        return std::nullopt;
    }
    return record;
}

NameHolders::NameHolders(std::string kind, Keeper keeper) : kind_(std::move(kind)), keeper_(std::move(keeper))
{
    // `loaded_` is set only when both the lock and the record were obtained. Claim, TakeUp and
    // Leave test the object before they touch the record.
    if (std::optional<Json::Value> record = LockRecord(kHoldersFolder, kHoldersFile, kHoldersLock, lock_)) {
        record_ = std::move(*record);
        loaded_ = true;
    }
}

// The record maps each kind to names and each name to its package, as {"kind": {"name":
// "package"}}. An empty result means that nobody holds the name.
std::string NameHolders::HolderOf(const std::string& name) const
{
    return util::TextMember(util::Member(record_, kind_), name);
}

NameHolders::Holding NameHolders::Of(const std::string& name, const std::string& package) const
{
    const std::string holder = HolderOf(name);
    if (holder.empty()) {
        return Holding::kNone;
    }
    return holder == package ? Holding::kOwn : Holding::kOther;
}

// Callers deal with kNone beforehand, because everything except kOther passes here.
bool NameHolders::IsOwn(Holding holding, const std::string& name, const std::string& package) const
{
    if (holding == Holding::kOther) {
        PKG_LOG(LOG_ERR, "Refused %s [%s] for %s, another package holds it", kind_.c_str(), name.c_str(),
                package.c_str());
        return CORE_FAIL(CoreError::kKeyExists);
    }
    return true;
}

bool NameHolders::Claim(const std::string& name, const std::string& package)
{
    if (!*this) {
        return false;
    }
    const Holding holding = Of(name, package);
    // A name on record is decided without asking the keeper. It would find the package's own name
    // standing and so refuse it.
    if (holding != Holding::kNone) {
        return IsOwn(holding, name, package);
    }
    if (keeper_) {
        const std::optional<bool> stands = keeper_(name);
        // No answer from the keeper counts as if the name stood already, so the claim is refused
        // when in doubt. The message and the error still tell the two cases apart.
        if (stands.value_or(true)) {
            PKG_LOG(LOG_ERR,
                    "Refused %s [%s] for %s, %s; it is the system's or another's, so give the package's own "
                    "another name",
                    kind_.c_str(), name.c_str(), package.c_str(),
                    stands ? "it exists and is not recorded as the package's" : "its keeper gave no answer");
            return CORE_FAIL(stands ? CoreError::kKeyExists : CoreError::kOpenFailed);
        }
    }
    return Record(name, package);
}

// Like Claim, but without the keeper's question, so it can record a name that already stands as
// the package's. One that another package holds is still refused.
bool NameHolders::TakeUp(const std::string& name, const std::string& package)
{
    if (!*this) {
        return false;
    }
    const Holding holding = Of(name, package);
    return holding == Holding::kNone ? Record(name, package) : IsOwn(holding, name, package);
}

bool NameHolders::Record(const std::string& name, const std::string& package)
{
    util::MakeObject(util::MakeObject(record_)[kind_])[name] = package;
    return Save();
}

bool NameHolders::Leave(const std::string& name, const std::string& package)
{
    if (!*this) {
        return false;
    }
    const Holding holding = Of(name, package);
    // A name that nobody holds counts as left, so a repeated call succeeds; one that another
    // package holds gives false and stays recorded.
    if (holding != Holding::kOwn) {
        return holding == Holding::kNone;
    }
    record_[kind_].removeMember(name);
    // Unsaved, the record still names the package, so what the name stands for stays too.
    return Save();
}

// Writes the whole record, with the names of all kinds, and not just the entry that changed. This
// relies on the lock taken in the constructor.
bool NameHolders::Save()
{
    if (!util::SaveJsonFile(kHoldersFile, record_, kHoldersMode)) {
        PKG_LOG(LOG_ERR, "Failed to save %s (%m)", kHoldersFile);
        return CORE_FAIL(CoreError::kWriteFailed);
    }
    return true;
}

} // namespace QUORPackageTool::Resource
