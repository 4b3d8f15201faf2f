#pragma once

#include "quorpkg/http_client.h"
#include "server/pkgcurltool.h"

namespace QUORPackageCore {

class ConfigurationService;

/// Sets each member of the object `params` as its JSON text.
bool SetGivenQueryParams(QUORPackageTool::QueryParams& query, const Json::Value& params);

class HttpClientImpl : public HttpClient {
public:
    explicit HttpClientImpl(ConfigurationService& configuration) : configuration_(configuration) {}

    bool RetrieveServerListViaGet(const std::string& url, const std::string& language, Json::Value& out,
                                  const Json::Value& params) override;
    bool RetrieveServerListViaPost(const std::string& url, const std::string& language, Json::Value& out,
                                   const Json::Value& params) override;

private:
    using Sender = bool (*)(const std::string& url, const QUORPackageTool::QueryParams& query,
                            std::string& reply);

    bool RetrieveServerList(const std::string& url, const std::string& language, const Json::Value& params,
                            Json::Value& out, Sender send);
    bool SetHXInfoQueryParams(QUORPackageTool::QueryParams& query);
    bool SetServerListQueryParams(QUORPackageTool::QueryParams& query, const std::string& language);

    ConfigurationService& configuration_;
};

} // namespace QUORPackageCore
