#pragma once

namespace QUORPackageTool {

inline constexpr char kDefaultLanguage[] = "enu";

inline const char* LanguageOrDefault(const char* language)
{
    return language ? language : kDefaultLanguage;
}

} // namespace QUORPackageTool
