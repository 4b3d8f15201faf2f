#include "server/pkgserver.h"

#include "core/system_files.h"
#include "quorpkg/arch.h"
#include "quorpkg/configuration.h"
#include "quorpkg/modules.h"
#include "quorpkg/server.h"
#include "server/pkghttp.h"
#include "tool/language.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/run.h"
#include "util/scope_exit.h"
#include "util/text.h"

#include <quor/device.h>
#include <quor/key_value.h>

#include <openssl/evp.h>
#include <openssl/macros.h>
#include <openssl/md5.h>
#include <openssl/opensslv.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace QUORPackageServer {

using namespace QUORPackageCore;
using namespace QUORPackageTool;

namespace {

constexpr char kKeyringTool[] = "/usr/quor/bin/codesign";

bool GetConfigValue(const char* file, const char* key, std::string& value)
{
    if (QLIBCFileGetKeyValue(file, key, value) < 1) {
        PKG_LOG(LOG_ERR, "Failed to get value of [%s] from [%s]", key, file);
        return false;
    }
    return true;
}

bool GetArch(std::string& arch)
{
    arch = PMSGetSystemArchString();
    if (arch.empty()) {
        PKG_LOG(LOG_ERR, "Failed to get arch");
    }
    return !arch.empty();
}

/// The third number of the product version, 0 when it has fewer.
bool GetMicroVersion(std::string& micro)
{
    std::string version;
    if (QLIBCFileGetKeyValue(kVersionFile, "productversion", version) < 1) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Fail to get key (%s)", "productversion");
        return false;
    }
    int first = 0;
    int third = 0;
    if (std::sscanf(version.c_str(), "%d.%*d.%d", &first, &third) < 1) {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "Fail to sscanf");
        return false;
    }
    micro = std::to_string(third);
    return true;
}

// Only the server's token takes a digest, and loading libcrypto costs every process that links it about a
// millisecond: it is loaded at the first token, and never unloaded.
struct Digests {
    decltype(&EVP_Digest) digest;
    decltype(&EVP_md5) md5;
};

const Digests* LoadedDigests()
{
    static constexpr char kCryptoLibrary[] = "libcrypto.so." OPENSSL_MSTR(OPENSSL_SHLIB_VERSION);
    static std::once_flag once;
    static Digests digests{};
    static bool loaded = false;
    std::call_once(once, [] {
        void* library = dlopen(kCryptoLibrary, RTLD_NOW | RTLD_LOCAL);
        digests.digest = library != nullptr
                             ? reinterpret_cast<decltype(&EVP_Digest)>(dlsym(library, "EVP_Digest"))
                             : nullptr;
        digests.md5 =
            library != nullptr ? reinterpret_cast<decltype(&EVP_md5)>(dlsym(library, "EVP_md5")) : nullptr;
        loaded = digests.digest != nullptr && digests.md5 != nullptr;
        if (!loaded) {
            PKG_LOG(LOG_ERR, "Failed to load %s, %s", kCryptoLibrary, dlerror());
        }
    });
    return loaded ? &digests : nullptr;
}

std::optional<std::string> GetMD5String(const std::string& text)
{
    std::array<unsigned char, MD5_DIGEST_LENGTH> digest{};
    const Digests* crypto = LoadedDigests();
    if (crypto == nullptr ||
        crypto->digest(text.data(), text.size(), digest.data(), nullptr, crypto->md5(), nullptr) != 1) {
        PKG_LOG(LOG_ERR, "Failed to get md5 string from \"%s\".", util::LogExcerpt(text).c_str());
        return std::nullopt;
    }
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += util::Format("%02x", byte);
    }
    return hex;
}

/// The server repeats this: one round more than the first hexadecimal digit of the text's digest.
std::optional<std::string> QUORHxtokenGenerateToken(std::string text)
{
    const auto seed = GetMD5String(text);
    if (!seed) {
        return std::nullopt;
    }
    for (int rounds = std::stoi(seed->substr(0, 1), nullptr, 16) + 1; rounds > 0; --rounds) {
        const auto digest = GetMD5String(text);
        const auto next = digest ? GetMD5String(text + *digest) : std::nullopt;
        if (!next) {
            return std::nullopt;
        }
        text = *next;
    }
    return text;
}

void SetDeviceToken(QueryParams& query)
{
    std::string server;
    if (QLIBCFileGetKeyValue(kDefaultSystemConf, "quorpkg_server", server) < 1 || server.empty()) {
        return;
    }
    const std::string now = std::to_string(std::time(nullptr));
    query["hx_time"] = now;
    if (const auto token = QUORHxtokenGenerateToken(now)) {
        query["hx_token"] = *token;
    } else {
        PKG_LOG_CORE_TIGHT(LOG_ERR, "QUORHxtokenGenerateToken Failed, err=");
    }
}

