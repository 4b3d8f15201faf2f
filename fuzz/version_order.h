#pragma once

#include "fuzz_support.h"
#include "metadata/pkgdependence.h"
#include "quorpkg/dependency.h"
#include "quorpkg/package_info.h"

namespace fuzz {

/// What the installer relies on when it compares two versions: each part alone is an order. With both parts,
/// a build counts only where the right-hand version has one, as a constraint reads, so that is no order.
inline void CheckVersionOrder(const std::string& a, const std::string& b)
{
    using namespace QUORPackageTool;
    FUZZ_CHECK(compareVersionString(a, a, PKG_VERSION_EQ, PKG_COMPARE_DEFAULT));
    for (const PKG_COMPARE_FLAG flag : {PKG_COMPARE_DOTTED, PKG_COMPARE_BUILD}) {
        FUZZ_CHECK(compareVersionString(a, a, PKG_VERSION_EQ, flag));
        FUZZ_CHECK(!compareVersionString(a, a, PKG_VERSION_LT, flag));
        const bool less = compareVersionString(a, b, PKG_VERSION_LT, flag);
        FUZZ_CHECK(less == compareVersionString(b, a, PKG_VERSION_GT, flag));
        FUZZ_CHECK(!(less && compareVersionString(b, a, PKG_VERSION_LT, flag)));
        FUZZ_CHECK(compareVersionString(a, b, PKG_VERSION_LE, flag) ==
                   (less || compareVersionString(a, b, PKG_VERSION_EQ, flag)));
    }
}

} // namespace fuzz
