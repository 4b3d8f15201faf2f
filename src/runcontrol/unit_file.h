#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A unit on its way to disk: a tree of sections that hold keys.
namespace QUORPackageTool::Service {

/// The keys that an override may set, by section. An empty set admits every key of its section.
using AllowedKeys = std::map<std::string, std::set<std::string>>;

/// Adds the allowed keys of an ini file to `conf`. A missing file adds nothing and is no failure.
bool ReadOverrideConf(const std::string& root, const std::string& path, const AllowedKeys& allowed,
                      boost::property_tree::ptree& conf);

/// A key that exists keeps its place; a new one goes to the end of its section.
void MergeConf(boost::property_tree::ptree& conf, const boost::property_tree::ptree& overrides);

/// The text of the unit, one line for each key whatever its value holds; empty on failure.
std::string FormatUnit(const boost::property_tree::ptree& conf, const std::string& package);

/// The account that a package's unit must run as.
struct UnitAccount {
    std::string user;
    std::string group;
};

/// Why a unit of a package that the maker has not signed could take a name that is not its package's, run as
/// other than the package's account, regain root or have root's systemd give it more than the account has;
/// nothing when it cannot. Such a unit is a service or a timer named "pkg-" + package, or "pkg-" + package +
/// "@" + item, and then its type, and uses only settings of a fixed list, for its kind.
std::optional<std::string> FindUnconfined(const std::string& unit, const std::string& text,
                                          const std::string& package, const UnitAccount& account);

/// The folders of a package's own, which its account may change: its registry, and where its links lead now;
/// and those that root's systemd makes and hands to the account for the package's units (/run, /var/lib,
/// /var/cache, /var/log, /etc), as any unit of the package names them or as they stand there as the
/// account's.
std::vector<std::string> PackageTrees(const std::string& package);

/// Why root's systemd would run, follow, open, make or mount what the package's account can change through
/// the unit: a path that lies in one of `trees` and is not a file of root's alone reached through folders of
/// root's alone (util::OpenRootOnlyPath). Such a path may not stand in a command that runs with root's
/// privileges (the unit has no User= or root's, or the command bears "+" or "!"), nor then in what root takes
/// from the unit for it (its working directory and root, where it looks up the program, its variables); and,
/// whatever the unit's User=, not in what root opens, makes or mounts itself (the standard streams' files,
/// the files of variables and credentials, images, roots and bound paths, a socket's paths and links, the PID
/// file, a mount's source and place, and the paths of a path unit that makes their folders). A command of
/// root's is read as a shell would read it, each word also as the text of a shell within, with its relative
/// names looked up where it runs and on its search path; what the check cannot resolve as systemd and the
/// shell will (a variable that the unit does not set, a specifier of the instance, a pattern that may match
/// in `trees`, a command's output) is refused, and so is a setting that UnitSettings::kSettingRules does not
/// know or refuses. systemd's own "$" comes first, each "/" within a word may start a path, and a shell's
/// "cd" moves where relative names lead. A program that takes text of its own language or a command line that
/// the check cannot read (perl -e, awk, xargs, env -S, find -exec, ...) may not run as root, nor may a path
/// through a process's own folders (/proc/self, /dev/fd) stand in what root runs or opens, nor text on the
/// input of a command of root's. What exists of such a path is also refused where it, or a folder on its way,
/// is not root's alone. Nothing when there is none.
std::optional<std::string> FindAccountPathRootUses(const std::string& unit, const std::string& text,
                                                   const std::vector<std::string>& trees);

/// What is linked of such a unit: a service runs in the package's slice, its start ends within the hour also
/// where systemd would wait for ever, as it does for a oneshot's, and systemd's start limit ends its
/// restarts.
std::string ConfinedUnitText(const std::string& unit, const std::string& text, const std::string& package);

/// The seconds of a time span as systemd writes and reads it ("90", "1min 30s", "500ms"); nothing for
/// "infinity", for text that it might read otherwise and for units longer than an hour.
std::optional<double> SpanSeconds(std::string_view span);

/// Replaces the file whole or not at all. Empty content is refused.
bool WriteUnitFile(const std::string& path, const std::string& content);

} // namespace QUORPackageTool::Service
