#pragma once

#include <json/value.h>
#include <json/writer.h> // prints values in failed expectations

#include <string>
#include <sys/types.h>
#include <vector>

// These throw when they cannot do their work, which fails the test.
namespace test {

using Strings = std::vector<std::string>;

/// These three create missing parents.
void MakeFolder(const std::string& path, mode_t mode = 0755);
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
void MakeLink(const std::string& target, const std::string& path);

void WriteScript(const std::string& path, const std::string& shellCommands);
void WriteJson(const std::string& path, const Json::Value& value);

/// Empty, or null, for a missing file.
std::string ReadText(const std::string& path);
Strings ReadLines(const std::string& path);
Json::Value ReadJson(const std::string& path);
/// The sorted names in a folder; none for a missing one.
Strings List(const std::string& folder);

/// None of these follows a link in the last component.
bool Exists(const std::string& path);
mode_t ModeOf(const std::string& path);
/// "user:group"
std::string OwnerOf(const std::string& path);
/// Empty when the path is no link.
std::string TargetOf(const std::string& path);

/// A JSON literal.
Json::Value J(const std::string& text);
/// The value as a file would give it back, which makes its numbers comparable with those of a literal.
Json::Value Reparsed(const Json::Value& value);
/// A temporary where the exported interface takes a non-const reference to what it only reads.
template <typename T>
T& Mutable(T&& value)
{
    return value;
}
/// One member of each element, as text.
Strings Each(const Json::Value& elements, const std::string& key);

} // namespace test
