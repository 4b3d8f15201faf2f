#include <quor/key_value.h>

#include "support.h"

#include <quor/error.h>

#include <algorithm>

namespace {

constexpr const char* kSystemSettings = "/etc/quorinfo.conf";

struct Entry {
    std::string_view section;
    std::string_view key; // empty on the line that opens a section
    std::string_view value;
};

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

std::optional<Entry> ParseLine(std::string_view line, std::string_view section)
{
    line = Trimmed(line);
    if (line.starts_with('[') && line.ends_with(']')) {
        return Entry{Trimmed(line.substr(1, line.size() - 2)), {}, {}};
    }
    const std::size_t separator = line.find('=');
    if (line.starts_with('#') || separator == 0 || separator == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view value = Trimmed(line.substr(separator + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    // The values are C strings on the appliance.
    return Entry{section, Trimmed(line.substr(0, separator)), value.substr(0, value.find('\0'))};
}

/// Gives the number of entries for which `visit` answered true, or -1.
template <typename Visitor>
int CountEntries(const std::string& path, Visitor visit)
{
    const auto content = platform::ReadText(path);
    if (!content) {
        return -1;
    }
    int count = 0;
    std::string_view section;
    for (std::string_view rest = *content; !rest.empty();) {
        if (const auto entry = ParseLine(TakeLine(rest), section)) {
            section = entry->section;
            count += visit(*entry) ? 1 : 0;
        }
    }
    return count;
}

int ReplaceKey(const std::string& path, const std::string& key, std::string newLine)
{
    const platform::Descriptor lock = platform::WaitForLock("key_value");
    const auto content = platform::ReadText(path);
    if (!content && QLIBCErrGet() != CoreError::kFileNotFound) {
        return -1;
    }
    std::string rewritten;
    for (std::string_view rest = content ? *content : std::string_view(); !rest.empty();) {
        const std::string_view line = TakeLine(rest);
        if (const auto entry = ParseLine(line, {}); entry && entry->key == key) {
            rewritten += std::exchange(newLine, {});
        } else {
            rewritten.append(line).append("\n");
        }
    }
    return platform::ReplaceText(path, rewritten + newLine) ? 1 : -1;
}

} // namespace

int QLIBCFileGetKeyValue(const std::string& path, const std::string& key, std::string& value,
                         std::size_t maxLength)
{
    bool found = false;
    return CountEntries(path, [&](const Entry& entry) {
        if (found || entry.key.empty() || entry.key != key) {
            return false;
        }
        value = entry.value.substr(0, maxLength);
        found = true;
        return true;
    });
}

bool QLIBCFileCheckKeyValue(const std::string& path, const std::string& key, const std::string& value)
{
    std::string stored;
    return QLIBCFileGetKeyValue(path, key, stored) > 0 && stored == value;
}

int QLIBCFileGetKeys(const std::string& path, std::map<std::string, std::string>& values)
{
    return CountEntries(path, [&](const Entry& entry) {
        return !entry.key.empty() && values.emplace(entry.key, entry.value).second;
    });
}

int QLIBCFileSetKeyValue(const std::string& path, const std::string& key, const std::string& value)
{
    if (key.empty() || key.find_first_of("=\n") != std::string::npos ||
        value.find('\n') != std::string::npos) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return -1;
    }
    return ReplaceKey(path, key, key + "=\"" + value + "\"\n");
}

int QLIBCINFOSetKeyValue(const std::string& key, const std::string& value)
{
    return QLIBCFileSetKeyValue(kSystemSettings, key, value);
}

int QLIBCINFORemoveKey(const std::string& key)
{
    return ReplaceKey(kSystemSettings, key, "");
}

int QLIBCFileEnumSection(const std::string& path, std::vector<std::string>& names)
{
    return CountEntries(path, [&](const Entry& entry) {
        if (!entry.key.empty() || std::find(names.begin(), names.end(), entry.section) != names.end()) {
            return false;
        }
        names.emplace_back(entry.section);
        return true;
    });
}

int QLIBCFileGetSection(const std::string& path, const std::string& section,
                        std::map<std::string, std::string>& values)
{
    return CountEntries(path, [&](const Entry& entry) {
        return entry.section == section && !entry.key.empty() &&
               values.emplace(entry.key, entry.value).second;
    });
}

int QLIBCFileGetSectionValue(const std::string& path, const std::string& section, const std::string& key,
                             std::string& value)
{
    std::map<std::string, std::string> values;
    if (QLIBCFileGetSection(path, section, values) < 0) {
        return -1;
    }
    const auto found = values.find(key);
    if (found == values.end()) {
        QLIBC_SET_ERROR(CoreError::kKeyNotFound);
        return -1;
    }
    value = found->second;
    return 0;
}
