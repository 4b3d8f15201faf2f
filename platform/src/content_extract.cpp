#include <quor/content_extract.h>

#include "support.h"

#include <quor/file.h>

#include <json/value.h>

#include <stdexcept>

namespace QUOR::CONTENT_EXTRACT {
namespace {

void ChangeExtensions(ExtensionType type, const std::function<void(Json::Value&)>& change)
{
    const char* group = type == ExtensionType::kBasic ? "basic" : "other";
    if (!platform::UpdateState("content_extract", [&](Json::Value& state) { change(state[group]); })) {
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

} // namespace QUOR::CONTENT_EXTRACT
