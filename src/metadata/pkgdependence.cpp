#include "metadata/pkgdependence.h"

#include "quorpkg/dependency.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/ini.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

namespace QUORPackageTool {
namespace {

constexpr char kUnnameablePackage[] = "BundledPkg39";
constexpr char kAnyVersion[] = "0";
constexpr char kOperatorCharacters[] = "<>=";

struct Operator {
    PKG_VERSION_COMPOP op;
    std::string_view text;
    std::string_view key; // what a dependency file calls it
};

// In the order in which the constraints of one package are listed.
constexpr std::array<Operator, 5> kOperators = {{
    {PKG_VERSION_GE, ">=", "pkg_min_ver"},
    {PKG_VERSION_LE, "<=", "pkg_max_ver"},
    {PKG_VERSION_LT, "<", ""},
    {PKG_VERSION_GT, ">", ""},
    {PKG_VERSION_EQ, "=", ""},
}};

bool IsVersionText(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, IsNameCharacter);
}

// name>=version, and the like.
std::optional<PackageBasicInfo> ParseComparison(const std::string& expr)
{
    const std::size_t operatorAt = expr.find_first_of(kOperatorCharacters);
    const std::size_t versionAt = expr.find_first_not_of(kOperatorCharacters, operatorAt);
    if (operatorAt == 0 || versionAt == std::string::npos) {
        return std::nullopt;
    }
    const std::string text = expr.substr(operatorAt, versionAt - operatorAt);
    const auto known = std::ranges::find(kOperators, text, &Operator::text);
    const std::string version = expr.substr(versionAt);
    if (known == kOperators.end() || !IsVersionText(version)) {
        return std::nullopt;
    }
    return PackageBasicInfo(expr.substr(0, operatorAt), version, "", known->op);
}

// name[lower,upper]
std::optional<PackageBasicInfo> ParseRange(const std::string& expr)
{
    const std::size_t open = expr.find('[');
    if (open == 0 || open == std::string::npos || !expr.ends_with(']') ||
        expr.find_first_of(kOperatorCharacters) != std::string::npos) {
        return std::nullopt;
    }
    const std::vector<std::string> bounds = util::Split(expr.substr(open + 1, expr.size() - open - 2), ",");
    if (bounds.size() != 2 || !std::ranges::all_of(bounds, IsVersionText)) {
        return std::nullopt;
    }
    return PackageBasicInfo(expr.substr(0, open), bounds[0], bounds[1], PKG_VERSION_RANGE);
}

// major.minor-build, as far as the text has that form.
OSVersionTriple ParseOSBound(const std::string& text)
{
    std::array<int, 3> numbers{};
    const char* rest = text.c_str();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        char* end = nullptr;
        std::strtoll(rest, &end, 10);
        numbers[i] = util::LeadingInt(rest);
        if (end == rest || *end != (i == 0 ? '.' : '-')) {
            break;
        }
        rest = end + 1;
    }
    return {numbers[0], numbers[1], numbers[2]};
}

// Appends what one section of a dependency file, or its JSON form, says of a package.
// False when the section is meant for other versions of the OS.
bool AppendSection(const std::string& name, const Json::Value& section, DepPkgVector& out)
{
    if (compareOSVersion(ParseOSBound(util::TextMember(section, "qvx_min_ver")), 0) < 0 ||
        compareOSVersion(ParseOSBound(util::TextMember(section, "qvx_max_ver")), 0) > 0) {
        return false;
    }

    const auto versionUnder = [&section](std::string_view key) {
        const Json::Value& value = util::Member(section, key);
        return key.empty() || value.isNull() ? std::nullopt : util::AsString(value);
    };
    bool constrained = false;
    for (const Operator& candidate : kOperators) {
        std::optional<std::string> version = versionUnder(candidate.key);
        if (!version) {
            version = versionUnder(candidate.text);
        }
        if (version) {
            out.pushDepPkg(name, *version, candidate.op);
            constrained = true;
        }
    }
    if (!constrained) {
        out.pushDepPkg(name, kAnyVersion, PKG_VERSION_ANY);
    }
    return true;
}

} // namespace

