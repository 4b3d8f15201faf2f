// Dependency expressions, lists of them, their JSON form and the PKG_DEPS and PKG_CONX files.

#include "quorpkg/dependency.h"
#include "fuzz_support.h"
#include "quorpkg/package_info.h"
#include "version_order.h"

#include <cstdint>

using namespace QUORPackageTool;

namespace {

// A constraint that names a version must hold for that very version.
void CheckConstraint(const PackageBasicInfo& constraint)
{
    // Only the operators that include the named version: ">= 1.2" must hold for 1.2, whereas a
    // strict "> 1.2" must not.
    if (constraint.op == PKG_VERSION_EQ || constraint.op == PKG_VERSION_GE ||
        constraint.op == PKG_VERSION_LE) {
        FUZZ_CHECK(PackageBasicInfo(constraint.name, constraint.version).Satisfies(constraint));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the parser, and without it size - 1 below would wrap around.
    if (size == 0) {
        return 0;
    }
    // May hold NULs: the parsers given c_str() see only the text before the first one, the JSON
    // parser and the file get every byte.
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    DepPkgVector parsed;
    switch (data[0] % 4) {
    case 0: {
        PackageBasicInfo one;
        PMSExplodeDepPKGString(text.c_str(), one);
        // Added whatever the parser made of the text, so a result left by a failed parse is
        // checked too.
        parsed.push_back(one);
        break;
    }
    case 1:
        PMSExplodeDepPKGString(text.c_str(), parsed);
        break;
    case 2:
        PMSParseDepJSONString(text, parsed);
        break;
    default: {
        const std::string path = fuzz::Scratch() + "/PKG_DEPS";
        FUZZ_CHECK(fuzz::WriteFile(path, text));
        PMSLoadDepConfFile(path.c_str(), parsed);
    }
    }
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        CheckConstraint(parsed[i]);
        if (i > 0) {
            // Neighbours only: three entries give two comparisons.
            fuzz::CheckVersionOrder(parsed[i - 1].version, parsed[i].version);
        }
    }
    return 0;
}
