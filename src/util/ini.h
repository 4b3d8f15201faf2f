#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

/// A section of an ini text, with all its keys: the first value of a key counts.
struct IniSection {
    std::string name;
    std::map<std::string, std::string> values;
};

/// The sections of an ini text in the order in which they first appear, read in one pass and the way the
/// system's library reads them: a section named again adds its keys to the first, a line is key=value or
/// key="value" with white space around both dropped, '#' begins a comment line, and keys before the first
/// section belong to none. Fails with E2BIG once more than `limit` sections are named.
std::optional<std::vector<IniSection>> ParseIniSections(std::string_view text, std::size_t limit);
/// Every key of a key=value text with its first value, read in one pass the way the system's library reads
/// all keys of a file: lines as above, and the keys of every section, or of none, alike.
std::map<std::string, std::string> ParseKeyValues(std::string_view text);
/// What such a reader passes over without a word in a key=value text, line by line: a line that is neither
/// blank, a comment, a section nor key=value, and a key given again, whose later values it drops where
/// others would take the last. Empty for a text that every reader reads alike.
std::vector<std::string> KeyValueFaults(std::string_view text);

} // namespace util