void PMSExplodeDepPKGString(const char* expr, PackageBasicInfo& out)
{
    const std::string text = util::OrEmpty(expr);
    std::optional<PackageBasicInfo> constraint = ParseComparison(text);
    if (!constraint) {
        constraint = ParseRange(text);
    }
    out = constraint.value_or(PackageBasicInfo(text, kAnyVersion));
}

void PMSExplodeDepPKGString(const char* list, DepPkgVector& out)
{
    if (!list) {
        return;
    }
    for (const std::string& expr : util::Split(list, ":")) {
        PMSExplodeDepPKGString(expr.c_str(), out.emplace_back());
    }
}

bool DepPkgVector::pushDepPkg(std::string name, std::string version, PKG_VERSION_COMPOP op)
{
    return pushDepPkg(name, version, "", op);
}

bool DepPkgVector::pushDepPkg(const std::string& name, const std::string& lower, const std::string& upper,
                              PKG_VERSION_COMPOP op)
{
    if (name == kUnnameablePackage) {
        return false;
    }
    emplace_back(name, lower, upper, op);
    return true;
}

void WriteConstraint(const PackageBasicInfo& constraint, Json::Value& object)
{
    Json::Value& member = object[constraint.name];
    const auto known = std::ranges::find(kOperators, constraint.op, &Operator::op);
    if (known == kOperators.end()) {
        member = "";
    } else {
        util::MakeObject(member)[std::string(known->text)] = constraint.version;
    }
}

void DepPkgVector::toJSON(Json::Value& out) const
{
    out = Json::nullValue;
    for (const PackageBasicInfo& constraint : *this) {
        WriteConstraint(constraint, out);
    }
}

void PackageBasicInfoMap::insertPackagae(std::string name, std::string version, bool beta,
                                         PKG_VERSION_COMPOP op)
{
    PackageBasicInfo package(name, version, "", op);
    package.beta = beta;
    emplace(name, std::move(package));
}

int LoadDependencyFile(const std::string& root, const std::string& path, DepPkgVector& out)
{
    const auto text = util::ReadFileWithin(root, path, kDependencyFileLimit);
    const auto sections = text ? util::ParseIniSections(*text, kDependencySectionLimit) : std::nullopt;
    if (!sections) {
        PKG_LOG(LOG_ERR,
                "Failed to read dependency file, it must be a regular file of at most %zu bytes and %zu "
                "sections, path=[%s] msg=[%m]",
                kDependencyFileLimit, kDependencySectionLimit, path.c_str());
        return -1;
    }
    int count = 0;
    for (const util::IniSection& entry : *sections) {
        Json::Value section;
        for (const auto& [key, value] : entry.values) {
            // Only the JSON form has operators for keys.
            if (key.find_first_of(kOperatorCharacters) == std::string::npos) {
                section[key] = value;
            }
        }
        count += AppendSection(entry.name, section, out) ? 1 : 0;
    }
    return count;
}

int PMSLoadDepConfFile(const char* path, DepPkgVector& out)
{
    if (!path) {
        PKG_LOG(LOG_ERR, "Failed to process, path should not be empty");
        return -1;
    }
    return LoadDependencyFile("/", path, out);
}

int PMSParseDepJSON(const Json::Value& root, DepPkgVector& out)
{
    const Json::Value& sections = util::IfObject(root);
    int count = 0;
    for (auto section = sections.begin(); section != sections.end(); ++section) {
        count += AppendSection(section.name(), *section, out) ? 1 : 0;
    }
    return count;
}

int PMSParseDepJSONString(const std::string& text, DepPkgVector& out)
{
    if (text.empty()) {
        return 0;
    }
    std::string errors;
    const std::optional<Json::Value> root = util::ParseJson(text, &errors);
    if (!root) {
        PKG_LOG(LOG_ERR, "Failed to parse dep data [%s]", errors.c_str());
        return -1;
    }
    return PMSParseDepJSON(*root, out);
}

} // namespace QUORPackageTool
