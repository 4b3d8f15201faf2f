// A unit that a stranger's package brings, as the check that confines it reads it, against systemd's own way
// of reading a unit file: what the check lets through must run as the package's account and never as root.

#include "fuzz_support.h"
#include "runcontrol/unit_file.h"

#include <cstdint>
#include <optional>
#include <set>
#include <sstream>

using namespace QUORPackageTool::Service;

namespace {

constexpr char kWhitespace[] = " \t\n\r";
const std::set<std::string> kCommandKeys = {"ExecCondition", "ExecStartPre", "ExecStart",   "ExecStartPost",
                                            "ExecReload",    "ExecStop",     "ExecStopPost"};

std::string Stripped(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(kWhitespace);
    return begin == std::string::npos ? std::string()
                                      : text.substr(begin, text.find_last_not_of(kWhitespace) - begin + 1);
}

// What systemd makes of the service: the last User= and Group=, whether a command or a setting gives root
// back, and whether root makes, hands over or probes a path for it before it starts.
struct Service {
    std::optional<std::string> user;
    std::optional<std::string> group;
    bool rootRegained = false;
    bool pathTouchedAsRoot = false;
};

// systemd's checks of paths, after "Condition" or "Assert", the folders that it makes for the service and the
// paths that it mounts there.
bool TouchesPathAsRoot(const std::string& section, const std::string& key)
{
    // systemd passes over the keys of extensions, which begin with "X-".
    if (key.starts_with("X-")) {
        return false;
    }
    if (section == "Unit") {
        for (const std::string_view kind : {"Condition", "Assert"}) {
            const std::string_view check =
                std::string_view(key).substr(key.starts_with(kind) ? kind.size() : 0);
            if (check.size() < key.size() && (check.starts_with("Path") || check.starts_with("Directory") ||
                                              check.starts_with("File") || check == "NeedsUpdate")) {
                return true;
            }
        }
        return false;
    }
    return section == "Service" &&
           ((key.ends_with("Directory") && key != "WorkingDirectory") || key.ends_with("Paths"));
}

// The first word of a command after systemd's unquoting of '"', '\'' and C escapes, as far as prefixes go.
bool HasRootPrefix(const std::string& value)
{
    std::string word;
    char quote = 0;
    for (std::size_t i = value.find_first_not_of(kWhitespace); i != std::string::npos && i < value.size();
         ++i) {
        const char c = value[i];
        if (quote == 0 && std::string_view(kWhitespace).find(c) != std::string_view::npos) {
            break;
        }
        if (c == '"' || c == '\'') {
            quote = quote == c ? 0 : quote == 0 ? c : quote;
            continue;
        }
        if (c == '\\' && i + 1 < value.size()) {
            // Any escape may stand for a prefix character.
            word += '+';
            break;
        }
        word += c;
    }
    const std::string prefixes = word.substr(0, word.find_first_not_of("-@:+!|"));
    return prefixes.find_first_of("+!") != std::string::npos;
}

// Lines end at "\n", "\r", "\r\n" or NUL. A line whose first character that is no blank is '#' or ';' is
// skipped whole, also in the middle of a continued line. A line whose last character is a backslash that no
// other one escapes goes on in the next.
Service ReadAsSystemd(const std::string& text)
{
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        if (text[i] == '\n' || text[i] == '\r' || text[i] == '\0') {
            lines.emplace_back();
        } else {
            lines.back() += text[i];
        }
    }
    Service service;
    std::string section;
    std::string continued;
    bool continuing = false;
    for (const std::string& raw : lines) {
        const std::string stripped = Stripped(raw);
        if (!stripped.empty() && (stripped[0] == '#' || stripped[0] == ';')) {
            continue;
        }
        std::string line = raw;
        const std::size_t kept = line.find_last_not_of('\\');
        if ((line.size() - (kept == std::string::npos ? 0 : kept + 1)) % 2 == 1) {
            line.back() = ' ';
            continued += line;
            continuing = true;
            continue;
        }
        line = Stripped(continuing ? continued + line : line);
        continued.clear();
        continuing = false;
        if (line.empty()) {
            continue;
        }
        if (line[0] == '[') {
            section = line.back() == ']' ? line.substr(1, line.size() - 2) : std::string();
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = Stripped(line.substr(0, equals));
        const std::string value = Stripped(line.substr(equals + 1));
        service.pathTouchedAsRoot = service.pathTouchedAsRoot || TouchesPathAsRoot(section, key);
        if (section != "Service") {
            continue;
        }
        if (key == "User") {
            service.user = value;
        } else if (key == "Group") {
            service.group = value;
        } else if (key == "PermissionsStartOnly" || (kCommandKeys.contains(key) && HasRootPrefix(value))) {
            service.rootRegained = true;
        }
    }
    return service;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (FindUnconfined("pkg-fuzz.service", text, "fuzz", {"fuzz", "fuzz"})) {
        return 0;
    }
    const Service service = ReadAsSystemd(text);
    FUZZ_CHECK(service.user == "fuzz");
    FUZZ_CHECK(service.group == "fuzz");
    FUZZ_CHECK(!service.rootRegained);
    FUZZ_CHECK(!service.pathTouchedAsRoot);
    return 0;
}
