#include "lifecycle/package_tree.h"

#include "core/roots_entries.h"
#include "lifecycle/extracted_archive.h"
#include "lifecycle/lifecycle_support.h"
#include "metadata/pkgdependence.h"
#include "privilege/privilege_support.h"
#include "quorpkg/files.h"
#include "quorpkg/install.h"
#include "quorpkg/locks.h"
#include "quorpkg/modules.h"
#include "quorpkg/privilege.h"
#include "quorpkg/tool.h"
#include "quorpkg/tracer.h"
#include "tool/package_origin.h"
#include "tool/package_paths.h"
#include "tool/pkgtool.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/scope_exit.h"
#include "util/text.h"

#include <quor/base64.h>
#include <quor/file.h>
#include <quor/fileop.h>
#include <quor/key_value.h>
#include <quor/pkg_utils.h>
#include <quor/volume.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace QUORPackageCore {

using namespace QUORPackageTool;
using QUORPackageOperation::OperationContext;

namespace {

constexpr char kUiLinkDir[] = "/usr/quor/quorman/webman/3rdparty/";

// The package's account and group; root's services read there as root.
constexpr mode_t kGroupFolderMode = 0750;
constexpr mode_t kHomeFolderMode = 0700;

// Where a new tree is put together before it is swapped into the registry: a folder of the registry's file
// system that holds no INFO of its own, so that no listing takes it for a package.
constexpr std::string_view kStagedTreesName = EntryName(kStagedTreesDir);
// Another install removes the folder once it is empty, and this one then makes it again.
constexpr int kStagingAttempts = 3;

// Of the packages whose killed installs one operation undoes; the next does the rest.
constexpr std::size_t kUnfinishedInstallsAtOnce = 16;

std::string StagedTreesDir()
{
    return kStagedTreesDir;
}

std::string StagedTree(const std::string& package)
{
    return StagedTreesDir() + "/" + package;
}

// A package of the folder's name would have its tree there. `cause` says why it could not be made.
bool MakeStagedTree(const std::string& package, std::string& cause)
{
    const std::string trees = StagedTreesDir();
    const std::string tree = StagedTree(package);
    std::string unmade = tree;
    for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
        if (!util::MakeOwnFolder(trees, 0755)) {
            unmade = trees;
            break;
        }
        if (util::IsPresent(trees + "/INFO")) {
            cause = util::Format("path=[%s] err=[%s]", trees.c_str(), std::strerror(EEXIST));
            PKG_LOG(LOG_ERR, "Failed to stage the tree of %s, a package's tree is at path=[%s]",
                    package.c_str(), trees.c_str());
            return false;
        }
        if (mkdir(tree.c_str(), 0755) == 0) {
            if (chmod(tree.c_str(), 0755) == 0) {
                return true;
            }
            break;
        }
        // The folder of staged trees went with the install that had finished with it last.
        if (errno != ENOENT) {
            break;
        }
    }
    cause = util::Format("path=[%s] err=[%s]", unmade.c_str(), std::strerror(errno));
    PKG_LOG(LOG_ERR, "Failed to stage the tree of %s, %s", package.c_str(), cause.c_str());
    return false;
}

struct Icon {
    const char* file;
    const char* size;
    PKG_INFO_TYPE key;
};

constexpr Icon kIcons[] = {
    {kSmallIconName, "64x64", PKG_INFO_PACKAGE_ICON},
    {kLargeIconName, "256x256", PKG_INFO_PACKAGE_ICON_256},
};

bool EncodeFileToBase64(const std::string& path, std::string& encoded)
{
    const auto bytes = util::ReadRegularFile(path, kPackageFileLimit);
    if (!bytes) {
        PKG_LOG(LOG_ERR, "Failed to read file %s", path.c_str());
        return false;
    }
    encoded = QLIBCBase64SzEncodeFull(*bytes);
    return true;
}

