#include "quorpkg/workers/content_extractor.h"

#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/worker_support.h"

#include <quor/content_extract.h>

#include <algorithm>
#include <exception>

namespace QUORPackageTool::Resource {
namespace {

using QUOR::CONTENT_EXTRACT::ExtensionType;

// The extraction service runs as root and loads the library: it gets copies that the package's account
// cannot change.
constexpr char kCopyFolder[] = "/usr/local/lib/content-extract";

ExtensionType TypeNamed(const std::string& name)
{
    return name == "basic" ? ExtensionType::kBasic : ExtensionType::kOther;
}

bool Malformed(const Json::Value& extension)
{
    PKG_LOG(LOG_ERR, "Malformed extension: %s", util::ToCompactJson(extension).c_str());
    return false;
}

bool Refused(const char* call, const Json::Value& extension, const std::exception& error)
{
    PKG_LOG(LOG_ERR, "%s failed, ext=%s, reason=%s", call, util::ToCompactJson(extension).c_str(),
            error.what());
    return false;
}

// Nothing when the member is missing or leads out of the payload.
std::optional<std::string> PathOf(const ActionInfo& info, const Json::Value& extension, const char* key)
{
    const auto relPath = util::OptionalTextMember(extension, key);
    std::string path;
    return relPath && JoinPayloadPath(info, *relPath, path) ? std::optional(path) : std::nullopt;
}

// Where the copy of an extension's file lies; nothing for a name that cannot be part of a file name.
std::optional<std::string> CopyOf(const ActionInfo& info, const std::string& name, const char* suffix)
{
    const std::string fileName = info.GetPkgName() + '-' + name + suffix;
    return util::IsPlainName(fileName) ? std::optional(kCopyFolder + ('/' + fileName)) : std::nullopt;
}

bool Install(const ActionInfo& info, const Json::Value& extension)
{
    const auto name = util::OptionalTextMember(extension, "name");
    const auto type = util::OptionalTextMember(extension, "type");
    const auto config = PathOf(info, extension, "conf-relpath");
    const auto library = PathOf(info, extension, "lib-relpath");
    const auto configCopy = name ? CopyOf(info, *name, ".conf") : std::nullopt;
    const auto libraryCopy = name ? CopyOf(info, *name, ".so") : std::nullopt;
    if (!name || !type || !config || !library || !configCopy || !libraryCopy) {
        return Malformed(extension);
    }
    if (!MakeSystemFolder(kCopyFolder) || !PublishTrustedFile(info, *config, *configCopy) ||
        !PublishTrustedFile(info, *library, *libraryCopy)) {
        return false;
    }
    try {
        QUOR::CONTENT_EXTRACT::InstallExtension(*name, TypeNamed(*type), *configCopy, *libraryCopy);
        return true;
    } catch (const std::exception& error) {
        return Refused("InstallExtension", extension, error);
    }
}

bool Uninstall(const ActionInfo& info, const Json::Value& extension)
{
    const auto name = util::OptionalTextMember(extension, "name");
    const auto type = util::OptionalTextMember(extension, "type");
    if (!name || !type) {
        return Malformed(extension);
    }
    for (const char* suffix : {".conf", ".so"}) {
        if (const auto copy = CopyOf(info, *name, suffix)) {
            RemoveInstalledFile(*copy);
        }
    }
    try {
        QUOR::CONTENT_EXTRACT::UninstallExtension(*name, TypeNamed(*type));
        return true;
    } catch (const std::exception& error) {
        return Refused("UninstallExtension", extension, error);
    }
}

// Stops at the first extension that fails.
int ForEachExtension(const Json::Value& request, const std::function<bool(const Json::Value&)>& step)
{
    const Json::Value& extensions = util::Member(request, "extensions");
    if (!extensions.isArray()) {
        PKG_LOG(LOG_ERR, "Malformed cfg: %s", util::ToCompactJson(request).c_str());
        return kWorkerFailed;
    }
    return WorkerResult(std::all_of(extensions.begin(), extensions.end(), step));
}

} // namespace

int ContentExtractor::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    return ForEachExtension(request, [&](const Json::Value& extension) { return Install(info, extension); });
}

int ContentExtractor::Release(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    return ForEachExtension(request,
                            [&](const Json::Value& extension) { return Uninstall(info, extension); });
}

ContentExtractor::~ContentExtractor() = default;

int ContentExtractor::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                               WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
