#include "privilege/privilege_support.h"

#include "util/path.h"
#include "util/text.h"

#include <quor/account.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageTool::Privilege {

namespace {

struct RegistryMember {
    const char* name;
    bool run; ///< holds what root runs, so that a link there must lead to what the walk sees
};

// What decides what a package may do, and what root runs for it. A link in conf/ is its reader's to judge.
constexpr RegistryMember kRegistryMembers[] = {
    {"INFO", false}, {"conf", false}, {"scripts", true}, {"WIZARD_UIFILES", true}};

// What lets others than the owner write.
constexpr mode_t kOthersMayWrite = S_IWGRP | S_IWOTH;

bool ReserveForRoot(int folder, const char* name)
{
    struct stat status {};
    return fchownat(folder, name, 0, 0, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           (S_ISLNK(status.st_mode) || fchmodat(folder, name, status.st_mode & ~kOthersMayWrite, 0) == 0);
}

// A link such as scripts/postinst to "preinst" leads to what the walk sees anyway. Root would follow any
// other wherever it leads.
bool StaysInItsFolder(int folder, const char* name)
{
    char target[PATH_MAX];
    const ssize_t length = readlinkat(folder, name, target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
        return false;
    }
    const std::string_view path(target, static_cast<std::size_t>(length));
    return !path.starts_with('/') &&
           std::ranges::none_of(util::Split(path, "/"), [](const std::string& part) { return part == ".."; });
}

// Remembers the one account besides root that could have written what it is shown.
class WriterSearch {
public:
    void JudgeLinks(bool judge) { judgeLinks_ = judge; }

    bool Visit(int folder, const char* name)
    {
        struct stat status {};
        if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return Unknown();
        }
        if ((S_ISLNK(status.st_mode) && judgeLinks_ && !StaysInItsFolder(folder, name)) ||
            (!S_ISLNK(status.st_mode) && (status.st_mode & kOthersMayWrite) != 0)) {
            return Unknown();
        }
        if (status.st_uid != 0) {
            if (writer_ && writer_ != status.st_uid) {
                return Unknown();
            }
            writer_ = status.st_uid;
        }
        return true;
    }

    bool Unknown()
    {
        writer_ = kUnknownWriter;
        return false;
    }

    std::optional<uid_t> Writer() const { return writer_; }

private:
    std::optional<uid_t> writer_;
    bool judgeLinks_ = true;
};

} // namespace

bool VisitContent(int folder, const Visitor& visit)
{
    return util::ForEachEntry(folder, [&](const char* name, unsigned char type) {
        // Trusting the entry's type leaves one system call a file.
        const bool mayBeFolder = type == DT_DIR || type == DT_UNKNOWN;
        return !util::IsPlainName(name) ||
               (mayBeFolder ? VisitTree(folder, name, visit) : visit(folder, name));
    });
}

bool VisitTree(int parent, const char* name, const Visitor& visit)
{
    const util::UniqueFd folder = util::OpenDirectoryAt(parent, name);
    const bool walked = folder ? VisitContent(folder.Get(), visit) : errno == ENOTDIR || errno == ELOOP;
    return walked && visit(parent, name);
}

bool ReserveRegistry(int tree)
{
    for (const RegistryMember& member : kRegistryMembers) {
        const bool present = faccessat(tree, member.name, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
        if (present && !VisitTree(tree, member.name, ReserveForRoot)) {
            return false;
        }
    }
    return ReserveForRoot(tree, ".");
}

std::optional<uid_t> RegistryWriter(const std::string& dir)
{
    WriterSearch search;
    const Visitor visit = [&search](int folder, const char* name) { return search.Visit(folder, name); };
    const util::UniqueFd tree = util::OpenDirectoryAt(AT_FDCWD, dir);
    if (!tree) {
        // Where there is no tree, there is nothing to run.
        return errno == ENOENT ? std::nullopt : std::optional(kUnknownWriter);
    }
    for (const auto& [member, run] : kRegistryMembers) {
        search.JudgeLinks(run);
        if (faccessat(tree.Get(), member, F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                search.Unknown();
            }
        } else if (!VisitTree(tree.Get(), member, visit)) {
            search.Unknown();
        }
        if (search.Writer() == kUnknownWriter) {
            return kUnknownWriter;
        }
    }
    search.Visit(tree.Get(), ".");
    return search.Writer();
}

} // namespace QUORPackageTool::Privilege
