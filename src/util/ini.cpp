#include "util/ini.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>

namespace util {
namespace {

std::string_view Trimmed(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    text.remove_prefix(std::min(text.find_first_not_of(kSpace), text.size()));
    return text.substr(0, text.find_last_not_of(kSpace) + 1);
}

std::string_view TakeLine(std::string_view& text)
{
    const std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(line.size() + 1, text.size()));
    return line;
}

std::optional<std::string_view> SectionName(std::string_view line)
{
    if (line.size() < 2 || !line.starts_with('[') || !line.ends_with(']')) {
        return std::nullopt;
    }
    return Trimmed(line.substr(1, line.size() - 2));
}

// The key and value of a line that has them; the values are C strings to the system's library.
std::optional<std::pair<std::string_view, std::string_view>> KeyAndValue(std::string_view line)
{
    const std::size_t separator = line.find('=');
    if (line.starts_with('#') || separator == 0 || separator == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view value = Trimmed(line.substr(separator + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return std::pair(Trimmed(line.substr(0, separator)), value.substr(0, value.find('\0')));
}

} // namespace

std::optional<std::vector<IniSection>> ParseIniSections(std::string_view text, std::size_t limit)
{
    std::vector<IniSection> sections;
    std::unordered_map<std::string_view, std::size_t> positions;
    std::optional<std::size_t> current;
    for (std::string_view rest = text; !rest.empty();) {
        const std::string_view line = Trimmed(TakeLine(rest));
        if (const auto name = SectionName(line)) {
            const auto [at, added] = positions.emplace(*name, sections.size());
            if (added && sections.size() == limit) {
                errno = E2BIG;
                return std::nullopt;
            }
            if (added) {
                sections.push_back({std::string(*name), {}});
            }
            current = at->second;
        } else if (const auto entry = KeyAndValue(line); entry && current) {
            sections[*current].values.emplace(entry->first, entry->second);
        }
    }
    return sections;
}

std::map<std::string, std::string> ParseKeyValues(std::string_view text)
{
    std::map<std::string, std::string> values;
    for (std::string_view rest = text; !rest.empty();) {
        const std::string_view line = Trimmed(TakeLine(rest));
        if (const auto entry = SectionName(line) ? std::nullopt : KeyAndValue(line)) {
            values.emplace(entry->first, entry->second);
        }
    }
    return values;
}

std::vector<std::string> KeyValueFaults(std::string_view text)
{
    std::vector<std::string> faults;
    std::unordered_map<std::string_view, std::size_t> firstLines;
    std::size_t number = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const std::string_view line = Trimmed(TakeLine(rest));
        ++number;
        if (line.empty() || line.starts_with('#') || SectionName(line)) {
            continue;
        }
        const auto entry = KeyAndValue(line);
        if (!entry) {
            faults.push_back("line " + std::to_string(number) + " is no key=\"value\" line");
        } else if (const auto [first, added] = firstLines.emplace(entry->first, number); !added) {
            faults.push_back("line " + std::to_string(number) + " gives the key " +
                             std::string(entry->first) + " again, which line " +
                             std::to_string(first->second) + " gave");
        }
    }
    return faults;
}

} // namespace util
