#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

/// Whether the name is one path component that shows as itself: at most NAME_MAX bytes, not starting with
/// '.', and without '/' or a control character (NUL, line breaks, escapes, U+0080 to U+009F). A name from
/// outside becomes part of a path only after this test.
bool IsPlainName(std::string_view name);

/// What follows the last '/'.
std::string BaseName(std::string_view path);
/// What precedes the last '/': "/" for "/a", and "" for "a".
std::string DirName(std::string_view path);

/// Whether `path` is `root` or lies below it, by text alone: compare real paths.
bool IsWithin(std::string_view root, std::string_view path);

/// The absolute path without links; nothing when it does not exist.
std::optional<std::string> RealPath(const std::string& path);
std::optional<std::string> ReadLink(const std::string& path);

// These look at the path itself and follow no link in its last component.
bool IsPresent(const std::string& path);
bool IsLink(const std::string& path);
bool IsRealFile(const std::string& path);
bool IsRealDirectory(const std::string& path);

} // namespace util
