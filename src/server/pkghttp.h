#pragma once

#include "quorpkg/http_client.h"
#include "server/pkgcurltool.h"

namespace QUORPackageCore {

class ConfigurationService;

/// Sets each member of the object `params` as its JSON text.
bool SetGivenQueryParams(QUORPackageTool::QueryParams& query, const Json::Value& params);
bool SetGivenQueryParams(QLIBSZHASH* query, const Json::Value& params);

/// Exported with this layout, because host programs build it where they build the locator's services.
class QUORPKG_API HttpClientImpl : public HttpClient {
public:
    explicit HttpClientImpl(ConfigurationService& configuration);

    bool RetrieveServerListViaGet(const std::string& url, const std::string& language, Json::Value& out,
                                  const Json::Value& params) override;
    bool RetrieveServerListViaPost(const std::string& url, const std::string& language, Json::Value& out,
                                   const Json::Value& params) override;

    /// Sends the request; 200 when the transfer succeeded, 500 when it failed.
    using Sender = int (*)(const std::string& url, QLIBSZHASH* query, std::string& reply);
    bool RetrieveServerList(const std::string& url, const std::string& language, const Json::Value& params,
                            Json::Value& out, Sender send);
    bool SetHXInfoQueryParams(QLIBSZHASH* query);
    bool SetServerListQueryParams(QLIBSZHASH* query, const std::string& language);

private:
    ConfigurationService& configuration_;
};

} // namespace QUORPackageCore
