#include "workers/nginx_directives.h"

#include "util/text.h"
#include "workers/worker_support.h"

#include <quor/account.h>

#include <algorithm>
#include <cctype>
#include <span>
#include <vector>

namespace QUORPackageTool::Resource::Nginx {
namespace {

// Root's web server reads its configuration and code from these folders alone.
constexpr const char* kRootsWebFolders[] = {"/etc/nginx", "/usr/local/etc/nginx", "/usr/lib/nginx",
                                            "/usr/share/nginx"};
// Those from which its master may read a file of root's as data for a fragment, a key, say.
constexpr const char* kRootsDataFolders[] = {
    "/etc/nginx", "/usr/local/etc/nginx", "/usr/lib/nginx",   "/usr/share/nginx", "/etc/ssl",
    "/var/log",   "/var/lib/nginx",       "/var/cache/nginx", "/run/nginx"};
// Those in which its master may make or write a file, or a folder for the workers: none that anything reads
// as configuration, where a log of what clients send would become root's.
constexpr const char* kRootsWrittenFolders[] = {"/var/log", "/var/lib/nginx", "/var/cache/nginx",
                                                "/run/nginx"};

// The user that the system's configuration runs the workers as, to whom the master hands their folders.
constexpr char kWorkersUser[] = "www-data";

// Where root's web server, started as the system starts it, takes a relative name from.
constexpr char kRootsConfFolder[] = "/etc/nginx";
constexpr char kRootsPrefix[] = "/usr/share/nginx";

// What a placeholder of a template stands for while the check reads it: no character of the web server's
// syntax, so that the word around it stays one word, as the setting's plain word keeps it.
constexpr char kSetting = '\x01';

// The commands of the TLS library's that the web server hands it, by whether their value names a file; the
// library takes their names in any case. Any other, such as those that take a store's URI, is refused.
constexpr std::string_view kTlsCommandsOfFiles[] = {
    "Certificate",  "PrivateKey",    "ServerInfoFile", "ChainCAFile",  "ChainCAPath",  "VerifyCAFile",
    "VerifyCAPath", "RequestCAFile", "ClientCAFile",   "ClientCAPath", "DHParameters",
};
constexpr std::string_view kTlsCommandsOfValues[] = {
    "CipherString",   "Ciphersuites",        "Curves",
    "Groups",         "SignatureAlgorithms", "ClientSignatureAlgorithms",
    "MinProtocol",    "MaxProtocol",         "Options",
    "ECDHParameters", "NumTickets",          "RecordPadding",
    "Protocol",       "VerifyMode"};

bool EndsWord(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == ';' || c == '{';
}

// The web server's escapes: a backslash before any other character stays.
std::string Unescape(std::string_view raw)
{
    std::string word;
    for (std::size_t at = 0; at < raw.size(); ++at) {
        const char next = at + 1 < raw.size() ? raw[at + 1] : '\0';
        if (raw[at] == '\\' && std::string_view("\"'\\trn").find(next) != std::string_view::npos) {
            word += next == 't' ? '\t' : next == 'r' ? '\r' : next == 'n' ? '\n' : next;
            ++at;
        } else {
            word += raw[at];
        }
    }
    return word;
}

// One word at `at`, read as the web server reads it, which `at` then passes. Nothing for an open quote.
std::optional<std::string> ReadWord(std::string_view text, std::size_t& at)
{
    const char quote = text[at] == '"' || text[at] == '\'' ? text[at] : '\0';
    const std::size_t start = quote ? ++at : at;
    for (; at < text.size() && (quote ? text[at] != quote : !EndsWord(text[at])); ++at) {
        // A brace after '$' opens a variable's name, not a block.
        if (text[at] == '\\' || (!quote && text[at] == '$' && at + 1 < text.size() && text[at + 1] == '{')) {
            ++at;
        }
    }
    if (at > text.size() || (quote && at == text.size())) {
        return std::nullopt;
    }
    std::string word = Unescape(text.substr(start, at - start));
    at += quote ? 1 : 0;
    return word;
}

// The template with each "{{key}}" as kSetting; nothing when a brace pair is no placeholder that the check
// can read, as the web server would then read braces that the check did not.
std::optional<std::string> MarkSettings(std::string_view text)
{
    std::string marked;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t open = text.find("{{", at);
        marked.append(text.substr(at, open - at));
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = text.find("}}", open + 2);
        const std::string_view key =
            text.substr(open + 2, close == std::string_view::npos ? 0 : close - open - 2);
        if (key.empty() || !std::ranges::all_of(key, [](unsigned char c) {
                return std::isalnum(c) != 0 || c == '_' || c == '.' || c == '-';
            })) {
            return std::nullopt;
        }
        marked += kSetting;
        at = close + 2;
    }
    return marked;
}

std::string Quoted(std::string_view word)
{
    std::string shown = "\"";
    for (const char c : word) {
        shown += c == kSetting ? std::string("{{setting}}") : std::string(1, c);
    }
    return shown + "\"";
}

bool IsTlsCommandIn(std::span<const std::string_view> commands, std::string_view command)
{
    return std::ranges::any_of(
        commands, [command](std::string_view known) { return util::EqualsIgnoreCase(known, command); });
}

// Why the file that a directive names is refused, if it is: it must be a literal name of a file of root's
// alone, or one of the forms of the directive that name none.
std::optional<std::string> RefuseName(Use use, Base base, Forms forms, std::string_view name,
                                      std::span<const std::string> accountTrees)
{
    if (name.find(kSetting) != std::string_view::npos) {
        return "takes " + Quoted(name) + " from a setting, which could name any file; give the name itself";
    }
    if (name.find('$') != std::string_view::npos) {
        return "names " + Quoted(name) + ", which holds a variable that root's web server fills in later; " +
               "give the name itself";
    }
    const bool log = forms == kLogTargets && (name == "off" || name == "stderr" ||
                                              name.starts_with("syslog:") || name.starts_with("memory:"));
    if (log || (forms == kInlineData && name.starts_with("data:"))) {
        return std::nullopt;
    }
    // "engine:" has the TLS library load code, and other forms are the library's or nothing that the check
    // knows.
    const std::size_t colon = name.find(':');
    if (colon != std::string_view::npos && name.substr(0, colon).find('/') == std::string_view::npos) {
        return "names " + Quoted(name) +
               ", a form that is no file's name; give the absolute name of a file of root's";
    }
    if (!name.starts_with('/') && base == kNone) {
        return "names the relative " + Quoted(name) + ", which depends on where root's web server runs; " +
               "give an absolute name";
    }
    const std::string path =
        name.starts_with('/')
            ? std::string(name)
            : std::string(base == kConfFolder ? kRootsConfFolder : kRootsPrefix) + "/" + std::string(name);
    // The web server expands a pattern, and ".*" would match "..": only the last component may hold one, and
    // not at its start.
    const std::size_t pattern = path.find_first_of("*?[");
    const std::size_t last = path.rfind('/') + 1;
    if (use == kObeys && pattern != std::string::npos &&
        (pattern < last || std::string_view(path).substr(last).starts_with('.'))) {
        return "names " + Quoted(name) + ", a pattern that could match names outside its folder; " +
               "give a pattern only in the last part of the name, not at its start";
    }
    const bool written = use == kWrites || use == kHandsOver || use == kListens;
    const auto folders = written         ? std::span<const char* const>(kRootsWrittenFolders)
                         : use == kReads ? std::span<const char* const>(kRootsDataFolders)
                                         : std::span<const char* const>(kRootsWebFolders);
    const RootsUse takes = use == kWrites                                  ? RootsUse::kWrites
                           : use == kHandsOver                             ? RootsUse::kHandsOver
                           : use == kListens                               ? RootsUse::kBinds
                           : pattern != std::string::npos && use == kObeys ? RootsUse::kReadsMatches
                                                                           : RootsUse::kReads;
    uid_t workers = 0;
    gid_t group = 0;
    if ((use == kHandsOver || use == kWrites) && QUORUserGetUGID(kWorkersUser, &workers, &group) != 0) {
        workers = 0;
    }
    if (const auto cause = FindNotRootsAlone(path, takes, folders, accountTrees, workers)) {
        const char* has = use == kObeys       ? "read as its configuration"
                          : use == kLoads     ? "load as code"
                          : use == kHandsOver ? "make, as root, and hand to its workers"
                                              : "open, as root,";
        return std::string("has root's web server ") + has + " " + Quoted(name) + ", but " + *cause +
               (use == kHandsOver ? "; name a new folder, or one of its workers', in "
                                  : "; name one of root's alone in ") +
               (use == kReads ? "/etc/ssl, /var/log or the web server's own folders"
                : written     ? "/var/log, /var/lib/nginx, /var/cache/nginx or /run/nginx"
                              : "the web server's folders");
    }
    return std::nullopt;
}

// Why a statement is refused, if it is.
std::optional<std::string> RefuseStatement(const std::vector<std::string>& statement, bool inEntries,
                                           std::span<const std::string> accountTrees)
{
    const std::string& name = statement.front();
    // A setting could spell any directive, "include" among data lines too.
    const bool fromSetting = name.find(kSetting) != std::string::npos;
    if (inEntries && name != "include" && !fromSetting) {
        return std::nullopt;
    }
    if (fromSetting) {
        return "takes the directive from a setting; give the directive itself";
    }
    const Directive* row = Find(name);
    if (!row) {
        return "is no directive that the check knows of root's web server; remove it, or use one that the "
               "installed web server knows";
    }
    const auto argument = [&statement](std::size_t index) {
        return index < statement.size() ? std::string_view(statement[index]) : std::string_view();
    };
    switch (row->use) {
    case kHarmless:
    case kEntries:
        return std::nullopt;
    case kRefused:
        return "is refused: " + std::string(row->refusal) + "; remove it";
    case kObeys:
    case kLoads:
    case kReads:
    case kWrites:
    case kHandsOver:
        return statement.size() < 2 ? std::nullopt
                                    : RefuseName(row->use, row->base, row->forms, argument(1), accountTrees);
    case kListens: {
        const std::string_view address = argument(1);
        if (address.starts_with("unix:")) {
            return RefuseName(kListens, kNone, kFileOnly, address.substr(5), accountTrees);
        }
        // A setting is a plain word without ':', but with the text around it could spell "unix:".
        if (address.find(kSetting) != std::string_view::npos && address.find(':') != std::string_view::npos) {
            return "takes an address of " + Quoted(address) + " from a setting, which could name a socket; " +
                   "give the address itself";
        }
        return std::nullopt;
    }
    case kTlsCommand:
        if (IsTlsCommandIn(kTlsCommandsOfValues, argument(1))) {
            return std::nullopt;
        }
        if (IsTlsCommandIn(kTlsCommandsOfFiles, argument(1))) {
            return RefuseName(kReads, kNone, kFileOnly, argument(2), accountTrees);
        }
        return "gives the TLS library " + Quoted(argument(1)) +
               ", a command that the check does not know; remove it, or give one that sets no file";
    }
    return std::nullopt;
}

} // namespace