// On failure `cause` names the icon, or INFO where the icon could not be written into it, and the errno.
bool WriteIconsToInfo(const std::string& package, const PackagePaths& archive, std::string& cause)
{
    for (const Icon& icon : kIcons) {
        const std::string path = archive.File(icon.file);
        if (!IsFileExists(path)) {
            continue;
        }
        std::string encoded;
        if (!EncodeFileToBase64(path, encoded)) {
            const int error = errno;
            PKG_LOG(LOG_ERR, "Failed to encode package %s icon, %s for %s", icon.size, icon.file,
                    package.c_str());
            cause =
                util::Format("%s: err=[%s] The icon could not be read: it must be a plain file of at most "
                             "%zu bytes.",
                             icon.file, std::strerror(error), kPackageFileLimit);
            return false;
        }
        if (QLIBCFileSetKeyValue(archive.Info(), getInfoFieldsMap().at(icon.key), encoded) < 0) {
            const int error = errno;
            PKG_LOG(LOG_ERR, "Failed to save %s icon data for %s", icon.size, package.c_str());
            cause = util::Format("path=[%s] err=[%s] %s could not be written into INFO: check that volume, "
                                 "then install again.",
                                 archive.Info().c_str(), std::strerror(error), icon.file);
            return false;
        }
    }
    return true;
}

// The library does these itself, and the package's log names the commands that once did them.
FileOperation MakeFolder(const std::string& path)
{
    return {"/bin/mkdir -p " + path, path,
            [path] { return QUORFSMkdirP(path, kKeepOwner, kKeepGroup, 0755) == 0; }};
}

FileOperation Remove(const std::string& path)
{
    return {"/bin/rm -rf " + path, path, [path] { return util::RemoveTree(path); }};
}

FileOperation Move(const std::string& from, const std::string& to)
{
    return {"/bin/mv -f " + from + " " + to, from, [from, to] { return util::MoveTree(from, to); }};
}

