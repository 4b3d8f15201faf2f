#pragma once

#include "quorpkg/export.h"

#include <curl/curl.h>
#include <json/forwards.h>

#include <string>

struct QLIBSZHASH;

namespace QUORPackageCore {

class ConfigurationService;

/// Sends a list request that describes this device to a package server and parses the JSON reply.
class QUORPKG_API HttpClient {
public:
    virtual ~HttpClient();

    /// Each member of the object `params` travels as its JSON text, so a string keeps its quotes. `out`
    /// becomes the reply, of whatever type; after a failed transfer it gains the members "sec" and "key".
    virtual bool RetrieveServerListViaGet(const std::string& url, const std::string& language,
                                          Json::Value& out, const Json::Value& params) = 0;
    virtual bool RetrieveServerListViaPost(const std::string& url, const std::string& language,
                                           Json::Value& out, const Json::Value& params) = 0;
};

class QUORPKG_API HttpClientImpl : public HttpClient {
public:
    explicit HttpClientImpl(ConfigurationService& configuration);
    ~HttpClientImpl() override;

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

/// Sets each member of the object `params` in the query as its JSON text. False for anything but an object.
QUORPKG_API bool SetGivenQueryParams(QLIBSZHASH* query, const Json::Value& params);

} // namespace QUORPackageCore

/// The transfer layer. It speaks only HTTP and HTTPS, in redirects too. A `handle` is a libcurl easy handle
/// that the caller owns. The parameters of a request are a string hash that the caller owns; values are
/// percent-encoded, keys are sent as they are.
namespace QUORPackageTool {

/// Points the handle at `url` and sets redirects, certificate checks, time limits and the User-Agent.
QUORPKG_API bool PMSCurlSetupConfig(void* handle, const char* url);

/// Appends the parameters to the growable text `*body` of `*capacity` bytes (null and 0 to start) and makes
/// the handle POST it. The caller frees `*body` with free() after the transfer.
QUORPKG_API bool PMSCurlSetPostField(void* handle, QLIBSZHASH* params, char** body, int* capacity);

/// `out` becomes `url` with the parameters added to its query.
QUORPKG_API bool PMSCurlGetQueryURL(void* handle, const char* url, QLIBSZHASH* params, std::string& out);

/// Whether a libcurl result code stands for a failure that may pass.
QUORPKG_API bool PMSIsCurlRetRetryable(CURLcode curlCode);

/// One request, tried up to three times. True when the server answered 200 with a body, which `reply` then
/// holds. After the third transient failure `reply` is a JSON error; any other failure leaves it alone.
/// Without `params` the request is a GET, whatever `post` says.
QUORPKG_API bool PMSDownloadSendRequest(const char* url, bool post, std::string& reply, QLIBSZHASH* params);

/// Downloads `url` and replaces `path` whole, or leaves it as it was. The last three arguments may be null.
QUORPKG_API bool PMSDownloadFile(const char* url, const char* path, std::string* contentType,
                                 std::string* effectiveUrl, int* timeoutSeconds);

/// The PKG_ERRCODE of the last failed PMSDownloadFile of this thread, 0 when none has failed.
QUORPKG_API int getResult();

/// Waits for a lock on an existing file. Returns the descriptor that holds it, negative on failure.
QUORPKG_API int PMSLockFile(const char* path, bool exclusive);
QUORPKG_API void PMSUnlockFile(int fd);

/// `name` becomes what follows the last "/" of `url`, without the query.
QUORPKG_API void PMSParseUrlToFileName(const char* url, std::string& name);

} // namespace QUORPackageTool
