/*
 * Resolves where an installed package lives, picks and creates the temporary folders for downloads
 * and unpacking, and offers helpers for scripts, files and commands. Questions about a package
 * start from its name, which PackagePaths turns into links; the target link tells the volume, and
 * IsPackageTreeUsable builds on that. MakeDownloadDir builds a download folder level by level,
 * where PMSCreateDownloadTmpDir tries the requested volume before it falls back. The default
 * volume is kept under one key and tested both on saving and on reading. Failures come back as
 * false, an empty value or -1, so code that also needs errno takes it before it logs.
 */
#include "tool/pkgtool.h"

#include "core/system_files.h"
#include "lifecycle/extracted_archive.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/tool.h"
#include "quorpkg/volumes.h"
#include "tool/package_paths.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"
#include "util/temporary.h"
#include "util/text.h"

#include <quor/file.h>
#include <quor/fileop.h>
#include <quor/key_value.h>
#include <quor/process_runner.h>
#include <quor/volume.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageTool {
namespace {

constexpr char kDefaultVolumeKey[] = "pkg_def_intall_vol";
// 200 shifted left by 20 bits is 209715200, which PMSCheckVolStatus receives as the size to check
// for.
constexpr unsigned long long kDefaultVolumeMinFree = 200ULL << 20;
constexpr char kListTmpDir[] = "/var/cache/pkglist.tmp/";
constexpr std::time_t kStaleDownloadSeconds = std::time_t{24} * 60 * 60;

// Sticky, because root unpacks and downloads below these folders.
constexpr mode_t kSharedTmpMode = 01777;

// With a single volume there is no choice, and so no default.
bool IsPackageVolumeUsable(const std::string& volume)
{
    if (volume.empty()) {
        return false;
    }
    unsigned attributes = 0;
    if (QUORVolumeAttributeGet(volume, attributes) < 0) {
        PKG_LOG(LOG_WARNING, "Failed to read volume attribute, path=[%s]", volume.c_str());
        return false;
    }
    // The attribute bit costs nothing to test and comes first; the volume's state and the count of
    // volumes are looked up only when it is set.
    return (attributes & kVolumeAttributeGeneric) != 0 &&
           PMSCheckVolStatus(volume.c_str(), kDefaultVolumeMinFree) &&
           VolumeCountGet(kVolumeKindAll, false) != 1;
}

bool MakeFolder(const std::string& path, mode_t mode)
{
    if (QUORFSMkdirP(path, kKeepOwner, kKeepGroup, mode) < 0) {
        PKG_LOG(LOG_ERR, "Failed to mkdir %s, %m", path.c_str());
        return false;
    }
    return true;
}

// Turns the errno of a failed folder creation into the error number that callers of this library
// read. An errno without a case of its own, such as ENOSPC, becomes 0x8100.
int CoreErrorOfMkdir(int error)
{
    constexpr int kOtherFailure = 0x8100;
    switch (error) {
    case EPERM:
    case EACCES:
        return CoreError::kAccessDenied;
    case ENOENT:
        return CoreError::kPathNotFound;
    case ENOTDIR:
        return CoreError::kNotADirectory;
    case EROFS:
        return CoreError::kVolumeReadOnly;
    case ERANGE:
        return CoreError::kNameTooLong;
    default:
        return kOtherFailure;
    }
}

// Works through one descriptor of the folder, so that listing, examining and removing concern the
// same folder even if its path is renamed meanwhile. Only regular files directly in it go;
// subfolders and links stay. A folder that cannot be opened or listed is passed over silently, as
// the cleaning must not stop a download.
void RemoveStaleDownloads(const std::string& path)
{
    const util::UniqueFd folder = util::OpenDirectoryAt(AT_FDCWD, path);
    const auto names = folder ? util::ListDirectory(folder.Get()) : std::nullopt;
    if (!names) {
        return;
    }
    // A file last changed exactly 86400 seconds ago already counts as stale, because the
    // comparison below includes the limit.
    const std::time_t staleSince = std::time(nullptr) - kStaleDownloadSeconds;
    for (const std::string& name : *names) {
        struct stat status {};
        if (fstatat(folder.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_mtime <= staleSince) {
            unlinkat(folder.Get(), name.c_str(), 0);
        }
    }
}

// Root removes a download's folder with all in it, so nobody else may be able to swap a folder above it.
bool EnterOwnTmpDir(std::string& path, const char* name)
{
    path.append("/").append(name);
    // Whoever may write the parent may have made the name first, and make it again; what he made there is
    // moved aside.
    if (!util::ReclaimOwnFolder(path, kSharedTmpMode)) {
        // Saved at once, since logging may change errno before it is translated.
        const int error = errno;
        PKG_LOG(LOG_ERR, "Failed to mkdir : %s , errno=%m", path.c_str());
        QLIBC_SET_ERROR(CoreErrorOfMkdir(error));
        return false;
    }
    return true;
}

// Yields PARENT/@quorpkg/@download/FOLDERNAME. The levels are claimed from the outside in, so that
// each new one is made below a folder already claimed. The path grows in a local string, because
// EnterOwnTmpDir extends it even when it fails; `folder` changes only on success.
bool MakeDownloadDir(const char* folderName, unsigned long long size, const char* volume, std::string& folder)
{
    std::string path;
    const bool onVolume = PMSGetTmpDir(size, volume, path);
    if (!onVolume && !PMSGetSystemTmpDir(size, path)) {
        return false;
    }
    if (!EnterOwnTmpDir(path, "@quorpkg") || !EnterOwnTmpDir(path, "@download")) {
        return false;
    }
    // Only the fallback in the system's temporary folder is swept, and before the new folder is
    // entered, while `path` still names @download.
    if (!onVolume) {
        RemoveStaleDownloads(path);
    }
    if (!EnterOwnTmpDir(path, folderName)) {
        return false;
    }
    folder = std::move(path);
    return true;
}

// The size of `bytes` on entry is the number of bytes wanted. A read may deliver less, so it goes
// on from where it stopped, and an interrupted read is repeated. The end of the file before that
// size is a failure; a size of zero succeeds without reading.
bool ReadExactly(int fd, std::string& bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t count = read(fd, bytes.data() + done, bytes.size() - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace

// The name is tested first, so that one that is not plain never becomes part of a path.
bool PMSCheckPackage(const std::string& name)
{
    return util::IsPlainName(name) && QLIBCFileExist(PackagePaths::Installed(name).Info());
}

std::string PMSGetPackageTarget(const std::string& name)
{
    if (!util::IsPlainName(name)) {
        return {};
    }
    const std::string link = PackagePaths::Installed(name).Target();
    return QLIBCFileCheckDir(link) ? PMSReadLink(link) : std::string();
}

// A target in the system's install folder lies on no package volume and gives kNotVolumePath,
// which IsPackageTreeUsable takes as the sign to skip its test of the volume.
std::string PMSGetPackageTargetVolByPath(const char* packageDir)
{
    if (!packageDir) {
        return {};
    }
    const std::string target = PMSReadLink(PackagePaths::At(packageDir).Target());
    return target.starts_with(kSystemInstallPath) ? kNotVolumePath : TopFolderOf(target);
}

bool PMSGetPackageVol(const std::string& name, std::string& volume)
{
    if (!util::IsPlainName(name)) {
        return false;
    }
    const PackagePaths paths = PackagePaths::Installed(name);
    const std::string target = PMSReadLink(paths.Target());
    if (target.empty()) {
        PKG_LOG(LOG_ERR, "Failed to resovle package target %s", paths.Dir().c_str());
        return false;
    }
    // The system folder is tried before the target is parsed as a volume path. Asking for it also
    // creates it; should that fail, the target is still parsed below.
    if (std::string system; PMSGetSystemInstallPath(system) && target.starts_with(system)) {
        volume = std::move(system);
        return true;
    }
    if (VolumePathParseEx(target, volume) < 0) {
        PKG_LOG(LOG_ERR, "Failed to parse volume path: %s", target.c_str());
        return false;
    }
    return true;
}

// More than a query: the folder is created if need be, and `path` is set only once it exists.
bool PMSGetSystemInstallPath(std::string& path)
{
    if (!MakeFolder(kSystemInstallPath, 0755)) {
        return false;
    }
    path = kSystemInstallPath;
    return true;
}

bool IsPackageTreeUsable(const std::string& name)
{
    const PackagePaths paths = PackagePaths::Installed(name);
    if (!QLIBCFileCheckDir(paths.Target())) {
        return false;
    }
    if (const std::string volume = PMSGetPackageTargetVolByPath(paths.Dir().c_str());
        volume != kNotVolumePath) {
        // A result of zero counts as failure too. A volume mounted read-only makes the package
        // unusable even though its folders can still be found.
        FSInfo fileSystem;
        if (FSInfoGet(volume, fileSystem) <= 0 || (fileSystem.flags & kFSFlagReadOnly) != 0) {
            return false;
        }
    }
    return QLIBCFileCheckDir(paths.Var()) && QLIBCFileCheckDir(paths.Tmp());
}

std::string PackageManager::getUpdatedAt(const std::string& name)
{
    if (!util::IsPlainName(name)) {
        return {};
    }
    // The link is made anew by each install, while the folder behind it changes with the package's settings.
    const std::string link = PackagePaths::Installed(name).Etc();
    struct stat status {};
    if (lstat(link.c_str(), &status) != 0) {
        PKG_LOG(LOG_ERR, "stat %s failed [%m]", link.c_str());
        return {};
    }
    return FormatLocalTime(status.st_mtime, "%Y/%m/%d");
}

// Gives an empty string when the time cannot be converted or the text does not fit in 64 bytes
// with its terminator. The log's stamp "%Y/%m/%d %H:%M:%S" gives 19 characters for a four-digit
// year, and IsFramingLine counts on that width.
std::string FormatLocalTime(std::time_t time, const char* format)
{
    std::tm local{};
    char text[64];
    return {text, localtime_r(&time, &local) ? std::strftime(text, sizeof text, format, &local) : 0};
}

// The stored volume is tested anew at each call, as it may have filled up or gone since it was
// saved. `volume` stays as it was on failure.
bool PMSGetPackageDefVol(std::string& volume)
{
    std::string stored;
    if (QLIBCFileGetKeyValue(QUORPackageCore::kSystemConf, kDefaultVolumeKey, stored) < 0 ||
        !IsPackageVolumeUsable(stored)) {
        return false;
    }
    volume = std::move(stored);
    return true;
}

bool PMSSavePackageDefVolPath(const char* volume)
{
    if (!volume) {
        return false;
    }
    // Only a path that begins with "/volume" is taken as given, and it must pass the same test
    // that PMSGetPackageDefVol applies when reading.
    const std::string value = std::string_view(volume).starts_with("/volume") ? volume : "";
    if (!value.empty() && !IsPackageVolumeUsable(value)) {
        return false;
    }
    if (QLIBCINFOSetKeyValue(kDefaultVolumeKey, value) < 0) {
        PKG_LOG(LOG_ERR, "Failed to set info key [%s] to [%s]", kDefaultVolumeKey, value.c_str());
        return false;
    }
    return true;
}

bool PMSCreateDownloadTmpDir(const char* volume, const char* folderName, unsigned long long size,
                             std::string& folder)
{
    if (!folderName || !util::IsPlainName(folderName)) {
        return false;
    }
    // Failure at any step on the requested volume, be it the check or the making of a folder,
    // leads to the second attempt without a volume. Only the outcome of that attempt is reported.
    if (volume && *volume != '\0' && PMSCheckVolStatus(volume, size) &&
        MakeDownloadDir(folderName, size, volume, folder)) {
        return true;
    }
    return MakeDownloadDir(folderName, size, nullptr, folder);
}

// `folder` is filled in even when the creation fails, so the result must be checked before it is
// used.
bool PMSGetListTmpDir(std::string& folder)
{
    folder = kListTmpDir;
    return MakeFolder(folder, kSharedTmpMode);
}

bool CreateTmpDir(const char* path)
{
    if (!path) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    if (QUORFSMkdirP(path, kKeepOwner, kKeepGroup, kSharedTmpMode) < 0) {
        QLIBC_SET_ERROR(CoreErrorOfMkdir(errno));
        PKG_LOG(LOG_ERR, "Failed to mkdir : %s , errno=%m", path);
        return false;
    }
    return true;
}

// `failure` may be null and is written only on failure, so a caller should not read it after
// success. A failed creation returns a TempDir made from an empty path.
util::TempDir MakeWorkingDirectory(std::string* failure)
{
    std::string parent;
    if (!PMSGetTmpDir(0, parent) && !PMSGetSystemTmpDir(0, parent)) {
        PKG_LOG(LOG_ERR, "Failed to find a temporary folder");
        if (failure != nullptr) {
            *failure = "no volume has a temporary folder";
        }
        return util::TempDir();
    }
    std::string path = QUORPackageCore::MakeExtractionFolder(parent, 0755);
    if (path.empty()) {
        // Kept for the message below, since logging may change errno.
        const int error = errno;
        PKG_LOG(LOG_ERR, "Failed to make a folder under %s, %m", parent.c_str());
        if (failure != nullptr) {
            *failure = util::Format("path=[%s] err=[%s]", parent.c_str(), std::strerror(error));
        }
    }
    return util::TempDir(std::move(path));
}

std::string PMSReadLink(const std::string& path)
{
    return util::ReadLink(path).value_or("");
}

// Follows links and looks at the owner's execute bit alone. An empty file does not count, as there
// is nothing in it to run.
bool PMSCheckIsExec(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && (status.st_mode & S_IXUSR) != 0 && status.st_size > 0;
}

// The mask tells which scripts exist, and looking also repairs their mode: a preinst of mode 0644
// sets kScriptPreinst and becomes 0700, while one of 0755 is left alone.
int PMGetScriptMask(const std::string& scriptsDir)
{
    static constexpr std::pair<const char*, PKG_SCRIPT_BIT> kScripts[] = {
        {kControlScriptName, kScriptStartStopStatus},
        {"preinst", kScriptPreinst},
        {"postinst", kScriptPostinst},
        {"preuninst", kScriptPreuninst},
        {"postuninst", kScriptPostuninst},
        {"preupgrade", kScriptPreupgrade},
        {"postupgrade", kScriptPostupgrade},
    };

    int mask = 0;
    for (const auto& [name, bit] : kScripts) {
        const std::string path = scriptsDir + "/" + name;
        struct stat status {};
        if (stat(path.c_str(), &status) != 0) {
            continue;
        }
        // Set before the mode is examined, so a script whose mode cannot be changed is still
        // reported as present.
        mask |= bit;
        if ((status.st_mode & S_IXUSR) != 0) {
            continue;
        }
        // Never through a link, which the package could aim at any file of the system.
        if (const util::UniqueFd script = util::OpenRegularFile(path);
            !script || fchmod(script.Get(), 0700) != 0) {
            PKG_LOG(LOG_ERR, "chmod error: %m");
        }
    }
    return mask;
}

// A `maximum` of 0 means the whole file. With 5000 bytes and a maximum of 1000, the first 1000 are
// read and `length` becomes 1000, not the file's size. `content` and `length` change only on
// success.
bool PMReadFile(const char* path, unsigned int maximum, std::string& content, unsigned long long* length)
{
    if (!path) {
        PKG_LOG(LOG_ERR, "Bad Parameters, file path should not be empty");
        return false;
    }
    struct stat status {};
    if (stat(path, &status) != 0) {
        PKG_LOG(LOG_ERR, "Stat %s error, %m", path);
        return false;
    }
    // Without O_NONBLOCK, opening a named pipe that nobody writes to would wait here indefinitely.
    const util::UniqueFd file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        PKG_LOG(LOG_ERR, "Failed to open file %s", path);
        return false;
    }

    const auto size = static_cast<unsigned long long>(status.st_size);
    const unsigned long long count = maximum == 0 ? size : std::min<unsigned long long>(size, maximum);
    std::string bytes;
    try {
        // Clamped, so that a file beyond a 32-bit size fails here and is not cut short.
        bytes.resize(static_cast<std::size_t>(std::min<unsigned long long>(count, std::string::npos)));
    } catch (const std::exception&) {
        PKG_LOG(LOG_ERR, "Memory error");
        return false;
    }
    // The size was taken before the file was opened: a file that has shrunk below the count since
    // then fails here, and what was added to it is ignored.
    if (!ReadExactly(file.Get(), bytes)) {
        PKG_LOG(LOG_ERR, "Failed to read file %s", path);
        return false;
    }
    content = std::move(bytes);
    if (length) {
        *length = count;
    }
    return true;
}

int RunCommand(const std::string& program, std::string& output, const std::vector<const char*>& argv)
{
    using QUORUtils::ProcessRunner;
    // The arguments end at the first null pointer, as in an argv for exec, or at the end of the
    // vector if it holds none.
    ProcessRunner runner =
        util::Runner(program, {argv.begin(), std::find(argv.begin(), argv.end(), nullptr)});
    const int status = runner.run(ProcessRunner::Output::kCapture);
    if (status == ProcessRunner::kNotStarted) {
        PKG_LOG(LOG_ERR, "Failed to popen path=[%s] reason=[%m]", program.c_str());
        return -1;
    }
    // Handed over before the test for a kill, so the caller gets the output of a killed program
    // along with -1. A program that never started leaves `output` untouched.
    output = runner.getCapturedOutput();
    return runner.wasKilled() ? -1 : status;
}

} // namespace QUORPackageTool
