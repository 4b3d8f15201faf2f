#include "server/pkghttp.h"

#include "quorpkg/configuration.h"
#include "tool/language.h"
#include "util/json.h"
#include "util/log.h"

#include <quor/szhash.h>

#include <memory>

namespace QUORPackageCore {

using QUORPackageTool::QueryParams;

namespace {

constexpr int kSent = 200;
constexpr int kNotSent = 500;
constexpr int kHashBuckets = 1024;

bool SetValue(QLIBSZHASH* query, const char* key, const std::string& value)
{
    if (QLIBCSzHashSetValue(query, key, value.c_str()) < 0) {
        PKG_LOG_CORE(LOG_ERR, "Failed to set value into hash, key=[%s]", key);
        return false;
    }
    return true;
}

bool SetRequired(QLIBSZHASH* query, const char* key, const std::string& value)
{
    if (value.empty()) {
        PKG_LOG(LOG_ERR, "Failed to get %s", key);
        return false;
    }
    return SetValue(query, key, value);
}

int SendGetRequest(const std::string& url, QLIBSZHASH* query, std::string& reply)
{
    return QUORPackageTool::PMSDownloadSendRequest(url.c_str(), false, reply, query) ? kSent : kNotSent;
}

int SendPostRequest(const std::string& url, QLIBSZHASH* query, std::string& reply)
{
    return QUORPackageTool::PMSDownloadSendRequest(url.c_str(), true, reply, query) ? kSent : kNotSent;
}

} // namespace

HttpClientImpl::HttpClientImpl(ConfigurationService& configuration) : configuration_(configuration) {}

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

bool SetGivenQueryParams(QLIBSZHASH* query, const Json::Value& params)
{
    QueryParams given;
    if (!SetGivenQueryParams(given, params)) {
        return false;
    }
    for (const auto& [name, value] : given) {
        if (QLIBCSzHashSetValue(query, name.c_str(), value.c_str()) < 0) {
            PKG_LOG_CORE(LOG_ERR, "Failed to set param value into hash, key=[%s]", name.c_str());
            return false;
        }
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
    const std::unique_ptr<QLIBSZHASH, void (*)(QLIBSZHASH*)> query(QLIBCSzHashAlloc(kHashBuckets),
                                                                   QLIBCSzHashFree);
    if (!query) {
        PKG_LOG(LOG_ERR, "Failed to allocate memory");
        return false;
    }
    if (!SetHXInfoQueryParams(query.get()) || !SetServerListQueryParams(query.get(), language) ||
        !SetGivenQueryParams(query.get(), params)) {
        return false;
    }

    std::string reply;
    if (send(url, query.get(), reply) != kSent) {
        util::MakeObject(out);
        out["sec"] = "pkgmgr";
        out["key"] = "fail_connect_server";
        return false;
    }

    std::string errors;
    auto parsed = QUORPackageTool::ParseReply(reply, &errors);
    if (!parsed) {
        PKG_LOG(LOG_ERR, "Failed to do json parsing, errmsg=[%s] src=[%s]", util::LogExcerpt(errors).c_str(),
                util::LogExcerpt(reply).c_str());
        return false;
    }
    out = std::move(*parsed);
    return true;
}

bool HttpClientImpl::SetHXInfoQueryParams(QLIBSZHASH* query)
{
    return query != nullptr && SetRequired(query, "timezone", configuration_.GetTimezone()) &&
           SetRequired(query, "unique", configuration_.GetUnique()) &&
           SetRequired(query, "arch", configuration_.GetSystemArch()) &&
           SetValue(query, "major", configuration_.GetQVXMajor()) &&
           SetValue(query, "minor", configuration_.GetQVXMinor()) &&
           SetValue(query, "micro", configuration_.GetQVXMicro()) &&
           SetValue(query, "nano", configuration_.GetQVXNano()) &&
           SetValue(query, "build", configuration_.GetQVXBuild());
}

bool HttpClientImpl::SetServerListQueryParams(QLIBSZHASH* query, const std::string& language)
{
    return SetValue(query, "language", QUORPackageTool::ServerListLanguage(language)) &&
           SetRequired(query, "package_update_channel", configuration_.GetPackageChannel());
}

} // namespace QUORPackageCore