std::optional<Refusal> CheckFragment(std::string_view original, std::span<const std::string> accountTrees,
                                     bool placeholders)
{
    const std::optional<std::string> marked = placeholders ? MarkSettings(original) : std::string(original);
    if (!marked) {
        return Refusal{1, "a brace pair is no placeholder of a setting (\"{{key}}\"); write braces apart"};
    }
    const std::string_view text = *marked;
    std::vector<bool> blocks; // for each open block, whether it holds data lines
    std::vector<std::string> statement;
    std::size_t line = 1;
    std::size_t statementLine = 1;
    // The statement ends at `end`, ';', '{' or '}', or the end of the text.
    const auto finish = [&](char end) -> std::optional<Refusal> {
        const bool inEntries = !blocks.empty() && blocks.back();
        std::optional<Refusal> refused;
        if (!statement.empty()) {
            if (const auto why = RefuseStatement(statement, inEntries, accountTrees)) {
                refused = Refusal{statementLine, Quoted(statement.front()) + " " + *why};
            }
        }
        if (end == '{' && !refused) {
            if (inEntries) {
                refused = Refusal{line, "a block inside a block of data lines is refused; remove it"};
            }
            const Directive* row = statement.empty() ? nullptr : Find(statement.front());
            blocks.push_back(row && row->use == kEntries);
        } else if (end == '}' && !blocks.empty()) {
            blocks.pop_back();
        }
        statement.clear();
        return refused;
    };
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '#') {
            at = std::min(text.find('\n', at), text.size());
        } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            line += c == '\n' ? 1 : 0;
            ++at;
        } else if (c == ';' || c == '{' || c == '}') {
            ++at;
            if (auto refused = finish(c)) {
                return refused;
            }
        } else {
            const std::size_t start = at;
            if (statement.empty()) {
                statementLine = line;
            }
            auto word = ReadWord(text, at);
            if (!word) {
                return Refusal{line, "a quote is not closed; close it"};
            }
            line += static_cast<std::size_t>(std::count(text.begin() + start, text.begin() + at, '\n'));
            statement.push_back(std::move(*word));
        }
    }
    return finish('\0');
}

} // namespace QUORPackageTool::Resource::Nginx
