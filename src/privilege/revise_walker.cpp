/*
 * Applies the "executable" and "tool" rules of a package's privilege to single files of its
 * unpacked payload. Each rule arrives as one JSON entry at a walker's walk(), which opens the
 * named file once and makes its changes through that descriptor, so that a path swapped meanwhile
 * cannot redirect them. RevisePayload runs the executables before the tools, after the tree has
 * its default owner, so for a file named by both kinds the tool rule decides last. The walkers
 * share only the payload's folder and the package's ids; the helpers report failure through the
 * core error or the log, and walk() turns it into kError.
 */
#include "quorpkg/privilege.h"

#include "privilege/privilege_support.h"
#include "tool/package_pins.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/fileop.h>

#include <sys/capability.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageTool::Privilege {

using namespace QUOR::PkgUtils;

namespace {

constexpr gid_t kSystemGid = 1;
// Used for a rule that has capabilities but no "permission"; IsWellFormedTool lets no other rule
// omit it.
constexpr char kDefaultToolMode[] = "0700";

int WalkResult(bool applied)
{
    return applied ? IWalker::kContinue : IWalker::kError;
}

// Gives an empty descriptor on failure. The resolved path goes back through `path`, which
// ToolWalker needs only for its messages.
util::UniqueFd OpenPayloadFile(const std::string& topDir, const std::string& relPath, std::string& path)
{
    if (!ResolveRelPath(topDir, relPath, path)) {
        PKG_LOG_CORE(LOG_ERR, "Failed to resolve %s", relPath.c_str());
        return util::UniqueFd();
    }
    util::UniqueFd file = OpenForRevision(path);
    // The payload is the package user's by now, who may have put a link in its way since the test above.
    if (file && !util::IsOpenWithin(topDir, file.Get())) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        PKG_LOG_CORE(LOG_ERR, "Failed to resolve %s", relPath.c_str());
        return util::UniqueFd();
    }
    return file;
}

bool ChangeOwner(int file, uid_t uid, gid_t gid)
{
    return fchown(file, uid, gid) == 0 || CORE_FAIL(CoreError::kAttributeFailed);
}

// With the package's ids 1000 and 1001, a file goes to 1000:1001 as package, to 1000:1 as system
// and to 0:0 as root. As system, the package's user thus remains the owner and only the group
// differs.
bool GiveToIdentity(int file, RUN_AS_IDENTITY identity, uid_t pkgUid, gid_t pkgGid)
{
    switch (identity) {
    case RUN_AS_PACKAGE:
        return ChangeOwner(file, pkgUid, pkgGid);
    case RUN_AS_SYSTEM:
        return ChangeOwner(file, pkgUid, kSystemGid);
    case RUN_AS_ROOT:
        return ChangeOwner(file, 0, 0);
    default:
        return CORE_FAIL(CoreError::kBadField);
    }
}

// Only logs what is wrong; the core error is left to ToolWalker::walk.
bool IsWellFormedTool(const Json::Value& entry)
{
    if (!util::Member(entry, "relpath").isString()) {
        PKG_LOG(LOG_ERR, "Failed to parse privilege, must_exists_field=[%s]", "relpath");
        return false;
    }
    for (const char* key : {"capabilities", "user", "group", "permission"}) {
        if (entry.isMember(key) && !entry[key].isString()) {
            PKG_LOG(LOG_ERR, "Failed to parse privilege, it should be a string, field=[%s]", key);
            return false;
        }
    }
    // {"relpath", "user"} alone is refused, while the same entry with "capabilities" passes and
    // takes defaults for what it lacks.
    if (!entry.isMember("capabilities") &&
        !(entry.isMember("user") && entry.isMember("group") && entry.isMember("permission"))) {
        PKG_LOG(LOG_ERR, "Failed to read user / group / permission fields, they should exist when "
                         "capabilities are not set");
        return false;
    }
    return true;
}

