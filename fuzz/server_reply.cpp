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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::CallBounds bounds(size, fuzz::kListCall);
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const std::optional<Json::Value> parsed = ParseReply(reply);
    if (!parsed) {
        return 0;
    }
    // What the parse took, the bounds saw before it.
    const fuzz::Size measured = fuzz::Measure(*parsed);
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
