#pragma once

#include "quorpkg/export.h"

#include <json/value.h>

#include <string>
#include <utility>
#include <vector>

namespace QUORPackageCore {

class ConfigurationService;
class HttpClient;
class PackageInstalledService;

/// The two channels of a keyed list: a JSON object whose members "stable" and "beta" each map package
/// names to the entries that a server offers.
inline constexpr const char* kStableChannel = "stable";
inline constexpr const char* kBetaChannel = "beta";

struct PackageNameVersion {
    std::string name;
    std::string version;
};

/// Walks a keyed list: the stable entries in name order, then the beta entries. The names are taken when
/// the iterator is made, so the entry being visited may be removed.
class QUORPKG_API PackageEntryIterator {
public:
    /// The first position of `list` when `begin` is set, else the one past its last entry.
    PackageEntryIterator(Json::Value& list, bool begin);

    /// The channel and the entry. Throws std::out_of_range at the end.
    std::pair<std::string, Json::Value&> operator*() const;
    /// The name under which the entry is listed. Throws std::out_of_range at the end.
    const std::string& GetName() const;

    PackageEntryIterator& operator++();
    bool operator==(const PackageEntryIterator& other) const;

private:
    Json::Value& list_;
    std::vector<std::string> stableNames_;
    std::vector<std::string> betaNames_;
    int position_ = 0;
};

/// A keyed list as a range: `for (auto [channel, entry] : PackageEntries(list))`.
class PackageEntries {
public:
    explicit PackageEntries(Json::Value& list) : list_(list) {}

    PackageEntryIterator begin() const { return {list_, true}; }
    PackageEntryIterator end() const { return {list_, false}; }

private:
    Json::Value& list_;
};

/// The package lists as the servers sent them, cached on disk for 900 seconds per language. `force`
/// bypasses the cache. After a failed transfer `out` names the error in "sec" and "key".
class QUORPKG_API ServerListRepository {
public:
    virtual ~ServerListRepository();

    /// What the official store offers for these installed versions. Never cached.
    virtual bool GetQuorHistoryByPackages(const std::string& language,
                                          std::vector<PackageNameVersion> packages, Json::Value& out) = 0;
    /// The official store's reply, with the arrays "packages" and "beta_packages".
    virtual bool GetQuorAll(bool force, const std::string& language, Json::Value& out) = 0;
    /// The replies of the feeds by URL, each with "packages". A feed that fails is left out.
    virtual bool GetOtherAll(bool force, const std::string& language, Json::Value& out) = 0;
    /// Whether the list is cached and fresh.
    virtual bool HasQuorAll(const std::string& language) = 0;
    virtual bool HasOtherAll(const std::string& language) = 0;
};

class QUORPKG_API ServerListRepositoryImpl : public ServerListRepository {
public:
    ServerListRepositoryImpl(HttpClient& http, ConfigurationService& configuration,
                             PackageInstalledService& installed);
    ~ServerListRepositoryImpl() override;

    bool GetQuorHistoryByPackages(const std::string& language, std::vector<PackageNameVersion> packages,
                                  Json::Value& out) override;
    bool GetQuorAll(bool force, const std::string& language, Json::Value& out) override;
    bool GetOtherAll(bool force, const std::string& language, Json::Value& out) override;
    bool HasQuorAll(const std::string& language) override;
    bool HasOtherAll(const std::string& language) override;

    std::string GetQuorDataCachePath(const std::string& language);
    std::string GetOtherDataCachePath(const std::string& language);
    /// One fetch, past the cache.
    bool GetQuorServerListFromServer(const std::string& language, Json::Value& out);
    bool GetOtherServerListFromServer(const std::string& url, const std::string& language, Json::Value& out);

private:
    HttpClient& http_;
    ConfigurationService& configuration_;
    PackageInstalledService& installed_;
};

/// The package lists as keyed lists, cached on disk for 900 seconds per language. Every entry is an object
/// with a text "package", completed with "id", "dname", "beta" and "source" ("quor" or "others").
class QUORPKG_API ServerListService {
public:
    virtual ~ServerListService();

    /// What the official store offers for these installed versions. Neither filtered nor cached.
    virtual bool GetQuorHistoryByPackages(const std::string& language,
                                          std::vector<PackageNameVersion> packages, Json::Value& out) = 0;
    /// The official store's list less what this system must not offer, with its "categories" and "banners".
    /// After a failed transfer `out` names the error in "sec" and "key".
    virtual bool GetQuorAll(bool force, const std::string& language, Json::Value& out) = 0;
    /// The newest version of each package of the feeds that the official store does not carry.
    virtual bool GetOtherAll(bool force, const std::string& language, Json::Value& out) = 0;
    /// Whether the list can be had without asking a server.
    virtual bool HasQuorAll(const std::string& language) = 0;
    virtual bool HasOtherAll(const std::string& language) = 0;
};

/// Removes from a keyed list, in place, the entries that this system must not offer.
class QUORPKG_API ServerListFilter {
public:
    virtual ~ServerListFilter();

    /// Packages with "ctl_install" "no" that are not installed. False, with the list unchanged, when the
    /// installed packages cannot be listed.
    virtual bool FilterNotFreshInstallable(Json::Value& list) = 0;
    /// Versions that the version-limit list blocks.
    virtual bool FilterLimited(Json::Value& list) = 0;
    /// Versions that an installed package breaks.
    virtual bool FilterBrokenByOthers(Json::Value& list) = 0;
    /// Packages that an entry force-replaces. A "replaceforcepkgs" that the entry's "replacepkgs" does not
    /// cover is emptied instead.
    virtual bool FilterForceReplacees(Json::Value& list) = 0;
    /// The user-interface compatibility package.
    virtual bool FilterHidden(Json::Value& list) = 0;
};

class QUORPKG_API ServerListFilterImpl : public ServerListFilter {
public:
    ServerListFilterImpl(ConfigurationService& configuration, PackageInstalledService& installed);
    ~ServerListFilterImpl() override;

    bool FilterNotFreshInstallable(Json::Value& list) override;
    bool FilterLimited(Json::Value& list) override;
    bool FilterBrokenByOthers(Json::Value& list) override;
    bool FilterForceReplacees(Json::Value& list) override;
    bool FilterHidden(Json::Value& list) override;

private:
    [[maybe_unused]] ConfigurationService& configuration_;
    PackageInstalledService& installed_;
};

class QUORPKG_API ServerListServiceImpl : public ServerListService {
public:
    ServerListServiceImpl(ServerListRepository& repository, ServerListFilter& filter);
    ~ServerListServiceImpl() override;

    bool GetQuorHistoryByPackages(const std::string& language, std::vector<PackageNameVersion> packages,
                                  Json::Value& out) override;
    bool GetQuorAll(bool force, const std::string& language, Json::Value& out) override;
    bool GetOtherAll(bool force, const std::string& language, Json::Value& out) override;
    bool HasQuorAll(const std::string& language) override;
    bool HasOtherAll(const std::string& language) override;

    /// Drops the filtered list of the official store, which depends on what is installed.
    /// Always 0.
    static int EvictListCache(const std::string& language);

    std::string GetQuorDataCachePath(const std::string& language);
    std::string GetOtherDataCachePath(const std::string& language);

private:
    ServerListRepository& repository_;
    ServerListFilter& filter_;
};

} // namespace QUORPackageCore
