#include "metadata/pkgdependence.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/server.h"
#include "quorpkg/server_list.h"
#include "quorpkg/tool.h"
#include "quorpkg/updates.h"
#include "server/pkglist_entries.h"
#include "server/pkgserver.h"
#include "tool/language.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/key_value.h>

#include <set>
#include <sys/stat.h>

namespace QUORPackageServer {

using namespace QUORPackageCore;
using namespace QUORPackageTool;

namespace {

constexpr std::size_t kMaxHashLength = 255;

// A caller's locale names a file, so that only the system's languages get one, as the lists do.
std::optional<std::string> GetPkglistHashPath(const std::string& locale, bool official)
{
    std::string folder;
    if (!PMSGetListTmpDir(folder)) {
        PKG_LOG(LOG_ERR, "failed to create directory for package list hash [%s]", folder.c_str());
        return std::nullopt;
    }
    return folder + (official ? "/quorserver.hash." : "/otherserver.hash.") + ServerListLanguage(locale);
}

/// Everyone may write in the folder of the hashes, but nobody can swap a file of root's there.
bool IsRootsFile(const std::string& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0;
}

} // namespace

bool PMSQueryQuorPkgServer(bool force, const char* language, Json::Value& out)
{
    Json::Value list;
    if (language == nullptr || !FetchServerList(true, force, language, list)) {
        PKG_LOG(LOG_ERR, "Failed to get quor pkg list from server");
        return false;
    }
    FlattenChannels(list);
    out = std::move(list);
    return true;
}

bool PMSQueryOtherPkgServer(bool force, const char* language, Json::Value& out)
{
    Json::Value list;
    if (language == nullptr || !FetchServerList(false, force, language, list)) {
        PKG_LOG(LOG_ERR, "Failed to get other pkg list from server");
        return false;
    }
    for (auto [channel, entry] : PackageEntries(list)) {
        util::MakeArray(out).append(std::move(entry));
    }
    return true;
}

bool GetPackageInfoFromServer(const std::string& name, Json::Value& entry, bool official,
                              const std::string& language, bool beta)
{
    Json::Value list;
    if (!FetchServerList(official, false, language, list)) {
        return false;
    }
    const Json::Value& channel = util::Member(list, beta ? kBetaChannel : kStableChannel);
    const Json::Value& found = util::Member(channel, name);
    if (util::StringMember(found, "package") != name) {
        return false;
    }
    entry = found;
    return true;
}

bool GetPackageInfoFromServer(const std::string& name, Json::Value& entry, bool official,
                              const std::string& language)
{
    return GetPackageInfoFromServer(name, entry, official, language, false);
}

bool LoadPkglistHash(const std::string& locale, bool official, std::string& hash)
{
    const auto path = GetPkglistHashPath(locale, official);
    if (path && (!IsRootsFile(*path) || QLIBCFileGetKeyValue(*path, "hash", hash, kMaxHashLength) < 1)) {
        PKG_LOG(LOG_ERR, "failed to load pkglist hash [%s]", path->c_str());
        return false;
    }
    return path.has_value();
}

bool SavePkglistHash(const std::string& locale, bool official, const std::string& hash)
{
    const auto path = GetPkglistHashPath(locale, official);
    if (!path) {
        return false;
    }
    // Setting a key keeps the other lines, which through a planted link would be those of any file.
    if ((!IsRootsFile(*path) && !util::SaveFile(*path, "")) ||
        QLIBCFileSetKeyValue(*path, "hash", hash) < 1) {
        PKG_LOG(LOG_ERR, "failed to save pkglist hash [%s]", path->c_str());
        return false;
    }
    return true;
}

bool PMSGetPkgListFromServer(const char* language, const std::vector<PackageInfo>& wanted,
                             std::vector<PackageInfo>& found)
{
    if (language == nullptr) {
        PKG_LOG(LOG_ERR, "szLang can not be NULL");
        return false;
    }
    std::vector<PackageNameVersion> packages;
    packages.reserve(wanted.size());
    for (const PackageInfo& info : wanted) {
        packages.push_back({info.package, info.version});
    }

    Json::Value history;
    if (!Modules::getServerListService().GetQuorHistoryByPackages(language, std::move(packages), history)) {
        PKG_LOG(LOG_ERR, "Failed to get history data for packages");
        return false;
    }
    // The store answers for the packages asked, and for no other.
    std::set<std::string> asked;
    for (const PackageInfo& info : wanted) {
        asked.insert(info.package);
    }
    found.clear();
    for (const Json::Value& entry : util::Member(history, kStableChannel)) {
        if (asked.contains(util::StringMember(entry, "package"))) {
            PMSMapJsonToPackageInfo(entry, found.emplace_back());
        }
    }
    return true;
}

bool PMSGetPkgFromServer(const char* language, PackageInfo& info)
{
    if (language == nullptr) {
        PKG_LOG(LOG_ERR, "szLang can not be NULL");
        return FailWith(kErrGeneral);
    }
    if (info.package.empty()) {
        PKG_LOG(LOG_ERR, "Package name is empty");
        return FailWith(kErrGeneral);
    }
    std::vector<PackageInfo> found;
    if (!PMSGetPkgListFromServer(language, {info}, found)) {
        return FailWith(kErrTransfer);
    }
    if (found.size() != 1) {
        return FailWith(kErrNotInstalled);
    }
    info = std::move(found.front());
    return true;
}

bool PMSCheckUpgrade(bool force, const char* name, const char* language)
{
    PackageInfo info;
    if (!IsUsableName(name) ||
        !PackageManager::getInstallPackageInfo(name, info, nullptr, InfoMask::kAllButIcon)) {
        return false;
    }
    PackageBasicInfoMap installed;
    installed.insertPackagae(name, info.version, info.beta, PKG_VERSION_ANY);

    const std::string listLanguage = *util::OrEmpty(language) != '\0' ? language : GetMailLanguage();
    for (const bool official : {true, false}) {
        Json::Value updates;
        if (!getUpdatableRepairablePackageList(force, official, listLanguage, true, false, installed, updates,
                                               false, false)) {
            return false;
        }
        if (!updates.empty()) {
            return true;
        }
    }
    return false;
}

} // namespace QUORPackageServer
