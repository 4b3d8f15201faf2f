#include <quor/content_extract.h>

#include "support.h"

#include <quor/file.h>

#include <json/value.h>

#include <stdexcept>

namespace QUOR::CONTENT_EXTRACT {
namespace {

const char* GroupOf(ExtensionType type)
{
    return type == ExtensionType::kBasic ? "basic" : "other";
}

void ChangeExtensions(ExtensionType type, const std::function<void(Json::Value&)>& change)
{
    if (!platform::UpdateState("content_extract",
                               [&](Json::Value& state) { change(state[GroupOf(type)]); })) {
        throw std::runtime_error("cannot save the list of extensions");
    }
}

} // namespace

void InstallExtension(const std::string& name, ExtensionType type, const std::string& configPath,
                      const std::string& libraryPath)
{
    for (const std::string& path : {configPath, libraryPath}) {
        if (!QLIBCFileExist(path)) {
            throw std::runtime_error(path + " does not exist");
        }
    }
    ChangeExtensions(type, [&](Json::Value& extensions) {
        extensions[name]["conf"] = configPath;
        extensions[name]["lib"] = libraryPath;
    });
}

void UninstallExtension(const std::string& name, ExtensionType type)
{
    ChangeExtensions(type, [&](Json::Value& extensions) { extensions.removeMember(name); });
}

std::vector<std::string> ListExtensions(ExtensionType type)
{
    const Json::Value state = platform::LoadState("content_extract");
    const Json::Value& extensions = state.isObject() ? state[GroupOf(type)] : Json::Value::nullSingleton();
    return extensions.isObject() ? extensions.getMemberNames() : std::vector<std::string>();
}

} // namespace QUOR::CONTENT_EXTRACT