std::optional<std::string> GetApiAddress()
{
    const auto base = QUORQUORACCTServerConfigGet();
    if (!base) {
        PKG_LOG(LOG_ERR, "Failed to get package_server in %s.", kDefaultSystemConf);
        return std::nullopt;
    }
    return *base + "/api/";
}

} // namespace

bool SetDeviceQueryParams(QueryParams& query)
{
    if (!GetConfigValue(kSystemConf, "timezone", query["timezone"]) ||
        !GetConfigValue(kDefaultSystemConf, "unique", query["unique"]) || !GetArch(query["arch"]) ||
        !GetConfigValue(kVersionFile, "major", query["major"]) ||
        !GetConfigValue(kVersionFile, "minor", query["minor"]) || !GetMicroVersion(query["micro"]) ||
        !GetConfigValue(kVersionFile, "buildnumber", query["build"])) {
        return false;
    }
    if (QLIBCFileGetKeyValue(kVersionFile, "smallfixnumber", query["nano"]) < 1) {
        query["nano"] = "0";
    }
    SetDeviceToken(query);
    return true;
}

bool IsOfTheStore(const std::string& url)
{
    const std::string origin = util::OriginOf(url);
    return !origin.empty() &&
           origin == util::OriginOf(Modules::getConfigurationService().GetPaymentBaseUrl());
}

std::string GetMailLanguage()
{
    std::string language;
    QLIBCFileGetKeyValue(kSystemConf, "maillang", language);
    return language.empty() ? kDefaultLanguage : language;
}

bool PMSQueryPkgServer(std::string language, std::string& reply, const char* url, bool post,
                       const Json::Value& params)
{
    QueryParams query{{"language", language}};
    if (!GetConfigValue(kSystemConf, "package_update_channel", query["package_update_channel"]) ||
        (!params.isNull() && !SetGivenQueryParams(query, params)) || !SetDeviceQueryParams(query)) {
        return false;
    }

    const auto send = [&](const std::string& target, bool asPost) {
        reply.clear();
        return SendRequest(target.c_str(), asPost, reply, &query);
    };
    if (url != nullptr) {
        return send(url, post);
    }
    const auto api = GetApiAddress();
    const ReplyDeadline deadline;
    return api && (send(*api + "getPackageListv2.php", false) || send(*api + "getPackageListv1.php", false));
}

bool PMSGetRecommendPkgList(const char* language, const char* scriptName, Json::Value& list)
{
    if (language == nullptr || scriptName == nullptr) {
        PKG_LOG(LOG_ERR, "Bad Parameter, szLang and szPhpName can not be null");
        return false;
    }
    const auto api = GetApiAddress();
    if (!api) {
        return false;
    }

    const std::string url = *api + scriptName;
    std::string reply;
    if (!PMSQueryPkgServer(language, reply, url.c_str(), false, Json::objectValue)) {
        PKG_LOG(LOG_ERR, "Failed to query package server [%s]", util::WithoutCredentials(url).c_str());
        return false;
    }
    std::string errors;
    auto parsed = ParseReply(reply, &errors);
    if (!parsed) {
        PKG_LOG(LOG_ERR, "failed to do parsing [%s] in [%s]", util::LogExcerpt(errors).c_str(),
                util::LogExcerpt(reply).c_str());
        return false;
    }
    list = std::move(*parsed);
    return true;
}

bool PMSUpdatePkgServerKey(const std::string& feedUrl, Json::Value keyrings)
{
    if (util::IfArray(keyrings).empty()) {
        util::RunTool(kKeyringTool, {"--delserver", feedUrl});
        return true;
    }

    std::string path = "/tmp/keyringXXXXXX";
    util::UniqueFd file(mkostemp(path.data(), O_CLOEXEC));
    if (!file) {
        PKG_LOG(LOG_ERR, "mkstemp failed [%m]");
        return false;
    }
    const util::ScopeExit removeFile([&] { unlink(path.c_str()); });
    if (!util::WriteAll(file.Get(), util::ToCompactJson(keyrings)) || !file.Close()) {
        PKG_LOG(LOG_ERR, "Failed to save keyrings");
        return false;
    }
    return util::RunTool(kKeyringTool, {"--addserver", path, feedUrl}) == 0;
}

} // namespace QUORPackageServer
