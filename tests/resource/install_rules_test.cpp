#include "core/roots_entries.h"
#include "quorpkg/resource.h"
#include "runcontrol/unit_settings.h"
#include "tool/package_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace test {
namespace {

using namespace QUORPackageTool::Service::UnitSettings;

// How examples/pack names each check of a value that a stranger's unit may set.
Json::Value RuleOf(const SettingRule& rule)
{
    switch (rule.stranger) {
    case ValueRule::kNotAllowed:
        break;
    case ValueRule::kAny:
        return "any";
    case ValueRule::kCommand:
        return "command";
    case ValueRule::kUser:
        return "user";
    case ValueRule::kGroup:
        return "group";
    case ValueRule::kOwnUnits:
        return "own-units";
    case ValueRule::kWithinHour:
        return "within-hour";
    case ValueRule::kSecondOrMore:
        return "second-or-more";
    case ValueRule::kWholeSeconds:
        return "whole-seconds";
    case ValueRule::kInPackage:
        return "in-package";
    case ValueRule::kInstallPlace:
        return "install-place";
    case ValueRule::kOwnName:
        return "own-name";
    case ValueRule::kListed: {
        Json::Value values(Json::arrayValue);
        std::istringstream words{std::string(rule.values)};
        for (std::string word; words >> word;) {
            values.append(word);
        }
        return values;
    }
    }
    return Json::Value();
}

// The table that examples/pack reads: the names that no package may take, the workers that serve only the
// maker's packages, each setting that a stranger's unit may use with the check of its value, and each that
// the check of any unit knows.
std::string TableText()
{
    Json::Value table(Json::objectValue);
    Json::Value& reserved = table["reserved-names"] = Json::Value(Json::arrayValue);
    // systemd's own slices, which no list holds.
    for (const char* slice : {"system", "user", "machine"}) {
        EXPECT_TRUE(QUORPackageTool::IsSliceReserved(slice)) << slice;
        reserved.append(slice);
    }
    for (const std::string_view entry : QUORPackageCore::kRootsEntries) {
        reserved.append(std::string(entry));
    }
    Json::Value& internal = table["internal-workers"] = Json::Value(Json::arrayValue);
    std::set<std::string> listed;
    for (const auto* row = QUORPackageTool::Resource::g_BuiltinWorkers; row->id != nullptr; ++row) {
        if (row->internal != 0 && listed.insert(row->id).second) {
            internal.append(row->id);
        }
    }
    Json::Value& settings = table["unit-settings"] = Json::Value(Json::objectValue);
    Json::Value& known = table["known-unit-settings"] = Json::Value(Json::objectValue);
    for (const SettingRule& rule : kSettingRules) {
        for (const auto& [section, bit] : kSectionNames) {
            if ((rule.sections & bit) == 0) {
                continue;
            }
            // What no unit may use has its reason; what any maker's may, nothing.
            known[std::string(section)][std::string(rule.key)] =
                rule.verdict == Verdict::kRefused ? Json::Value(std::string(rule.values)) : Json::Value();
            if (rule.stranger != ValueRule::kNotAllowed) {
                settings[std::string(section)][std::string(rule.key)] = RuleOf(rule);
            }
        }
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, table) + "\n";
}

TEST(InstallRules, ExamplesHoldTheLibrarysTables)
{
    std::ifstream file(CHECKOUT "/examples/install-rules.json");
    std::stringstream text;
    text << file.rdbuf();
    const std::string table = TableText();
    EXPECT_TRUE(text.str() == table)
        << "examples/install-rules.json, which examples/pack reads, should hold:\n"
        << table;
}

} // namespace
} // namespace test
