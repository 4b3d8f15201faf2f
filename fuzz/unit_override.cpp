// The override ini that a package may bring for its unit, as it ends in the unit that systemd reads.

#include "fuzz_support.h"
#include "runcontrol/unit_file.h"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <sstream>

using namespace QUORPackageTool::Service;

namespace {

// A closed section and one that admits every key, as the generated units have.
const AllowedKeys kAllowed = {{"Service", {"TimeoutSec", "TimeoutStopSec", "TimeoutStartSec"}},
                              {"X-Quorvane", {}}};
// What the unit holds before the override, and what it may hold after it.
const AllowedKeys kUnit = {
    {"Unit", {"Description"}},
    {"Service", {"ExecStart", "User", "TimeoutSec", "TimeoutStopSec", "TimeoutStartSec"}},
    {"X-Quorvane", {}}};
const char* const kExecStart = "ExecStart=/usr/quor/sbin/quorpkgctl start fuzz";
const char* const kUser = "User=fuzz";

boost::property_tree::ptree Generated()
{
    boost::property_tree::ptree unit;
    unit.put("Unit.Description", "fuzz");
    unit.put("Service.ExecStart", "/usr/quor/sbin/quorpkgctl start fuzz");
    unit.put("Service.User", "fuzz");
    unit.put("X-Quorvane.AppId", "fuzz");
    return unit;
}

std::string Trimmed(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t");
    return begin == std::string::npos ? std::string()
                                      : text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Reads the unit as systemd does: no section or key that the override was not allowed to set, and what the
// generator set stays.
void CheckUnit(const std::string& unit)
{
    std::istringstream lines(unit);
    const std::set<std::string>* keys = nullptr;
    int kept = 0;
    for (std::string line; std::getline(lines, line);) {
        line = Trimmed(line);
        FUZZ_CHECK(line.empty() || line.back() != '\\');
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            const auto rule = kUnit.find(line.substr(1, line.size() - 2));
            FUZZ_CHECK(rule != kUnit.end());
            keys = &rule->second;
            continue;
        }
        const std::size_t equals = line.find('=');
        FUZZ_CHECK(keys != nullptr && equals != std::string::npos);
        FUZZ_CHECK(keys->empty() || keys->contains(Trimmed(line.substr(0, equals))));
        kept += keys == &kUnit.at("Service") && (line == kExecStart || line == kUser) ? 1 : 0;
    }
    FUZZ_CHECK(kept == 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::Scratch() + "/pkg-service";
    FUZZ_CHECK(fuzz::WriteFile(path, {reinterpret_cast<const char*>(data), size}));
    boost::property_tree::ptree overrides;
    if (ReadOverrideConf(fuzz::Scratch(), path, kAllowed, overrides)) {
        boost::property_tree::ptree unit = Generated();
        MergeConf(unit, overrides);
        // An empty text is a refusal: no unit is written then.
        if (const std::string text = FormatUnit(unit, "fuzz"); !text.empty()) {
            CheckUnit(text);
        }
    }
    return 0;
}
