#pragma once

#include <json/forwards.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace QUORPackageCore {

/// The offers of one name that the feed merge weighs. Each is weighed against every other, so a feed of many
/// versions of one name would make the work grow with their square.
inline constexpr std::size_t kOffersOfOneName = 64;

/// Moves the entries of a keyed list into its arrays "packages" and "beta_packages", the shape that host
/// programs read. Its other members stay.
void FlattenChannels(Json::Value& list);

/// The package names of a ":"-separated list of constraints such as "a<2:b", in order, without empty ones.
std::vector<std::string> ExpressionNames(std::string_view list);

/// The names in an entry's "replaceforcepkgs" that its "replacepkgs" names too. Each list is read once, as a
/// store may send long ones.
std::vector<std::string> ForceReplacedNames(const Json::Value& entry);

} // namespace QUORPackageCore