FileOperation Touch(const std::string& path)
{
    return {"/bin/touch " + path, path, [path] {
                util::UniqueFd file(
                    open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
                return file && file.Close();
            }};
}

// The parents that it makes are for everyone to pass through, the folder itself is left as it was, unless a
// mode is given.
bool EnsureFolder(const std::string& path, std::optional<mode_t> mode = std::nullopt)
{
    if (QUORFSMkdirP(path, kKeepOwner, kKeepGroup, 0755) < 0) {
        PKG_LOG(LOG_ERR, "Failed to mkdir [%s], %m", path.c_str());
        return false;
    }
    if (mode && chmod(path.c_str(), *mode) != 0) {
        PKG_LOG(LOG_ERR, "Failed to set mode %04o of [%s], %m", *mode, path.c_str());
        return false;
    }
    return true;
}

// Flushes the files of a folder whose names contain `part`, and tells how many there were.
std::optional<std::size_t> FlushFilesIn(const std::string& folder, std::string_view part)
{
    std::vector<std::string> files;
    if (!IsFileExists(folder) || !GetRegularFilePathsInDirectory(folder, files)) {
        return std::nullopt;
    }
    std::erase_if(files,
                  [part](const std::string& file) { return !util::Contains(util::BaseName(file), part); });
    FsyncFiles(files);
    return files.size();
}

// What a repair or an uninstall needs after a power failure.
void FlushRegistry(const PackagePaths& tree)
{
    FsyncFiles({tree.Info()});
    // Also the records that the install wrote into the extraction, which were not flushed there.
    if (FlushFilesIn(tree.Conf(), "")) {
        FsyncDirectories({tree.Conf()});
    }
    if (FlushFilesIn(tree.Scripts(), "")) {
        FsyncDirectories({tree.Scripts()});
    }
    if (FlushFilesIn(tree.Wizards(), "uninstall").value_or(0) > 0) {
        FsyncDirectories({tree.Wizards()});
    }
    // A move from the volume of the extraction copies them, folders and all.
    if (util::IsRealDirectory(tree.Pins())) {
        util::MakeDurable(tree.Pins());
    }
    FsyncDirectories({tree.Dir()});
}

// Puts the staged tree in the registry's place in one step, and the tree that was there, if any, in the
// staged one's; neither name is ever without a whole tree. On failure `cause` names the path and the errno.
bool SwapIntoRegistry(const std::string& package, std::string& cause)
{
    const auto fail = [&](const std::string& path, int error, const char* what) {
        cause = util::Format("path=[%s] err=[%s] %s: check that path and its volume, then install again.",
                             path.c_str(), std::strerror(error), what);
        return false;
    };
    const util::UniqueFd registry = util::OpenDirectoryAt(AT_FDCWD, kPackagesDir);
    if (!registry) {
        PKG_LOG(LOG_ERR, "Failed to open %s (%m)", kPackagesDir);
        return fail(kPackagesDir, errno, "The registry cannot be opened");
    }
    const std::string staged = std::string(kStagedTreesName) + "/" + package;
    if (renameat2(registry.Get(), staged.c_str(), registry.Get(), package.c_str(), RENAME_EXCHANGE) != 0 &&
        (errno != ENOENT ||
         renameat2(registry.Get(), staged.c_str(), registry.Get(), package.c_str(), RENAME_NOREPLACE) != 0)) {
        PKG_LOG(LOG_ERR, "Failed to put the new tree of %s in the registry (%m)", package.c_str());
        return fail(std::string(kPackagesDir) + "/" + package, errno,
                    "The new tree of the package could not take this place, which is left as it was");
    }
    // Both are flushed whatever the first gives; the first that fails is named.
    bool flushed = true;
    for (const std::string& folder : {std::string(kPackagesDir), StagedTreesDir()}) {
        if (!FsyncDirectories({folder}) && std::exchange(flushed, false)) {
            fail(folder, errno, "The registry's change could not be written to the disk");
        }
    }
    return flushed;
}

class TreeBuilder {
public:
    TreeBuilder(PKG_INSTALLATION_TYPE type, const PackageInfo& info, const std::string& extractDir,
                const std::string& volume)
        : type_(type), info_(info), archive_(PackagePaths::At(extractDir)),
          tree_(PackagePaths::Installed(info.package)), staged_(PackagePaths::At(StagedTree(info.package))),
          target_(volume + "/@appstore/" + info.package), etc_(kPackageSettingsDir + ("/" + info.package)),
          var_(volume + "/@appdata/" + info.package), tmp_(volume + "/@apptemp/" + info.package),
          home_(volume + "/@apphome/" + info.package)
    {
    }

    bool Build(OperationContext& context) const;

private:
    /// Does the operations in order up to the first that fails, which is logged with its cause; gives how
    /// many were done.
    std::size_t Done(std::span<const FileOperation> operations, std::string& cause) const;
    bool Run(const FileOperation& operation) const;
    bool RunAll(std::span<const FileOperation> operations, OperationContext& context) const;
    bool MovePayloadAndRegister(OperationContext& context) const;
    bool MakeFolders() const;
    bool GiveFoldersToOwner() const;
    bool FlushFolders() const;
    bool LinkFolders() const;
    std::string WriteFailure() const;
    bool Fail(const char* text, OperationContext& context, const std::string& cause = {}) const;

    PKG_INSTALLATION_TYPE type_;
    const PackageInfo& info_;
    PackagePaths archive_;
    PackagePaths tree_;
    PackagePaths staged_;
    std::string target_;
    std::string etc_;
    std::string var_;
    std::string tmp_;
    std::string home_;
};

bool TreeBuilder::Build(OperationContext& context) const
{
    gTracer->Probe("pkg.install.write_icon");
    if (std::string cause; !WriteIconsToInfo(info_.package, archive_, cause)) {
        context.SetError(kErrBadPackage, "failed to write icon to info");
        context.SetErrorData("cause", cause);
        return false;
    }

    gTracer->Probe("pkg.install.prepare_fhs");
    if (!MovePayloadAndRegister(context)) {
        return false;
    }
    bool complete = MakeFolders();
    complete &= GiveFoldersToOwner();
    complete = complete && FlushFolders() && LinkFolders();

    gTracer->Probe("pkg.install.fsync_files");
    FlushRegistry(tree_);
    return complete || Fail("failed to install package", context);
}

// Why the package's folders could not be written, as far as their file systems tell: the commands that
// write them say no more than their status.
std::string TreeBuilder::WriteFailure() const
{
    for (const std::string& folder : {staged_.Dir(), target_, var_, tmp_, home_, etc_}) {
        const std::string standing = ExistingPartOf(folder);
        if (const int error = !IsOnWritableFileSystem(standing) ? EROFS
                              : FreeBytesAt(standing) == 0      ? ENOSPC
                                                                : 0;
            error != 0) {
            return util::Format("path=[%s] err=[%s]", standing.c_str(), std::strerror(error));
        }
    }
    return {};
}

// A full or read-only file system is named where it stands, else what the failed operation met.
bool TreeBuilder::Fail(const char* text, OperationContext& context, const std::string& cause) const
{
    context.SetError(kErrInstallFailed, "%s", text);
    if (const std::string standing = WriteFailure(); !standing.empty() || !cause.empty()) {
        context.SetErrorData("cause", standing.empty() ? cause : standing);
    }
    return false;
}

std::size_t TreeBuilder::Done(std::span<const FileOperation> operations, std::string& cause) const
{
    const std::size_t done = DoAndWriteCommandLog(info_, type_, operations, &cause);
    if (done < operations.size()) {
        PKG_LOG(LOG_ERR, "Failed to run %s, status=[1] %s", operations[done].command.c_str(), cause.c_str());
    }
    return done;
}

bool TreeBuilder::Run(const FileOperation& operation) const
{
    std::string cause;
    return Done({&operation, 1}, cause) == 1;
}

bool TreeBuilder::RunAll(std::span<const FileOperation> operations, OperationContext& context) const
{
    std::string cause;
    if (const std::size_t done = Done(operations, cause); done < operations.size()) {
        const std::string text =
            util::Format("failed to run command, cmd=[%s]", operations[done].command.c_str());
        return Fail(text.c_str(), context, cause);
    }
    return true;
}

// The new tree is put together beside the registry and swapped into it whole, so that a kill or a power cut
// leaves the old tree or the new one listed, never a part of either. A staged tree that a killed run left is
// removed first, and the old tree, once swapped out, last.
bool TreeBuilder::MovePayloadAndRegister(OperationContext& context) const
{
    std::string cause;
    if (!RemoveStagedTree(info_.package)) {
        cause = util::Format("path=[%s] err=[%s] The tree that an earlier install staged could not be "
                             "removed: remove it, or see the system log, then install again.",
                             StagedTree(info_.package).c_str(), std::strerror(errno));
    }
    if (!cause.empty() || !MakeStagedTree(info_.package, cause)) {
        context.SetError(kErrInstallFailed, "failed to prepare the registry");
        if (!cause.empty()) {
            context.SetErrorData("cause", cause);
        }
        return false;
    }
    std::vector<FileOperation> operations = {
        MakeFolder(target_),
        Remove(target_),
        Move(archive_.Payload(), target_),
        Touch(staged_.InstallingMarker()),
        Move(archive_.Info(), staged_.Info()),
        Move(archive_.Scripts(), staged_.Scripts()),
    };
    for (const std::string& folder : {archive_.Wizards(), archive_.Conf(), archive_.Pins()}) {
        if (QLIBCFileCheckDir(folder)) {
            operations.push_back(Move(folder, staged_.File(util::BaseName(folder))));
        }
    }
    // The staged tree names the payload and the temporary folder before either is made, so that what undoes a
    // killed install finds a payload that no registry lists, and the removal of a package killed before its
    // folders were linked finds both.
    const bool linked = symlink(target_.c_str(), staged_.Target().c_str()) == 0 &&
                        symlink(tmp_.c_str(), staged_.Tmp().c_str()) == 0;
    if (!linked || !FsyncDirectories({staged_.Dir()})) {
        const int error = errno;
        PKG_LOG(LOG_ERR, "Failed to record the folders of %s in path=[%s] (%m)", info_.package.c_str(),
                staged_.Dir().c_str());
        context.SetError(kErrInstallFailed, "failed to prepare the registry");
        context.SetErrorData("cause",
                             util::Format("path=[%s] err=[%s] The staged tree could not record where "
                                          "the package's folders go: check that volume, then install "
                                          "again.",
                                          staged_.Dir().c_str(), std::strerror(error)));
        RemoveStagedTree(info_.package);
        return false;
    }
    const util::ScopeExit clear([this] { RemoveStagedTree(info_.package); });
    if (!RunAll(operations, context)) {
        return false;
    }
    // Neither the extraction nor the moves flush anything, and the swap makes the payload reachable.
    if (!util::MakeDurable(target_)) {
        const int error = errno;
        PKG_LOG(LOG_ERR, "Failed to flush the payload of %s (%m)", info_.package.c_str());
        context.SetError(kErrInstallFailed, "failed to flush the payload");
        context.SetErrorData("cause",
                             util::Format("path=[%s] err=[%s] The payload could not be written to the "
                                          "disk: check the volume that holds it, then install again.",
                                          target_.c_str(), std::strerror(error)));
        return false;
    }
    FlushRegistry(staged_);
    if (std::string cause; !SwapIntoRegistry(info_.package, cause)) {
        context.SetError(kErrInstallFailed, "failed to register package");
        context.SetErrorData("cause", cause);
        return false;
    }
    // What is left of the old tree is nothing that the registry lists any more.
    Run(Remove(staged_.Dir()));
    return true;
}

// Others may read what the package keeps in var, and nothing else: what it writes in etc and tmp with the
// usual umask is for its account and group, and its home for the account alone. The modes are set again at
// each upgrade and repair, since earlier versions made etc and tmp open to all.
bool TreeBuilder::MakeFolders() const
{
    bool made = EnsureFolder(var_);
    if (QLIBCFileCheckDir(tmp_)) {
        made &= Run(Remove(tmp_));
    }
    made &= EnsureFolder(tmp_, kGroupFolderMode);
    made &= EnsureFolder(home_, kHomeFolderMode);
    return EnsureFolder(etc_, kGroupFolderMode) && made;
}

bool TreeBuilder::GiveFoldersToOwner() const
{
    uid_t uid = 0;
    gid_t gid = 0;
    bool given = Privilege::GetFhsUGID(info_.package, uid, gid);
    if (!given) {
        PKG_LOG(LOG_ERR, "Failed to get fhs ugid");
        uid = 0;
        gid = 0;
    }
    for (const std::string& folder : {target_, etc_, var_, tmp_, home_}) {
        // The slash admits only a folder: a package named "feeds" must not get the file of that name.
        if (chown((folder + "/").c_str(), uid, gid) != 0) {
            PKG_LOG(LOG_ERR, "Failed to chown %s (%m)", folder.c_str());
            given = false;
        }
    }
    return given;
}

// The links that follow make the folders reachable. Those on the volume share the payload's file system.
bool TreeBuilder::FlushFolders() const
{
    if (util::MakeDurable(var_) && FsyncDirectories({etc_, util::DirName(etc_)})) {
        return true;
    }
    PKG_LOG(LOG_ERR, "Failed to flush the folders of %s (%m)", info_.package.c_str());
    return false;
}

bool TreeBuilder::LinkFolders() const
{
    const std::pair<std::string, std::string> links[] = {
        {tree_.Target(), target_}, {tree_.Etc(), etc_},   {tree_.Var(), var_},
        {tree_.Tmp(), tmp_},       {tree_.Home(), home_},
    };
    bool linked = true;
    for (const auto& [link, folder] : links) {
        // The staged tree had some of them, and a removal needs them at every instant.
        if (util::ReadLink(link) == folder) {
            continue;
        }
        unlink(link.c_str());
        if (symlink(folder.c_str(), link.c_str()) != 0) {
            PKG_LOG(LOG_ERR, "Failed to symlink %s (%m)", folder.c_str());
            linked = false;
        }
    }
    return linked;
}

// The installed package whose tree a UI link leads into, or nothing when it is no link of ours.
std::optional<std::string> UiLinkOwner(const std::string& link)
{
    const std::string target = util::ReadLink(link).value_or("");
    const std::string prefix = kPackagesDir + std::string("/");
    if (!target.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string owner = target.substr(prefix.size(), target.find('/', prefix.size()) - prefix.size());
    return util::IsPlainName(owner) ? std::optional(owner) : std::nullopt;
}

// A package may take over a link that leads nowhere or into its own tree or into the tree of a package that
// has gone, and the maker's package one of a stranger's: no stranger keeps a name from the maker, nor one
// that is not its own to have, as an earlier version let it. A link that leads to something elsewhere than in
// a package is the system's.
bool MayReplaceUiLink(const std::string& package, const std::string& uiName, const std::string& link)
{
    struct stat status {};
    if (lstat(link.c_str(), &status) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISLNK(status.st_mode)) {
        return false;
    }
    const std::optional<std::string> owner = UiLinkOwner(link);
    if (!owner) {
        return stat(link.c_str(), &status) != 0 && errno == ENOENT;
    }
    return *owner == package || !util::IsPresent(PackagePaths::Installed(*owner).Dir()) ||
           (IsStrangersPackage(*owner) &&
            (!IsStrangersPackage(package) || !IsOwnOrNoPackagesName(*owner, uiName)));
}

void LinkUiFolder(const std::string& package, const std::string& uiName, const std::string& relativeDir)
{
    const std::string target = PackagePaths::Installed(package).Target();
    const std::string folder = target + "/" + relativeDir;
    const std::string link = kUiLinkDir + uiName;
    if (!QUOR::PkgUtils::IsLegalRelPath(target, relativeDir)) {
        PKG_LOG(LOG_ERR, "Failed to symlink an illegal uidir path, pkg=[%s] path=[%s]", package.c_str(),
                folder.c_str());
    } else if (IsStrangersPackage(package) && !IsOwnOrNoPackagesName(package, uiName)) {
        PKG_LOG(LOG_ERR, "Failed to take a uidir symlink that is another package's name, pkg=[%s] link=[%s]",
                package.c_str(), link.c_str());
    } else if (!MayReplaceUiLink(package, uiName, link)) {
        PKG_LOG(LOG_ERR, "Failed to take a uidir symlink that is not the package's, pkg=[%s] link=[%s]",
                package.c_str(), link.c_str());
    } else if (unlink(link.c_str()) != 0 && errno != ENOENT) {
        PKG_LOG(LOG_ERR, "Failed to delete uidir symlink, pkg=[%s] link=[%s] err=[%m]", package.c_str(),
                link.c_str());
    } else if (symlink(folder.c_str(), link.c_str()) != 0) {
        PKG_LOG(LOG_ERR, "Failed to symlink uidir, pkg=[%s] src=[%s] dst=[%s] err=[%m]", package.c_str(),
                link.c_str(), folder.c_str());
    }
}

} // namespace

bool PrepareFhs(PKG_INSTALLATION_TYPE type, const PackageInfo& info, const std::string& extractDir,
                const std::string& volume, OperationContext& context)
{
    return TreeBuilder(type, info, extractDir, volume).Build(context);
}

bool RemoveFhs(PKG_INSTALLATION_TYPE type, const PackageInfo& info, std::string& failure)
{
    bool removed = true;
    for (const char* link : {"target", "tmp"}) {
        const std::string folder = PMSReadLink(PackagePaths::Installed(info.package).File(link));
        if (folder.empty()) {
            PKG_LOG(LOG_ERR, "Failed to resolve package dir path, dir=[%s], pkg=[%s]", link,
                    info.package.c_str());
            continue;
        }
        if (std::string cause; QLIBCFileCheckDir(folder) &&
                               DoAndWriteCommandLog(info, type, std::array{Remove(folder)}, &cause) == 0) {
            PKG_LOG(LOG_ERR, "Failed to rm dir, path=[%s] package=[%s] %s", folder.c_str(),
                    info.package.c_str(), cause.c_str());
            if (removed) {
                failure = util::Format("path=[%s] %s: see what holds it (a mount, a file that is in use), "
                                       "then uninstall again.",
                                       folder.c_str(), cause.c_str());
            }
            removed = false;
        }
    }
    return removed;
}

bool RemoveStagedTree(const std::string& package)
{
    if (!util::RemoveTree(StagedTree(package))) {
        PKG_LOG(LOG_ERR, "Failed to remove the staged tree of %s (%m)", package.c_str());
        return false;
    }
    // Another install's tree may still be staged there.
    rmdir(StagedTreesDir().c_str());
    return true;
}

bool HasUnfinishedInstall(const std::string& package)
{
    return util::IsPlainName(package) && !util::IsPresent(PackagePaths::Installed(package).Dir()) &&
           (util::IsPresent(StagedTree(package)) ||
            util::IsPresent(std::string(kMadeAccountsDir) + "/" + package));
}

bool UndoUnfinishedInstall(const std::string& package)
{
    std::string cause;
    return UndoUnfinishedInstall(package, cause);
}

bool UndoUnfinishedInstall(const std::string& package, std::string& cause)
{
    // A listed package's own operations finish or undo what was done to it.
    if (!util::IsPlainName(package) || util::IsPresent(PackagePaths::Installed(package).Dir())) {
        return true;
    }
    const auto fail = [&](const std::string& path, const char* what) {
        cause = util::Format("path=[%s] err=[%s] %s, which a killed install left: remove it, or see the "
                             "system log, then install again.",
                             path.c_str(), std::strerror(errno), what);
        return false;
    };
    const std::optional<std::string> payload = util::ReadLink(PackagePaths::At(StagedTree(package)).Target());
    const bool isPayload =
        payload && VolumePathParse(*payload) && *payload == TopFolderOf(*payload) + "/@appstore/" + package;
    if (isPayload && !util::RemoveTree(*payload)) {
        PKG_LOG(LOG_ERR, "Failed to remove the payload that no registry lists, pkg=[%s] path=[%s] (%m)",
                package.c_str(), payload->c_str());
        return fail(*payload, "The payload could not be removed");
    }
    if (!RemoveStagedTree(package)) {
        return fail(StagedTree(package), "The staged tree could not be removed");
    }
    if (!Privilege::UndoMadeAccounts(package)) {
        return fail(std::string(kMadeAccountsDir) + "/" + package,
                    "The accounts made for it could not be deleted");
    }
    return true;
}

void UndoUnfinishedInstalls()
{
    // Each package that an install left unlisted has a staged tree or a record of the accounts made for it.
    std::set<std::string> names;
    for (const char* folder : {kStagedTreesDir, kMadeAccountsDir}) {
        for (std::string& name : util::ListDirectory(folder).value_or(std::vector<std::string>())) {
            // What a killed writer of a record left there is a temporary whose name starts with a dot; a
            // package of such a name finds its own leftovers at its next operation.
            if (IsPackageName(name) && !name.starts_with('.') &&
                !util::IsPresent(PackagePaths::Installed(name).Dir()) &&
                names.size() < kUnfinishedInstallsAtOnce) {
                names.insert(std::move(name));
            }
        }
    }
    for (const std::string& name : names) {
        // An install that holds the package is not finished yet, also one of this process that removes the
        // packages which it replaces.
        if (Modules::getPackageLock().IsLockedByName(name)) {
            continue;
        }
        if (const auto lock = Modules::getPackageLockService().TryLockByName(name); lock->IsLocked()) {
            UndoUnfinishedInstall(name);
        }
    }
}

void SetupApp(const PackageInfo& info)
{
    if (!info.qvxuidir.empty()) {
        for (const auto& [uiName, relativeDir] : info.extra->ui_dirs) {
            LinkUiFolder(info.package, uiName, relativeDir);
        }
    }
    if (!info.qvxappname.empty()) {
        SetupPackageAppPrivilege("", info);
    }
}

void RemoveUiLinks(const PackageInfo& info)
{
    if (info.qvxuidir.empty()) {
        return;
    }
    for (const auto& [uiName, relativeDir] : info.extra->ui_dirs) {
        // Another package may have the same name for its own.
        if (const std::string link = kUiLinkDir + uiName; UiLinkOwner(link) == info.package) {
            unlink(link.c_str());
        }
    }
}

} // namespace QUORPackageCore
