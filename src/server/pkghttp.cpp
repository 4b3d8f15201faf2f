#include "server/pkghttp.h"

#include "quorpkg/configuration.h"
#include "util/json.h"
#include "util/log.h"

namespace QUORPackageCore {

using QUORPackageTool::QueryParams;

namespace {

bool SetRequired(QueryParams& query, const char* key, std::string value)
{
    if (value.empty()) {
        PKG_LOG(LOG_ERR, "Failed to get %s", key);
        return false;
    }
    query[key] = std::move(value);
    return true;
}

bool SendGetRequest(const std::string& url, const QueryParams& query, std::string& reply)
{
    return QUORPackageTool::SendRequest(url.c_str(), false, reply, &query);
}

bool SendPostRequest(const std::string& url, const QueryParams& query, std::string& reply)
{
    return QUORPackageTool::SendRequest(url.c_str(), true, reply, &query);
}

} // namespace

bool SetGivenQueryParams(QueryParams& query, const Json::Value& params)
{
    if (!params.isObject()) {
        PKG_LOG(LOG_ERR, "Failed to set parameter, param should be in json object format");
        return false;
    }
    for (const std::string& name : params.getMemberNames()) {
        query[name] = util::ToCompactJson(params[name]);
    }
    return true;
}

bool HttpClientImpl::RetrieveServerListViaGet(const std::string& url, const std::string& language,
                                              Json::Value& out, const Json::Value& params)
{
    return RetrieveServerList(url, language, params, out, SendGetRequest);
}

bool HttpClientImpl::RetrieveServerListViaPost(const std::string& url, const std::string& language,
                                               Json::Value& out, const Json::Value& params)
{
    return RetrieveServerList(url, language, params, out, SendPostRequest);
}

bool HttpClientImpl::RetrieveServerList(const std::string& url, const std::string& language,
                                        const Json::Value& params, Json::Value& out, Sender send)
{
    QueryParams query;
    if (!SetHXInfoQueryParams(query) || !SetServerListQueryParams(query, language) ||
        !SetGivenQueryParams(query, params)) {
        return false;
    }

    std::string reply;
    if (!send(url, query, reply)) {
        util::MakeObject(out);
        out["sec"] = "pkgmgr";
        out["key"] = "fail_connect_server";
        return false;
    }

    std::string errors;
    auto parsed = util::ParseJson(reply, &errors);
    if (!parsed) {
        PKG_LOG(LOG_ERR, "Failed to do json parsing, errmsg=[%s] src=[%s]", errors.c_str(), reply.c_str());
        return false;
    }
    out = std::move(*parsed);
    return true;
}

bool HttpClientImpl::SetHXInfoQueryParams(QueryParams& query)
{
    if (!SetRequired(query, "timezone", configuration_.GetTimezone()) ||
        !SetRequired(query, "unique", configuration_.GetUnique()) ||
        !SetRequired(query, "arch", configuration_.GetSystemArch())) {
        return false;
    }
    query["major"] = configuration_.GetQVXMajor();
    query["minor"] = configuration_.GetQVXMinor();
    query["micro"] = configuration_.GetQVXMicro();
    query["nano"] = configuration_.GetQVXNano();
    query["build"] = configuration_.GetQVXBuild();
    return true;
}

bool HttpClientImpl::SetServerListQueryParams(QueryParams& query, const std::string& language)
{
    query["language"] = language;
    return SetRequired(query, "package_update_channel", configuration_.GetPackageChannel());
}

} // namespace QUORPackageCore
