#pragma once

#include <json/forwards.h>

#include <cstddef>
#include <string>
#include <vector>

namespace QUORPackageCore {

/// The offers of one name that the feed merge weighs. Each is weighed against every other, so a feed of many
/// versions of one name would make the work grow with their square.
inline constexpr std::size_t kOffersOfOneName = 64;

/// Moves the entries of a keyed list into its arrays "packages" and "beta_packages", the shape that host
/// programs read. Its other members stay.
void FlattenChannels(Json::Value& list);

/// The names in an entry's "replaceforcepkgs" that also occur in the text of its "replacepkgs".
std::vector<std::string> ForceReplacedNames(const Json::Value& entry);

} // namespace QUORPackageCore
