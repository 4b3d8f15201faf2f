#pragma once

#include <string>
#include <vector>

namespace QUORPackageTool {

inline constexpr char kDefaultLanguage[] = "enu";

inline const char* LanguageOrDefault(const char* language)
{
    return language ? language : kDefaultLanguage;
}

/// The system's languages, from its "supplang" setting; the default alone where that is missing or empty.
std::vector<std::string> SupportedLanguages();

/// The language in which a store's lists are asked for and cached: the caller's where the system has it, else
/// the default. A caller's language becomes part of a file's name and of a request, so that only the system's
/// few can.
std::string ServerListLanguage(const std::string& language);

} // namespace QUORPackageTool
