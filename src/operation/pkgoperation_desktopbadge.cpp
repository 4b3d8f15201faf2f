/*
 * Counts the packages that want the user's attention and passes the number to quorappnotify when
 * there is news. UpdateDesktopBadge gathers them in one PendingPackages from the update lists, the
 * server's force-replaced names and the broken packages. The resulting keys are compared with the
 * user's record under kRecordsDir, which decides whether the count is shown and whether the record
 * is rewritten. The sources run in a fixed order, and the first that fails ends the run before
 * badge or record is touched.
 */
#include "quorpkg/operation.h"

#include "core/notify.h"
#include "quorpkg/files.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_info.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/server_list.h"
#include "quorpkg/string_tools.h"
#include "quorpkg/updates.h"
#include "server/pkglist_entries.h"
#include "tool/language.h"
#include "tool/package_paths.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/run.h"

#include <quor/file.h>
#include <quor/fileop.h>

#include <algorithm>
#include <pwd.h>

namespace QUORPackageOperation {
namespace {

using namespace QUORPackageCore;
using namespace QUORPackageTool;

constexpr char kRecordsDir[] = "/var/cache/quorpkg/badge_count_records";
// Only names and versions matter here, so every user shares the lists of one language.
constexpr const char* kLanguage = kDefaultLanguage;
// Used as a mask: a status of 5 has this bit set, a status of 3 does not.
constexpr int kRoughBrokenBit = 4;

// The packages that want attention, each once, as the keys that a user's record holds.
class PendingPackages {
public:
    // Only the first call for a name counts, so the order of the sources decides which version
    // enters the key: Add("a", "2") from the updates and then Add("a", "1") from the broken
    // packages leave one key, made from "a2". As the version is part of it, a further update of a
    // package already reported gives a new key and thus news.
    void Add(const std::string& name, const std::string& version)
    {
        if (names_.insert(name).second) {
            keys_.push_back(std::to_string(djb2(name + version)));
        }
    }

