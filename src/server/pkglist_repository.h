/*
 * Declares the repository that answers from cache files or fetches the raw lists of the store and
 * the feeds. Its results are neither reshaped nor filtered, which is left to the service that
 * calls it.
 */
#pragma once

#include "quorpkg/server_list.h"

namespace QUORPackageCore {

class HttpClient;

/// Exported with this layout, because host programs build it where they build the locator's services.
class QUORPKG_API ServerListRepositoryImpl : public ServerListRepository {
public:
    // The three services are kept by reference and not owned, so they must outlive the repository.
    ServerListRepositoryImpl(HttpClient& http, ConfigurationService& configuration,
                             PackageInstalledService& installed);

    bool GetQuorHistoryByPackages(const std::string& language, std::vector<PackageNameVersion> packages,
                                  Json::Value& out) override;
    bool GetQuorAll(bool force, const std::string& language, Json::Value& out) override;
    // Succeeds even when single feeds fail; the result is keyed by feed address.
    bool GetOtherAll(bool force, const std::string& language, Json::Value& out) override;
    bool HasQuorAll(const std::string& language) override;
    bool HasOtherAll(const std::string& language) override;

    std::string GetQuorDataCachePath(const std::string& language);
    std::string GetOtherDataCachePath(const std::string& language);
    /// One fetch, past the cache.
    bool GetQuorServerListFromServer(const std::string& language, Json::Value& out);
    // Succeeds only with an array or an object in `out`.
    bool GetOtherServerListFromServer(const std::string& url, const std::string& language, Json::Value& out);

private:
    HttpClient& http_;
    ConfigurationService& configuration_;
    PackageInstalledService& installed_;
};

} // namespace QUORPackageCore
