#include <quor/share.h>

#include "support.h"

#include <quor/error.h>
#include <quor/file.h>
#include <quor/fileop.h>
#include <quor/volume.h>

#include <json/value.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

constexpr char kState[] = "shares";

// Access is the file services' business, which go by the lists and ACL entries.
constexpr mode_t kShareMode = 0777;

void StoreLists(Json::Value& settings, const QUORSharePrivLists& lists)
{
    settings["no_access"] = lists.noAccess;
    settings["read_write"] = lists.readWrite;
    settings["read_only"] = lists.readOnly;
}

// The file services tell shares apart whatever their case: the name of the share that `name` names, as it was
// made, or empty.
std::string Spelt(const Json::Value& shares, const std::string& name)
{
    const auto fold = [](std::string text) {
        std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    for (const std::string& made : shares.isObject() ? shares.getMemberNames() : std::vector<std::string>()) {
        if (fold(made) == fold(name)) {
            return made;
        }
    }
    return {};
}

int ChangeShare(const std::string& name, const std::function<void(Json::Value&)>& change)
{
    bool found = false;
    const bool saved = platform::UpdateState(kState, [&](Json::Value& shares) {
        const std::string spelt = Spelt(shares, name);
        found = !spelt.empty();
        if (found) {
            change(shares[spelt]);
        }
    });
    if (saved && !found) {
        QLIBC_SET_ERROR(CoreError::kNoSuchShare);
    }
    return saved && found ? 0 : -1;
}

} // namespace

int QUORShareGet(const std::string& name, QUORShare& share)
{
    const Json::Value shares = platform::LoadState(kState);
    const std::string spelt = Spelt(shares, name);
    const Json::Value& settings = spelt.empty() ? Json::Value::nullSingleton() : shares[spelt];
    if (!settings.isObject()) {
        QLIBC_SET_ERROR(CoreError::kNoSuchShare);
        return -1;
    }
    share.name = spelt;
    share.path = settings["path"].asString();
    share.encrypted = settings["encrypted"].asBool();
    share.aclMode = settings["acl_mode"].asBool();
    share.skipSmbPerm = settings["skip_smb_perm"].asBool();
    share.privileges = {settings["no_access"].asString(), settings["read_write"].asString(),
                        settings["read_only"].asString()};
    return 0;
}

int QUORShareUpdate(const QUORShare& share)
{
    return ChangeShare(share.name, [&](Json::Value& settings) { StoreLists(settings, share.privileges); });
}

int QUORShareDefaultShareCreate(const std::string& name, const std::string& path, const QUORShareArgs& args)
{
    // Folders of a volume that begin with "@" are the system's.
    if (name.empty() || name.front() == '@') {
        QLIBC_SET_ERROR(CoreError::kBadShareName);
        return -1;
    }
    bool created = false;
    const bool saved = platform::UpdateState(kState, [&](Json::Value& shares) {
        if (!Spelt(shares, name).empty()) {
            QLIBC_SET_ERROR(CoreError::kShareExists);
        } else if (QUORFSMkdirP(path, kKeepOwner, kKeepGroup, kShareMode) == 0) {
            shares[name]["path"] = path;
            shares[name]["no_data_cow"] = args.noDataCow;
            created = true;
        }
    });
    return saved && created ? 0 : -1;
}

bool QLIBShareIsAccessible(const std::string& name)
{
    QUORShare share;
    return QUORShareGet(name, share) == 0 && QLIBCFileCheckDir(share.path);
}

bool QLIBShareIsEncryptedGet(const QUORShare& share)
{
    return share.encrypted;
}

bool QLIBShareIsWinShareGet(const QUORShare& share)
{
    return share.aclMode;
}

bool QLIBShareIsSkipSmbPermGet(const QUORShare& share)
{
    return share.skipSmbPerm;
}

QUORSharePrivLists QLIBSharePrivListGet(const QUORShare& share)
{
    return share.privileges;
}

void QLIBSharePrivListSet(QUORShare& share, const QUORSharePrivLists& lists)
{
    share.privileges = lists;
}

int QUORShareSetAcl(const QUORShare& share, QUORAclAccount kind, const std::string& account,
                    QUORAclPermission permission)
{
    return ChangeShare(share.name, [&](Json::Value& settings) {
        settings["acl"][kind == QUORAclAccount::Group ? "@" + account : account] =
            permission == QUORAclPermission::ReadWrite ? "rw" : "ro";
    });
}

int QUORShareBinPathGet(const std::string& volume, std::string& path)
{
    QUORMountVolInfo info;
    if (QUORMountVolInfoGet(volume, info) < 0) {
        return -1;
    }
    path = info.path;
    return 0;
}

int QUORVolumeServiceVolumeDecideWithVolInfoOpt(const std::string&, std::string& volume, int option)
{
    QUORMountVolInfo info;
    unsigned status = 0;
    if (VolumeAvailGet(0, info, status, option) <= 0) {
        QLIBC_SET_ERROR(CoreError::kNoVolume);
        return -1;
    }
    volume = info.path;
    return 1;
}