    const std::vector<std::string>& Keys() const { return keys_; }

private:
    std::set<std::string> names_;
    std::vector<std::string> keys_;
};

bool AddUpdates(bool force, bool official, PackageBasicInfoMap& installed, PendingPackages& pending)
{
    Json::Value updates;
    if (!getUpdatableRepairablePackageList(force, official, kLanguage, true, false, installed, updates, false,
                                           false)) {
        return false;
    }
    for (const Json::Value& update : updates) {
        pending.Add(util::TextMember(update, "package"), util::TextMember(update, "version"));
    }
    return true;
}

// The server's names matter only where such a package is installed, and the key is made from the
// installed version, not from that of the replacing entry.
bool AddForceReplaced(bool force, const PackageBasicInfoMap& installed, PendingPackages& pending)
{
    Json::Value list;
    if (!Modules::getServerListService().GetQuorAll(force, kLanguage, list)) {
        PKG_LOG(LOG_ERR, "failed to get package list from quor server");
        return false;
    }
    for (const auto& [channel, entry] : PackageEntries(list)) {
        for (const std::string& name : ForceReplacedNames(entry)) {
            const auto package = installed.find(name);
            if (package != installed.end()) {
                pending.Add(package->second.name, package->second.version);
            }
        }
    }
    return true;
}

// One unreadable status fails the whole step, since a partial list would pass for a count that has
// shrunk.
bool AddBroken(const PackageBasicInfoMap& installed, PendingPackages& pending)
{
    PackageManager manager;
    for (const auto& [folder, package] : installed) {
        int status = 0;
        if (!manager.getPkgRoughStatus(package.name, status)) {
            PKG_LOG(LOG_ERR, "failed to get rough status of [%s]", package.name.c_str());
            return false;
        }
        // The marker is looked for only when the bit is clear, and under the map's key, while the
        // status is asked for by the package's own name.
        if ((status & kRoughBrokenBit) != 0 ||
            IsFileExists(PackagePaths::Installed(folder).StartFailedMarker())) {
            pending.Add(package.name, package.version);
        }
    }
    return true;
}

// The keys that the user was last told of; no array when there is no sound record.
Json::Value LoadRecord(const std::string& user, const std::string& path)
{
    // No record yet is a normal state and is not logged. It gives null, just as an unreadable
    // record does, and HasNews takes null as news.
    if (!QLIBCFileExist(path)) {
        return {};
    }
    const auto record = util::LoadJsonFile(path);
    if (!record) {
        PKG_LOG(LOG_ERR, "Failed to load badge count record [%s]", path.c_str());
        PKG_LOG(LOG_ERR,
                "Failed to load badge count record for user [%s], try to send app notification directly",
                user.c_str());
    }
    return record.value_or(Json::Value());
}

bool SaveRecord(const std::string& path, const std::vector<std::string>& keys)
{
    if (QUORFSMkdirP(kRecordsDir, kKeepOwner, kKeepGroup, 0755) < 0) {
        PKG_LOG(LOG_ERR, "Failed to create dir for badge count record [%s], errno=%m", kRecordsDir);
        return false;
    }
    if (!util::SaveJsonFile(path, util::ToJsonArray(keys))) {
        PKG_LOG(LOG_ERR, "Failed to save badge count record [%s]", path.c_str());
        return false;
    }
    return true;
}

// A count that only shrinks is no news, until it reaches zero.
bool HasNews(const Json::Value& record, const std::vector<std::string>& keys)
{
    // With [a, b, c] on record, [a, b] is no news, [a, d] is news although it is shorter, and []
    // is news so that the zero gets shown. An empty record and no keys are no news.
    if (!record.isArray() || keys.size() > record.size() || (keys.empty() && !record.empty())) {
        return true;
    }
    std::set<std::string> known;
    for (const Json::Value& key : record) {
        // An entry that yields no text becomes "", which matches no key, as the keys are decimal
        // numbers.
        known.insert(util::AsString(key).value_or(""));
    }
    return !std::ranges::all_of(keys, [&](const std::string& key) { return known.contains(key); });
}

bool ShowCount(const std::string& user, std::size_t count)
{
    if (util::RunTool("/usr/quor/bin/quorappnotify",
                      {"-c", kAppDepotId, "-u", std::to_string(count), user}) != 0) {
        PKG_LOG(LOG_ERR, "Failed to set app notification");
        return false;
    }
    return true;
}

bool UpdateBadgeCountRecord(const std::string& user, const std::vector<std::string>& keys)
{
    // The name becomes a file's name, and an argument that must not pass for an option. Any caller names
    // one, so only a user of the system keeps a record.
    if (!util::IsPlainName(user) || user.starts_with('-') || getpwnam(user.c_str()) == nullptr) {
        PKG_LOG(LOG_ERR, "Failed to update badge count record, no such user [%s]",
                util::LogExcerpt(user).c_str());
        return false;
    }
    const std::string path = kRecordsDir + ('/' + user);
    const Json::Value record = LoadRecord(user, path);
    const bool news = HasNews(record, keys);
    // Without news the tool is not run and that counts as success. A failed ShowCount does not
    // stop the save below; it only makes the final result false.
    const bool shown = !news || ShowCount(user, keys.size());
    // A shrunken list is saved without being shown: [a, b, c] on record and [a, b] now leave [a,
    // b], so that c is news again if it comes back. With no news and equal sizes there is nothing
    // to write.
    if ((news || keys.size() != record.size()) && !SaveRecord(path, keys)) {
        PKG_LOG(LOG_ERR, "Failed to save badge count record for user [%s]", user.c_str());
        return false;
    }
    return shown;
}

} // namespace

std::unique_ptr<OperationContext> UpdateDesktopBadge(bool force, const std::string& userName)
{
    auto context = std::make_unique<OperationContext>();
    PackageBasicInfoMap installed = PackageManager().enumPackageMap(InfoMask::kAll);
    PendingPackages pending;
    // The official list goes first, so a package in both lists is counted once, with the version
    // given there.
    if (!AddUpdates(force, true, installed, pending)) {
        context->SetError(kErrTransfer, "Failed to get quor operable pkglist");
    } else if (!AddUpdates(force, false, installed, pending)) {
        context->SetError(kErrTransfer, "Failed to get other operable pkglist");
    } else if (!AddForceReplaced(force, installed, pending)) {
        context->SetError(kErrTransfer, "Failed to get replacee pkglist");
    } else if (!AddBroken(installed, pending)) {
        context->SetError(kErrGeneral, "Failed to get broken pkglist");
    } else if (!UpdateBadgeCountRecord(userName, pending.Keys())) {
        context->SetError(kErrGeneral, "Failed to trigger appnotify / save badge count records");
    }
    return context;
}

} // namespace QUORPackageOperation
