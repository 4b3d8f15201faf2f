// The INFO reader, with every field that a mask can select, and the version and dependency fields after it.

#include "fuzz_support.h"
#include "metadata/pkgdependence.h"
#include "quorpkg/dependency.h"
#include "quorpkg/info_mask.h"
#include "quorpkg/package_info.h"
#include "version_order.h"

#include <cstdint>

using namespace QUORPackageTool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string folder = fuzz::Scratch();
    FUZZ_CHECK(fuzz::WriteFile(folder + "/INFO", {reinterpret_cast<const char*>(data), size}));

    PackageInfo info;
    // The cast gives the list one element type, since a bare nullptr beside the strings would not
    // deduce. All three loads fill the same info, so what follows sees it as the last one left it.
    for (const char* language : {static_cast<const char*>(nullptr), "enu", "ger"}) {
        if (!PMSLoadPKGInfoFile(folder, info, language, InfoMask::kAll)) {
            // One refused load ends the input; the calls below run only on an INFO that loaded for
            // every language.
            return 0;
        }
    }
    // These results are dropped: the calls are here for what the sanitizers find in them.
    PMSCheckPackageVersionVaild(info);
    PMSComparePackageAndOSVersion(info);
    PMSGetOSMinVer(info);
    PMSGetOSMaxVer(info);
    PMSGetOSMinVerNano(info);
    PMSGetOSMaxVerNano(info);
    PMSCheckPackageAvailableInOS(info);
    for (const DepPkgVector& packages : {PMSGetBreakPkgs(info), PMSGetReplacePkgs(info),
                                         PMSGetReplaceForcePkgs(info), PMSGetProvidePkgs(info)}) {
        for (const PackageBasicInfo& package : packages) {
            // Pairs versions from the dependency fields with the package's own, two texts that the
            // input controls separately.
            fuzz::CheckVersionOrder(package.version, info.version);
        }
    }
    std::string dotted;
    int build = 0;
    splitVersionBuild(info.version, dotted, build);
    return 0;
}
