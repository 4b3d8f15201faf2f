// A package server's reply as a transfer takes it: the bounds that a store's reply must keep, then the parse,
// then what the lists make of each entry.

#include "fuzz_support.h"
#include "metadata/pkgdependence.h"
#include "quorpkg/dependency.h"
#include "quorpkg/package_info.h"
#include "server/pkgcurltool.h"

#include <json/json.h>

#include <cstdint>

using namespace QUORPackageTool;

namespace {

struct Size {
    std::size_t values = 0;
    std::size_t depth = 0;
};

// Counted as the bounds count: each value, and each array or object as one level.
Size Measure(const Json::Value& value)
{
    Size size{1, 0};
    if (value.isArray() || value.isObject()) {
        std::size_t deepest = 0;
        for (const Json::Value& child : value) {
            const Size inner = Measure(child);
            size.values += inner.values;
            deepest = std::max(deepest, inner.depth);
        }
        size.depth = deepest + 1;
    }
    return size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const std::optional<Json::Value> parsed = ParseReply(reply);
    if (!parsed) {
        return 0;
    }
    // What the parse took, the bounds saw before it.
    const Size measured = Measure(*parsed);
    FUZZ_CHECK(IsWithinReplyBounds(reply));
    FUZZ_CHECK(measured.values <= kReplyElements);
    FUZZ_CHECK(measured.depth <= kReplyDepth);

    const Json::Value& list =
        parsed->isObject() && parsed->isMember("packages") ? (*parsed)["packages"] : *parsed;
    if (list.isArray() || list.isObject()) {
        for (const Json::Value& entry : list) {
            PackageInfo info;
            PMSMapJsonToPackageInfo(entry, info);
            getPackageBriefJson(entry);
        }
    }
    return 0;
}
