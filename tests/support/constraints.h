#pragma once

#include "quorpkg/dependency.h"

#include <string>

namespace test {

/// The constraints of a ':'-separated list of expressions.
inline QUORPackageTool::DepPkgVector Constraints(const char* expressions)
{
    QUORPackageTool::DepPkgVector constraints;
    QUORPackageTool::PMSExplodeDepPKGString(expressions, constraints);
    return constraints;
}

/// Constraints as text that shows where names end: "(A)(B >= 2)(C 1..3)".
inline std::string Describe(const QUORPackageTool::DepPkgVector& constraints)
{
    constexpr const char* kOperators[] = {"", " = ", " > ", " < ", " >= ", " <= ", " "};
    std::string text;
    for (const QUORPackageTool::PackageBasicInfo& constraint : constraints) {
        text += "(" + constraint.name;
        if (constraint.op != QUORPackageTool::PKG_VERSION_ANY) {
            text += kOperators[constraint.op] + constraint.version;
        }
        if (constraint.op == QUORPackageTool::PKG_VERSION_RANGE) {
            text += ".." + constraint.extra->max_version;
        }
        text += ")";
    }
    return text;
}

} // namespace test
