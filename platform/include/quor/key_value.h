#pragma once

#include <map>
#include <string>
#include <vector>

// Key=value and ini files of the core system library. A line is key=value or key="value", of any length;
// white space around both is dropped, '#' begins a comment line, and the first line of a key counts.
// A negative result means that the file could not be read or written, and sets the core error.

/// 1 and the value, cut to `maxLength` bytes, when the key is there; 0 when it is not.
int QLIBCFileGetKeyValue(const std::string& path, const std::string& key, std::string& value,
                         std::size_t maxLength = std::string::npos);

/// Whether the key has exactly this value.
bool QLIBCFileCheckKeyValue(const std::string& path, const std::string& key, const std::string& value);

/// Adds every key of the file to `values`, in one pass, and gives their number.
int QLIBCFileGetKeys(const std::string& path, std::map<std::string, std::string>& values);

/// Writes the line key="value" in place of the key's lines, or at the end. Refuses line breaks. The file is
/// created when missing, and otherwise replaced whole with its owner and mode.
int QLIBCFileSetKeyValue(const std::string& path, const std::string& key, const std::string& value);

/// Sets or removes a key of /etc/quorinfo.conf.
int QLIBCINFOSetKeyValue(const std::string& key, const std::string& value);
int QLIBCINFORemoveKey(const std::string& key);

/// Appends the names of the ini sections, each once and in the file's order, and gives their number.
int QLIBCFileEnumSection(const std::string& path, std::vector<std::string>& names);

/// Adds the keys of one section to `values` and gives their number.
int QLIBCFileGetSection(const std::string& path, const std::string& section,
                        std::map<std::string, std::string>& values);

/// 0 and the value when the section holds the key; negative otherwise.
int QLIBCFileGetSectionValue(const std::string& path, const std::string& section, const std::string& key,
                             std::string& value);