// The id that a tool's "user" or "group" stands for.
std::optional<id_t> ToolOwnerId(const std::string& name, id_t packageId)
{
    // A rule may name a user without a group or the reverse; the id that is not named remains as
    // it is.
    if (name.empty()) {
        return kKeepOwner;
    }
    if (name == "root") {
        return 0;
    }
    // Any other name, such as "http", gives nothing, so a rule can hand a tool to root or to the
    // package but to no third account.
    return name == "package" ? std::optional(packageId) : std::nullopt;
}

bool SetToolOwner(int file, const Json::Value& entry, uid_t pkgUid, gid_t pkgGid)
{
    if (!entry.isMember("user") && !entry.isMember("group")) {
        return true;
    }
    const auto uid = ToolOwnerId(util::StringMember(entry, "user"), pkgUid);
    const auto gid = ToolOwnerId(util::StringMember(entry, "group"), pkgGid);
    // Both names must resolve before either id changes. The test is for presence, not value, so
    // root's 0 counts as found.
    return uid && gid ? ChangeOwner(file, *uid, *gid) : CORE_FAIL(CoreError::kNotApplicable);
}

bool SetToolMode(int file, const std::string& permission)
{
    // Exactly four octal digits: "4755" becomes 04755 with its set-user-id bit, while "755" and
    // "0899" are refused. Checking first also keeps std::stoul from throwing on text that is no
    // number.
    if (permission.size() != 4 || permission.find_first_not_of("01234567") != std::string::npos) {
        return CORE_FAIL(CoreError::kBadField);
    }
    return fchmod(file, static_cast<mode_t>(std::stoul(permission, nullptr, 8))) == 0 ||
           CORE_FAIL(CoreError::kAttributeFailed);
}

bool AreCapabilitiesAllowed(const std::string& names)
{
    // SetCapabilities appends the one operator itself, so names that bring their own could add a
    // second clause or change the flags.
    if (names.find_first_of("+-= ") != std::string::npos) {
        PKG_LOG(LOG_ERR,
                "Failed to parse capabilities, capabilities with operator [+-= ] is not supported, cap=[%s]",
                names.c_str());
        return false;
    }
    for (const std::string& name : util::Tokenize(names, ",")) {
        if (name == "cap_setfcap" || name == "cap_setpcap") {
            PKG_LOG(LOG_ERR, "Failed to set capabilities, not_supported=[%s]", name.c_str());
            return false;
        }
    }
    return true;
}

bool SetCapabilities(int file, const std::string& names)
{
    if (!AreCapabilitiesAllowed(names)) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    // "cap_chown,cap_net_raw" is parsed as "cap_chown,cap_net_raw=eip", which puts both in the
    // effective, inheritable and permitted sets. The pointer frees the result on every return
    // below.
    const std::unique_ptr<std::remove_pointer_t<cap_t>, int (*)(void*)> capabilities(
        cap_from_text((names + "=eip").c_str()), cap_free);
    if (!capabilities) {
        QLIBC_SET_ERROR(CoreError::kAttributeFailed);
        PKG_LOG_CORE(LOG_ERR, "Failed to parse capabilities, cap=[%s]", names.c_str());
        return false;
    }
    // "all", a number and the empty list are other ways to name the two that hand out capabilities.
    for (const cap_value_t forbidden : {CAP_SETFCAP, CAP_SETPCAP}) {
        // Starts as set, so that a failed query counts as forbidden.
        cap_flag_value_t value = CAP_SET;
        cap_get_flag(capabilities.get(), forbidden, CAP_PERMITTED, &value);
        if (value == CAP_SET) {
            PKG_LOG(LOG_ERR, "Failed to set capabilities, not_supported=[%s]", names.c_str());
            return CORE_FAIL(CoreError::kBadArgument);
        }
    }
    if (cap_set_fd(file, capabilities.get()) != 0) {
        PKG_LOG_CORE(LOG_ERR, "Failed to set capabilities, cap=[%s]", names.c_str());
        return CORE_FAIL(CoreError::kAttributeFailed);
    }
    return true;
}

} // namespace

