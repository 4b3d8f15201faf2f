/*
 * Registers a package's content extraction extensions with the extraction library and removes them
 * again. Acquire and release both walk the request's extensions through ForEachExtension, one with
 * Install and the other with Uninstall. Install claims three names, publishes copies of the config
 * and the library, and only then registers the copies' paths. Uninstall goes by the request alone
 * and uses the claims to tell what the package really holds.
 */
#include "quorpkg/workers/content_extractor.h"

#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/shared_names.h"
#include "workers/worker_support.h"

#include <quor/content_extract.h>

#include <algorithm>
#include <exception>

namespace QUORPackageTool::Resource {
namespace {

using QUOR::CONTENT_EXTRACT::ExtensionType;

ExtensionType TypeNamed(const std::string& name)
{
    // Any name but "basic" counts as other, so an unknown type is not an error.
    return name == "basic" ? ExtensionType::kBasic : ExtensionType::kOther;
}

// The registry's key: every package's extensions of a type share it.
std::string RegistryItem(const std::string& type, const std::string& name)
{
    // Goes through TypeNamed so that the key follows the type that is registered: "basic" with "a"
    // gives "basic/a", while "x" and "y" with "a" both give "other/a" and so compete for one
    // entry.
    return (TypeNamed(type) == ExtensionType::kBasic ? "basic/" : "other/") + name;
}

// Returns false so that a caller can log and fail in one statement, as Refused does.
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

// The extraction service runs as root and loads the library: it gets copies that the package's account
// cannot change.
bool Install(const ActionInfo& info, const Json::Value& extension)
{
    const auto name = util::OptionalTextMember(extension, "name");
    const auto type = util::OptionalTextMember(extension, "type");
    const auto config = PathOf(info, extension, "conf-relpath");
    const auto library = PathOf(info, extension, "lib-relpath");
    // All members are checked, and the name is tried with Encode, before the first claim, so a
    // malformed entry leaves no name held.
    if (!name || !type || !config || !library ||
        !SharedNames::Encode(SharedNames::kExtractorConfig, info.GetPkgName(), *name)) {
        return Malformed(extension);
    }
    const std::string& package = info.GetPkgName();
    // The registry entry is claimed first, and each later claim is tried only if the one before it
    // succeeded. A package that does not get the entry therefore never reaches the files or the
    // registration.
    const auto entry = SharedNames::Claim(SharedNames::kExtractorName, package, RegistryItem(*type, *name));
    const auto configCopy =
        entry ? SharedNames::Claim(SharedNames::kExtractorConfig, package, *name) : std::nullopt;
    const auto libraryCopy =
        configCopy ? SharedNames::Claim(SharedNames::kExtractorLibrary, package, *name) : std::nullopt;
    if (!entry || !configCopy || !libraryCopy || !MakeSystemFolder(util::DirName(configCopy->Path())) ||
        !PublishTrustedFile(info, *config, configCopy->Path()) ||
        !PublishTrustedFile(info, *library, libraryCopy->Path())) {
        return false;
    }
    // The library reports failure by throwing, which becomes a false result here. The claims and
    // copies made above stay in place; Uninstall is what releases them.
    try {
        QUOR::CONTENT_EXTRACT::InstallExtension(*name, TypeNamed(*type), configCopy->Path(),
                                                libraryCopy->Path());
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
    using enum SharedNames::Released;
    const std::string& package = info.GetPkgName();
    // The config and library names are released before the entry, and a failure here returns with
    // the entry still held, so a later call can try again.
    if (SharedNames::Release(SharedNames::kExtractorConfig, package, *name) == kFailed ||
        SharedNames::Release(SharedNames::kExtractorLibrary, package, *name) == kFailed) {
        return false;
    }
    // kNothing means that the package does not hold this entry, as when Install was refused it.
    // That is a success, but the extension must stay registered, since it may be another
    // package's. Only kDone leads on to unregistering.
    if (const auto entry =
            SharedNames::Release(SharedNames::kExtractorName, package, RegistryItem(*type, *name));
        entry != kDone) {
        return entry == kNothing;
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
    // An empty array succeeds, whereas a value that is not an array has failed above.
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
    // The request also lists extensions that Install never reached. Uninstall passes over these,
    // because releasing a name that is not held is no failure.
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
