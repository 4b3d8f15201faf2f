#include "tool/language.h"

#include "core/system_files.h"
#include "util/text.h"

#include <quor/key_value.h>

#include <algorithm>

namespace QUORPackageTool {
namespace {

constexpr std::size_t kMaxLanguageListLength = 255;

} // namespace

std::vector<std::string> SupportedLanguages()
{
    std::string list;
    QLIBCFileGetKeyValue(QUORPackageCore::kDefaultSystemConf, "supplang", list, kMaxLanguageListLength);
    return util::Tokenize(list.empty() ? kDefaultLanguage : list, ",");
}

std::string ServerListLanguage(const std::string& language)
{
    // Read each time: a system update may bring languages, and the file is small.
    const std::vector<std::string> supported = SupportedLanguages();
    return std::ranges::count(supported, language) > 0 ? language : kDefaultLanguage;
}

} // namespace QUORPackageTool