util::UniqueFd OpenForRevision(const std::string& path)
{
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type is then tested on the open descriptor,
    // so it holds for the very file that is changed.
    util::UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!file) {
        QLIBC_SET_ERROR(errno == ENOENT ? CoreError::kFileNotFound : CoreError::kOpenFailed);
    } else if (fstat(file.Get(), &status) != 0) {
        QLIBC_SET_ERROR(CoreError::kStatFailed);
    } else if (!S_ISREG(status.st_mode)) {
        QLIBC_SET_ERROR(CoreError::kNotApplicable);
    } else {
        return file;
    }
    return util::UniqueFd();
}

ReviseWalker::ReviseWalker(const std::string& topDir, uid_t uid, gid_t gid)
    : topDir_(topDir), uid_(uid), gid_(gid)
{
}

ReviseWalker::~ReviseWalker() = default;

const std::string& ReviseWalker::GetTopDir()
{
    return topDir_;
}

uid_t ReviseWalker::GetPkgUid()
{
    return uid_;
}

gid_t ReviseWalker::GetPkgGid()
{
    return gid_;
}

ExeWalker::ExeWalker(const std::string& topDir, uid_t uid, gid_t gid) : ReviseWalker(topDir, uid, gid) {}

ExeWalker::~ExeWalker() = default;

ToolWalker::ToolWalker(const std::string& topDir, uid_t uid, gid_t gid) : ReviseWalker(topDir, uid, gid) {}

ToolWalker::~ToolWalker() = default;

int ExeWalker::walk(const Json::Value& entry)
{
    const Json::Value& relPath = util::Member(entry, "relpath");
    const Json::Value& runAs = util::Member(entry, "run-as");
    if (!relPath.isString() || !runAs.isString()) {
        QLIBC_SET_ERROR(CoreError::kBadField);
        return kError;
    }
    std::string path;
    const util::UniqueFd file = OpenPayloadFile(GetTopDir(), relPath.asString(), path);
    return WalkResult(
        file && GiveToIdentity(file.Get(), TranslateIdentity(runAs.asString()), GetPkgUid(), GetPkgGid()));
}

// Steps already taken are not undone on failure: a tool whose capabilities are refused has its new
// owner and mode by then.
int ToolWalker::walk(const Json::Value& entry)
{
    if (!IsWellFormedTool(entry)) {
        QLIBC_SET_ERROR(CoreError::kBadField);
        return kError;
    }
    std::string path;
    const util::UniqueFd file = OpenPayloadFile(GetTopDir(), entry["relpath"].asString(), path);
    if (!file) {
        return kError;
    }
    // In this order: a change of owner clears the set-id bits and the capabilities.
    if (!SetToolOwner(file.Get(), entry, GetPkgUid(), GetPkgGid())) {
        PKG_LOG_CORE(LOG_ERR, "Failed to chown %s", path.c_str());
        return kError;
    }
    if (!SetToolMode(file.Get(), util::StringMember(entry, "permission", kDefaultToolMode))) {
        PKG_LOG_CORE(LOG_ERR, "Failed to chmod %s", path.c_str());
        return kError;
    }
    // Lower case comes first because the names are compared exactly: "CAP_SETFCAP" must match
    // "cap_setfcap".
    if (entry.isMember("capabilities") &&
        !SetCapabilities(file.Get(), util::ToLower(entry["capabilities"].asString()))) {
        return kError;
    }
    // The walk starts at the payload of the unpacked tree.
    if (util::IsRootsAlone(file.Get()) &&
        !PinPayloadFile(util::DirName(GetTopDir()), entry["relpath"].asString(), file.Get())) {
        PKG_LOG(LOG_ERR, "Failed to keep a copy of %s (%m)", path.c_str());
        QLIBC_SET_ERROR(CoreError::kCopyFailed);
        return kError;
    }
    return kContinue;
}

} // namespace QUORPackageTool::Privilege
