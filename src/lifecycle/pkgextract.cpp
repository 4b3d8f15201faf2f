#include "lifecycle/pkginstall.h"

#include "core/tmp_dirs.h"
#include "lifecycle/extracted_archive.h"
#include "lifecycle/lifecycle_support.h"
#include "lifecycle/package_tree.h"
#include "lifecycle/payload_unpack.h"
#include "lifecycle/pkgqbx.h"
#include "lifecycle/pkgverify.h"
#include "lifecycle/third_party_rules.h"
#include "metadata/info_refusal.h"
#include "privilege/privilege_support.h"
#include "quorpkg/files.h"
#include "quorpkg/locks.h"
#include "quorpkg/privilege.h"
#include "quorpkg/qbx_service.h"
#include "quorpkg/resource.h"
#include "quorpkg/tracer.h"
#include "quorpkg/volumes.h"
#include "tool/package_paths.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/scope_exit.h"
#include "util/temporary.h"
#include "util/text.h"
#include "workers/local_link_guard.h"

#include <quor/file.h>
#include <quor/key_value.h>
#include <quor/pkg_utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <utility>
#include <vector>

namespace QUORPackageCore {

using namespace QUORPackageTool;
using QUORPackageOperation::OperationContext;

namespace {

// In a temporary folder; what a killed install left under the prefix goes at the next install, removal or
// upgrade check.
constexpr char kExtractionParent[] = "pkginstall";
constexpr char kExtractionPrefix[] = "extract.";
// As much as the verification asks of root's folder in /run later, for the operation's own records.
constexpr std::uint64_t kInfoRoom = 1ULL << 20;

// The size that an INFO file declares, in bytes.
std::optional<std::int64_t> DeclaredSize(const std::string& infoFile)
{
    constexpr std::size_t kMaxLength = 31;
    std::string text;
    if (!util::IsRealFile(infoFile) || QLIBCFileGetKeyValue(infoFile, "extractsize", text, kMaxLength) <= 0) {
        return std::nullopt;
    }
    const std::int64_t size = util::LeadingInt64(text);
    return size != 0 || text.starts_with('0') ? std::optional(size) : std::nullopt;
}

// `toolFailure` is what the archive tool said of the pass that gave the verdict.
bool CheckVerdict(int verdict, bool signatureRequired, const std::string& archive,
                  const std::string& toolFailure, OperationContext& context)
{
    if (verdict == PackageQbxService::kOk ||
        (verdict == PackageQbxService::kNotMakers && !signatureRequired)) {
        return true;
    }
    const auto unreadable = [&] {
        return util::Format("qbx=[%s] The archive tool could not extract it (%s): the file is damaged or "
                            "no archive, get it again from where it came.",
                            archive.c_str(), toolFailure.c_str());
    };
    if (!signatureRequired) {
        PKG_LOG(LOG_ERR, "Failed to extract qbx");
        context.SetError(kErrBroken, "qbx extraction error");
        context.SetErrorData("cause", unreadable());
    } else if (verdict == PackageQbxService::kNotMakers) {
        context.SetError(kErrUnknownPublisher, "qbx is not from quorvane");
        context.SetErrorData("cause", util::Format("qbx=[%s] bears no signature of the maker's key, and only "
                                                   "signed archives may be installed so: install one that "
                                                   "the maker signed.",
                                                   archive.c_str()));
    } else if (verdict == PackageQbxService::kBrokenSignature) {
        context.SetError(kErrSignatureBroken, "qbx signature is broken");
        context.SetErrorData("cause", util::Format("qbx=[%s] Its signature does not match its content, which "
                                                   "changed after it was signed: get the archive again from "
                                                   "where it came.",
                                                   archive.c_str()));
    } else {
        context.SetError(kErrVerifyFailed, "qbx signature verification / extraction error");
        context.SetErrorData("cause", unreadable());
    }
    return false;
}

void RecordPackage(const PackageExtractResult& result, OperationContext& context)
{
    const PackageInfo& info = result.archiveInfo;
    context.SetData("package", info.package);
    context.SetData("packageName", info.displayname);
    context.SetData("version", info.version);
    context.SetData("beta", result.installedInfo.package.empty() ? info.beta : result.installedInfo.beta);
    context.SetData("betaIncoming", info.beta);
    context.SetData("installReboot", info.install_reboot);
}

// The size of a packed payload from which on it is flushed while it is unpacked.
constexpr off_t kFlushedWhileWritten = 4 << 20;

// Sets the context's error where it fails, except where a member cannot be given to its owner.
Unpacked UnpackPayload(const PackagePaths& archive, bool signedByMaker, const Privilege::PayloadOwner& owner,
                       OperationContext& context)
{
    gTracer->Probe("pkg.install.extract_packagetgz");
    const std::string packed = archive.File(kPayloadArchiveName);
    if (!QLIBCFileExist(packed)) {
        PKG_LOG(LOG_ERR, "Failed to locate %s/package.tgz", archive.Dir().c_str());
        context.SetError(kErrBadPackage, "cannot get package.tgz");
        context.SetErrorData("cause", "package.tgz: the archive holds no payload by this name: pack the "
                                      "package's files into package.tgz beside INFO.");
        return Unpacked::kFailed;
    }

    // What the archive tool put at the payload's name would be written through.
    const bool isClear = signedByMaker || util::RemoveTree(archive.Payload());
    if (!isClear || (mkdir(archive.Payload().c_str(), 0755) != 0 &&
                     (errno != EEXIST || !util::IsRealDirectory(archive.Payload())))) {
        const int error = errno;
        PKG_LOG(LOG_ERR, "Failed to mkdir for package, path=[%s] err=[%m]", archive.Payload().c_str());
        context.SetError(kErrGeneral, "failed to mkdir for package");
        context.SetErrorData("cause", util::Format("path=[%s] err=[%s] The folder to unpack the payload in "
                                                   "could not be made: check its volume, then install again.",
                                                   archive.Payload().c_str(), std::strerror(error)));
        return Unpacked::kFailed;
    }
    // The payload is flushed before the registry lists it. Most of a large one reaches the disk while it is
    // still unpacked; what a small one writes costs that flush next to nothing.
    std::string cause;
    Unpacked unpacked = Unpacked::kFailed;
    const auto unpack = [&] {
        unpacked = UnpackTarball(packed, archive.Payload(), owner, cause);
        return unpacked == Unpacked::kAll;
    };
    struct stat packedStatus {};
    const bool large =
        stat(packed.c_str(), &packedStatus) == 0 && packedStatus.st_size >= kFlushedWhileWritten;
    if (!(large ? util::WhileFlushing(archive.Payload(), unpack) : unpack())) {
        PKG_LOG(LOG_ERR, "Failed to unpack package.tgz, path=[%s] cause=[%s]", packed.c_str(), cause.c_str());
        if (unpacked == Unpacked::kRefusedToOwner) {
            QLIBC_SET_ERROR(CoreError::kAttributeFailed);
            context.SetErrorData("cause", "package.tgz: " + cause);
            return unpacked;
        }
        context.SetError(kErrBadPackage, "failed to extract package.tgz");
        context.SetErrorData("cause", "package.tgz: " + cause);
        return Unpacked::kFailed;
    }
    return Unpacked::kAll;
}

bool ApplyPrivileges(const std::string& name, const std::string& dir, bool signedByMaker,
                     OperationContext& context)
{
    // The verification has passed: an archive that it refuses gets no account, and its files stay out of
    // reach.
    gTracer->Probe("pkg.install.set_privilege");
    const auto origin = signedByMaker ? Privilege::Origin::Maker : Privilege::Origin::ThirdParty;
    if (std::string cause; !signedByMaker && !MayUseAccount(name, dir, cause)) {
        context.SetError(kErrPrivilege,
                         "the account or the data that the package would take up is another's");
        context.SetErrorData("cause", cause);
        return false;
    }
    // The payload is unpacked once the account is there, so that each member is written with its owner.
    bool unpackFailed = false;
    const auto unpack = [&](const Privilege::PayloadOwner& owner) {
        const Unpacked unpacked = UnpackPayload(PackagePaths::At(dir), signedByMaker, owner, context);
        unpackFailed = unpacked == Unpacked::kFailed;
        return unpacked == Unpacked::kAll;
    };
    if (!Privilege::ReviseFileAttr(name, dir, false, origin, unpack) || chmod(dir.c_str(), 0755) != 0) {
        if (!unpackFailed) {
            context.SetError(kErrPrivilege, "failed to revise file attributes");
            if (!Privilege::LastRevisionFault().empty()) {
                context.SetErrorData("cause", Privilege::LastRevisionFault());
            }
        }
        return false;
    }
    return true;
}

// A link into /usr/local that every start of the package would refuse is refused to the install, with the
// start's message, where the maker sees it.
bool LinksWhatItMay(const std::string& dir, bool signedByMaker, OperationContext& context)
{
    const PackagePaths tree = PackagePaths::At(dir);
    const auto request =
        util::IsPresent(tree.Resource()) ? util::LoadJsonFile(tree.Resource()) : std::nullopt;
    const std::string refused = Resource::RefusedLocalLink(
        tree.Payload(), request ? util::Member(*request, "usr-local-linker") : Json::Value(), !signedByMaker);
    if (refused.empty()) {
        return true;
    }
    QUOR::PkgUtils::WorkerResp resp;
    resp.SetI18NErrMsg("pkgmgr:setting_is_refused", "%s", refused.c_str());
    context.SetError(kErrBadPackage, "conf/resource links what no package may link into /usr/local");
    context.SetErrorData("worker_msg", resp.GetErrJsonArray());
    context.SetErrorData("cause", refused);
    return false;
}

// Why the archive tool could not unpack into `dir`: a full file system, which the tool may report only as a
// failed write, or what the tool said.
std::string ExtractionFailure(const std::string& dir)
{
    struct statvfs space {};
    if (statvfs(dir.c_str(), &space) == 0 && (space.f_bavail == 0 || space.f_favail == 0)) {
        return std::strerror(ENOSPC);
    }
    return LastArchiveToolFailure();
}

// The errno of a failure to make `path`, also in the log and, with the path, as the cause in the context.
std::string LoggedCause(const char* failure, const std::string& path, OperationContext& context)
{
    std::string error = std::strerror(errno);
    const std::string cause = util::Format("path=[%s] err=[%s]", path.c_str(), error.c_str());
    PKG_LOG(LOG_ERR, "%s, %s", failure, cause.c_str());
    context.SetErrorData("cause", cause);
    return error;
}

// Until its INFO tells more, the members take about as much as the archive. One that cannot be read is
// refused by the pass over it.
std::int64_t ArchiveSize(const std::string& archive)
{
    struct stat status {};
    return stat(archive.c_str(), &status) == 0 ? status.st_size : 0;
}

// The temporary folder of a volume with room for `size` bytes, the preferred one where it has; empty, with
// the refusal in the context, where none has.
std::string RoomFor(std::int64_t size, const std::string& preferredVolume, OperationContext& context)
{
    std::string shared;
    if (PMSGetTmpDir(size, preferredVolume.c_str(), shared) || PMSGetSystemTmpDir(size, shared)) {
        return shared;
    }
    if (QLIBCErrGet() == CoreError::kNotEnoughSpace) {
        const std::string cause = VolumesCause(static_cast<std::uint64_t>(size));
        PKG_LOG(LOG_ERR, "Failed to find room for the extraction, %s", cause.c_str());
        context.SetError(kErrNoSpace, "failed to get enough space for installation");
        context.SetErrorData("cause", cause);
    } else {
        context.SetError(kErrGeneral, "failed to get any installable path");
        // The volumes have room, or the branch above had told which lack it.
        context.SetErrorData("cause",
                             "No volume's temporary folder could be made or opened for the extraction: "
                             "the system log tells why.");
    }
    return {};
}

// A new extraction folder in the temporary folder `shared`, or empty.
std::string MakeExtractionFolderIn(const std::string& shared, OperationContext& context)
{
    const std::string parent = shared + '/' + kExtractionParent;
    const std::string prefix = parent + "/extract";
    const bool claimed = util::ReclaimOwnFolder(parent, 0755);
    if (!claimed || !MakeDirectory(prefix, 0755)) {
        const std::string cause =
            LoggedCause("Failed to make the extraction folder", claimed ? prefix : parent, context);
        context.SetError(kErrGeneral, "failed to mkdir for extraction dir, err=[%s]", cause.c_str());
        return {};
    }
    SweepLeftExtractions();
    // Closed until the files have their owners: the payload may hold set-user-id files of root's.
    std::string dir = MakeExtractionFolder(shared, 0700);
    if (dir.empty()) {
        const std::string cause = LoggedCause("Failed to make the extraction folder", parent, context);
        context.SetError(kErrGeneral, "failed to create temp directory for extraction, err=[%s]",
                         cause.c_str());
    }
    return dir;
}

// The size of the extraction with its payload unpacked, as the extracted INFO declares it or else guessed
// from the archive's; negative on failure.
std::int64_t ExtractionSize(const std::string& infoFile, const std::string& archive,
                            OperationContext& context)
{
    constexpr std::int64_t kFailed = -1;
    if (const auto declared = DeclaredSize(infoFile)) {
        if (*declared < 0) {
            context.SetError(kErrGeneral, "failed to get qbx size, extractsize is negative");
            context.SetErrorData("cause",
                                 util::Format("INFO: extractsize=[%lld] is negative: give the size "
                                              "of the unpacked payload in bytes, or leave the key out.",
                                              static_cast<long long>(*declared)));
        }
        return *declared;
    }
    struct stat status {};
    if (stat(archive.c_str(), &status) != 0) {
        const int error = errno;
        context.SetError(kErrGeneral, "failed to get qbx size %m");
        context.SetErrorData("cause", util::Format("qbx=[%s] err=[%s] The archive could not be read again: "
                                                   "check that it is still there, then install again.",
                                                   archive.c_str(), std::strerror(error)));
        return kFailed;
    }
    return status.st_size + status.st_size / 2;
}

// Whether the archive tool gives the archive's INFO alone. An archive that the pass over all of it could not
// extract, or that gave no INFO, is refused as one whose INFO cannot be had where that fails too; only then
// by the tool's verdict on the whole. A failure costs this second pass, an install none.
bool InfoCanBeHad(PackageQbxService& qbx, const std::string& archive, OperationContext& context)
{
    const util::TempDir owner(OpenOwnTmpDir() ? MakeExtractionFolder(kOwnTmpDir, 0700) : std::string());
    if (!owner) {
        const std::string cause = LoggedCause("Failed to make a folder for the INFO", kOwnTmpDir, context);
        context.SetError(kErrGeneral, "failed to create temp dir for extraction, err=[%s]", cause.c_str());
        return false;
    }
    const std::string& dir = owner.Path();
    if (qbx.ExtractFile(archive, dir, "INFO") != PackageQbxService::kOk) {
        const std::string cause = ExtractionFailure(dir);
        PKG_LOG(LOG_ERR, "Failed to extract INFO, qbx=[%s] dir=[%s] cause=[%s]", archive.c_str(), dir.c_str(),
                cause.c_str());
        context.SetError(kErrGeneral, "failed to extract qbx for INFO, err=[%s]", cause.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string MakeExtractionFolder(const std::string& tmp, mode_t mode)
{
    // Everyone may write in the shared folder, and the parent's owner could swap the scripts that root runs.
    const std::string parent = tmp + '/' + kExtractionParent;
    std::string dir = parent + '/' + kExtractionPrefix + "XXXXXX";
    return util::ReclaimOwnFolder(parent, 0755) && util::MakeHeldFolder(dir, mode) ? dir : std::string();
}

void SweepLeftExtractions()
{
    std::vector<std::string> folders = EveryTmpDir();
    folders.emplace_back(kOwnTmpDir);
    for (const std::string& tmp : folders) {
        const util::UniqueFd parent = util::OpenDirectoryAt(AT_FDCWD, tmp + '/' + kExtractionParent);
        struct stat status {};
        // Everyone may write in the temporary folder: what another account made there is not swept.
        if (parent && fstat(parent.Get(), &status) == 0 && status.st_uid == 0) {
            util::SweepLeftovers(parent.Get(), kExtractionPrefix);
        }
    }
}

bool PackageInstallServiceImpl::Verify(const std::string& user, const std::string& language,
                                       const std::string& archive, const PackageExtractParam& param,
                                       PackageExtractResult& result, PackageVerifyResult& verifyResult,
                                       Context& context)
{
    const util::ScopeExit cleanUp(
        [&result] { const util::TempDir extracted(std::exchange(result.extractDir, {})); });

    PackageExtractParam lookOnly = param;
    lookOnly.signatureRequired = false;
    lookOnly.unpackPayload = false;
    return ExtractAndVerify(user, language, archive, lookOnly, result, verifyResult, context) &&
           CheckVerdict(result.signedByMaker ? PackageQbxService::kOk : PackageQbxService::kNotMakers, true,
                        archive, {}, context);
}

bool PackageInstallServiceImpl::ExtractAndVerify(const std::string& /*user*/, const std::string& language,
                                                 const std::string& archive, const PackageExtractParam& param,
                                                 PackageExtractResult& result,
                                                 PackageVerifyResult& verifyResult, Context& context)
{
    return ExtractAndCheck(language, archive, param, result, verifyResult, context) &&
           PrepareTree(param, result, context);
}

bool PackageInstallServiceImpl::ExtractAndCheck(const std::string& language, const std::string& archive,
                                                const PackageExtractParam& param,
                                                PackageExtractResult& result,
                                                PackageVerifyResult& verifyResult, Context& context)
{
    gTracer->Probe("pkg.install.calculate_extract_path");
    result.extractDir = CreateTempExtractPath(archive, param, context);
    if (result.extractDir.empty()) {
        return false;
    }
    gTracer->Probe("pkg.install.extract_qbx");
    if (!ExtractQbx(language, archive, result.extractDir, param, result, context)) {
        return false;
    }
    gTracer->Probe("pkg.install.verify_qbx");
    // What a killed install of the package left is undone before anything is judged by what stands on disk;
    // while another operation holds the package, what stands there is that one's. Only then is the lock
    // taken: every operation of another process that met it would be refused as busy.
    if (const std::string& name = result.archiveInfo.package; HasUnfinishedInstall(name)) {
        if (const auto lock = locks_.TryLockByName(name); lock->IsLocked()) {
            UndoUnfinishedInstall(name);
        }
    }
    return VerifyQbx(language, archive, param, result, verifyResult, context);
}

bool PackageInstallServiceImpl::PrepareTree(const PackageExtractParam& param,
                                            const PackageExtractResult& result, Context& context)
{
    if (!param.unpackPayload) {
        return true;
    }
    const std::string& name = result.archiveInfo.package;
    if (!ApplyPrivileges(name, result.extractDir, result.signedByMaker, context) ||
        !LinksWhatItMay(result.extractDir, result.signedByMaker, context)) {
        return false;
    }
    if (!Resource::InitRequiredFields(name, result.extractDir)) {
        // It fails on a request that is no JSON object as well as on the file system, which sets no errno.
        context.SetError(kErrGeneral, "failed to init required fields");
        context.SetErrorData("cause", util::Format("path=[%s] The request of resources could not be read or "
                                                   "completed: it must be a JSON object, and the system log "
                                                   "tells what else failed.",
                                                   PackagePaths::At(result.extractDir).Resource().c_str()));
        return false;
    }
    return true;
}

bool PackageInstallServiceImpl::StillHolds(const std::string& language, PackageExtractResult& result,
                                           const PackageVerifyResult& verifyResult)
{
    // The answers are compared, not reported: the caller fails as for a busy lock, and reports the operation
    // that it verified.
    PackageExtractResult again = result;
    PackageVerifyResult verdict = verifyResult;
    Context scratch;
    if (!QbxVerification(manager_, configuration_, again, verdict, scratch).StillHolds(language)) {
        return false;
    }
    result.installedInfo = std::move(again.installedInfo);
    return true;
}

bool PackageInstallServiceImpl::VerifyQbx(const std::string& language, const std::string& archive,
                                          const PackageExtractParam& param, PackageExtractResult& result,
                                          PackageVerifyResult& verifyResult, Context& context)
{
    return QbxVerification(manager_, configuration_, result, verifyResult, context)
        .Run(language, archive, param.preferredVolume);
}

std::string PackageInstallServiceImpl::CreateTempExtractPath(const std::string& archive,
                                                             const PackageExtractParam& param,
                                                             Context& context)
{
    const std::int64_t size = GetQbxExtractionSize(archive, context);
    if (size < 0) {
        return {};
    }
    const std::string shared = RoomFor(size, param.preferredVolume, context);
    return shared.empty() ? std::string() : MakeExtractionFolderIn(shared, context);
}

std::int64_t PackageInstallServiceImpl::GetQbxExtractionSize(const std::string& archive, Context& context)
{
    constexpr std::int64_t kFailed = -1;
    // Before any volume is chosen, in root's folder of /run: a full one is told as the verification tells it.
    if (const std::string folder = ExistingPartOf(kOwnTmpDir); FreeBytesAt(folder) < kInfoRoom) {
        const std::string cause = util::Format("path=[%s] err=[%s]", folder.c_str(), std::strerror(ENOSPC));
        PKG_LOG(LOG_ERR, "Failed to find room for the INFO, %s", cause.c_str());
        context.SetError(kErrNoSpace, "root partition does not have enough space");
        context.SetErrorData("space", "root");
        context.SetErrorData("cause", cause);
        return kFailed;
    }
    return ArchiveSize(archive);
}

bool PackageInstallServiceImpl::ExtractQbx(const std::string& language, const std::string& archive,
                                           const std::string& extractDir, const PackageExtractParam& param,
                                           PackageExtractResult& result, Context& context)
{
    // One pass over the archive extracts and judges all of it. The payload is unpacked beside the members:
    // where their volume lacks the room that INFO declares, the pass is made again where there is.
    std::string dir = extractDir;
    int verdict = PackageQbxService::kError;
    std::string toolFailure;
    for (bool moved = false;; moved = true) {
        verdict = qbx_.VerifyFile(archive, dir, "");
        // The pass for INFO alone below would replace it.
        toolFailure = LastArchiveToolFailure();
        const bool extracted = verdict == PackageQbxService::kOk || verdict == PackageQbxService::kNotMakers;
        const std::string info = PackagePaths::At(dir).Info();
        if ((!extracted || !util::IsPresent(info)) && !InfoCanBeHad(qbx_, archive, context)) {
            return false;
        }
        if (!extracted) {
            return CheckVerdict(verdict, param.signatureRequired, archive, toolFailure, context);
        }
        const std::int64_t size = ExtractionSize(info, archive, context);
        // What the pass took counts as room, as it did when the room was judged before it.
        const std::string shared =
            size < 0 ? std::string()
                     : RoomFor(size - std::min(size, ArchiveSize(archive)), param.preferredVolume, context);
        if (shared.empty()) {
            return false;
        }
        // The folder is <shared>/pkginstall/extract.XXXXXX.
        if (moved || util::DirName(util::DirName(dir)) == shared) {
            break;
        }
        dir = MakeExtractionFolderIn(shared, context);
        if (dir.empty()) {
            return false;
        }
        const util::TempDir first(std::exchange(result.extractDir, dir));
    }

    result.signedByMaker = verdict == PackageQbxService::kOk;
    if (!CheckVerdict(verdict, param.signatureRequired, archive, toolFailure, context)) {
        return false;
    }
    if (std::string cause; !SanitizeExtractedArchive(dir, cause)) {
        context.SetError(kErrBadPackage, "qbx has a link or special file in place of a member");
        context.SetErrorData("cause", cause);
        return false;
    }
    const std::string& name = result.archiveInfo.package;
    if (!PMSLoadPKGInfoFile(dir, result.archiveInfo, language.c_str(), InfoMask::kAll) ||
        !util::IsPlainName(name) || !util::IsPrintableWord(name)) {
        PKG_LOG(LOG_ERR, "Failed to get package info");
        context.SetError(kErrBadPackage, "cannot get package info");
        context.SetErrorData("cause", "INFO: " + InfoPackageRefusal(name));
        return false;
    }
    RecordPackage(result, context);
    return true;
}

} // namespace QUORPackageCore
