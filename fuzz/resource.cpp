// The resource request of a package, with the variables that a wizard's answers fill in.

#include "quorpkg/resource.h"
#include "fuzz_support.h"
#include "quorpkg/info_service.h"
#include "quorpkg/modules.h"
#include "util/file.h"
#include "util/json.h"

#include <json/json.h>

#include <cstdint>

using namespace QUORPackageTool;

namespace {

// A placeholder that no answer fills leaves its value out, so none reaches a worker.
void CheckFilledIn(const Json::Value& value)
{
    if (value.isString()) {
        const std::string text = value.asString();
        FUZZ_CHECK(text.find("{{") == std::string::npos && text.find("}}") == std::string::npos);
    }
    if (value.isObject() || value.isArray()) {
        for (const Json::Value& child : value) {
            CheckFilledIn(child);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [answers, resource] = fuzz::SplitAtNul({reinterpret_cast<const char*>(data), size});
    const std::string folder = fuzz::FreshPackageFolder();
    FUZZ_CHECK(fuzz::WriteFile(folder + "/conf/resource", resource));

    Json::Value request;
    const std::optional<Json::Value> variables = util::ParseJson(answers);
    if (QUORPackageCore::Modules::getPackageInfoService().LoadResourceByPath(folder, request) && variables &&
        Util::ReplaceVariables(*variables, request)) {
        CheckFilledIn(request);
    }
    util::RemoveTree(folder);
    return 0;
}
