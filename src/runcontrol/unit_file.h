#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <map>
#include <set>
#include <string>

// A unit on its way to disk: a tree of sections that hold keys.
namespace QUORPackageTool::Service {

/// The keys that an override may set, by section. An empty set admits every key of its section.
using AllowedKeys = std::map<std::string, std::set<std::string>>;

/// Adds the allowed keys of an ini file to `conf`. A missing file adds nothing and is no failure.
bool ReadOverrideConf(const std::string& path, const AllowedKeys& allowed, boost::property_tree::ptree& conf);

/// A key that exists keeps its place; a new one goes to the end of its section.
void MergeConf(boost::property_tree::ptree& conf, const boost::property_tree::ptree& overrides);

/// The text of the unit, one line for each key whatever its value holds; empty on failure.
std::string FormatUnit(const boost::property_tree::ptree& conf, const std::string& package);

/// Replaces the file whole or not at all. Empty content is refused.
bool WriteUnitFile(const std::string& path, const std::string& content);

} // namespace QUORPackageTool::Service
