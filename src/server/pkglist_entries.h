#pragma once

#include <json/forwards.h>

#include <string>
#include <vector>

namespace QUORPackageCore {

/// Moves the entries of a keyed list into its arrays "packages" and "beta_packages", the shape that host
/// programs read. Its other members stay.
void FlattenChannels(Json::Value& list);

/// The names in an entry's "replaceforcepkgs" that also occur in the text of its "replacepkgs".
std::vector<std::string> ForceReplacedNames(const Json::Value& entry);

} // namespace QUORPackageCore
