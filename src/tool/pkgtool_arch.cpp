/*
 * Decides whether a package suits this machine, by architecture and by model. Names become numeric
 * codes through one table, and the name of a family becomes the codes of all its platforms, so a
 * package's names turn into a set that the machine's own code is looked up in. The machine's side
 * comes from the identity in the system configuration, read anew for each check. Exclusions are
 * weighed together with admissions, and a machine without a readable identity is refused.
 */
#include "quorpkg/arch.h"

#include "core/system_files.h"
#include "quorpkg/package_info.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/key_value.h>

#include <algorithm>
#include <map>
#include <optional>

namespace QUORPackageTool {
namespace {

// Family values start far above the platform codes in the table, which end at 43, because both
// kinds are looked up as keys of the same map: a platform code equal to a family's would be
// expanded as if it were that family.
enum Family : unsigned long {
    kNoFamily = 0,
    kX86_64 = 1001,
    kI686,
    kArmV7,
    kArmV5,
    kArmV8,
    kPpc,
};

// `code` is what the name maps to, and `family` is the group whose name also admits the platform.
struct Arch {
    std::string_view name;
    unsigned long code;
    unsigned long family;
};

// Lookup goes by name, so several names may share a code: 88f6281 and 88f6282 are both 7. The rows
// at the end let a family be found by its own name; they have no family themselves, so that a
// family's set holds platform codes only. noarch is the exception, a family whose one member is
// itself.
constexpr Arch g_ArchCodeTable[] = {
    {"powerpc", 2, kNoFamily},       {"ppc854x", 3, kNoFamily},    {"ixp420", 4, kNoFamily},
    {"ppc853x", 5, kNoFamily},       {"88f5281", 6, kNoFamily},    {"88f6281", 7, kArmV5},
    {"88f6282", 7, kArmV5},          {"x86", 8, kX86_64},          {"x64", 8, kX86_64},
    {"bromolow", 9, kX86_64},        {"cedarview", 10, kX86_64},   {"qoriq", 11, kPpc},
    {"armadaxp", 12, kNoFamily},     {"armada370", 13, kNoFamily}, {"ti816x", 14, kNoFamily},
    {"evansport", 15, kI686},        {"catalina", 16, kNoFamily},  {"avoton", 17, kX86_64},
    {"armada375", 18, kNoFamily},    {"braswell", 19, kX86_64},    {"grantley", 20, kX86_64},
    {"broadwell", 21, kX86_64},      {"dockerx64", 22, kX86_64},   {"kvmx64", 23, kX86_64},
    {"alpine", 24, kArmV7},          {"alpine4k", 25, kArmV7},     {"apollolake", 26, kX86_64},
    {"denverton", 27, kX86_64},      {"rtd1296", 28, kArmV8},      {"broadwellnk", 29, kX86_64},
    {"purley", 30, kX86_64},         {"coffeelake", 31, kX86_64},  {"armada37xx", 32, kArmV8},
    {"broadwellntb", 33, kX86_64},   {"nextkvmx64", 34, kX86_64},  {"geminilake", 35, kX86_64},
    {"rtd1619", 36, kArmV8},         {"skylaked", 37, kX86_64},    {"v1000", 38, kX86_64},
    {"broadwellntbap", 39, kX86_64}, {"kvmcloud", 40, kX86_64},    {"armada38x", 41, kNoFamily},
    {"comcerto2k", 42, kNoFamily},   {"monaco", 43, kNoFamily},    {"noarch", kArchNoarch, kArchNoarch},
    {"x86_64", kX86_64, kNoFamily},  {"i686", kI686, kNoFamily},   {"armv7", kArmV7, kNoFamily},
    {"armv5", kArmV5, kNoFamily},    {"armv8", kArmV8, kNoFamily}, {"ppc", kPpc, kNoFamily},
};

// The codes that each family stands for. A platform that is in none is admitted only by its own name.
const auto g_MappingArchFamily = [] {
    // Inverts the table: kArmV8, for instance, gets {28, 32, 36}, and kArmV5 gets just {7} from
    // its two rows.
    std::map<unsigned long, std::set<unsigned long>> families;
    for (const Arch& platform : g_ArchCodeTable) {
        if (platform.family != kNoFamily) {
            families[platform.family].insert(platform.code);
        }
    }
    return families;
}();

// maker_platform_model
std::optional<std::string> MachineIdentity()
{
    std::string unique;
    if (QLIBCFileGetKeyValue(QUORPackageCore::kDefaultSystemConf, "unique", unique) <= 0) {
        PKG_LOG(LOG_ERR, "system unique not found");
        return std::nullopt;
    }
    return unique;
}

bool Lists(const std::vector<std::string>& names, const std::string& name)
{
    return std::ranges::find(names, name) != names.end();
}

} // namespace

std::string PMSGetSystemArchString()
{
    // An identity with fewer than three fields gives an empty name, as a missing one does;
    // "a_avoton_b" gives "avoton".
    const std::vector<std::string> fields = util::Split(MachineIdentity().value_or(""), "_");
    return fields.size() > 2 ? fields[1] : "";
}

unsigned long PMSMapSystemArch(const char* name)
{
    const auto* found = std::ranges::find(g_ArchCodeTable, util::OrEmpty(name), &Arch::name);
    return found == std::end(g_ArchCodeTable) ? kArchNone : found->code;
}

unsigned long PMSGetSystemArch()
{
    const std::string name = PMSGetSystemArchString();
    const unsigned long code = PMSMapSystemArch(name.c_str());
    // Keeps two cases apart: kArchNone when the machine has no platform name, and kArchUnlisted
    // when it has one that the table lacks, which can still be matched by name.
    return code == kArchNone && !name.empty() ? kArchUnlisted : code;
}

// Adds to `codes` without clearing it. "armv8" adds 28, 32 and 36, while "avoton" is no family and
// adds 17 alone. A name that the table lacks adds kArchNone, which is why a system code of
// kArchNone has to be turned away before the sets are compared.
void PMSArchSetInsert(std::vector<std::string> names, std::set<unsigned long>& codes)
{
    for (const std::string& name : names) {
        const unsigned long code = PMSMapSystemArch(name.c_str());
        if (const auto family = g_MappingArchFamily.find(code); family != g_MappingArchFamily.end()) {
            codes.insert(family->second.begin(), family->second.end());
        } else {
            codes.insert(code);
        }
    }
}

bool PMSCheckArchMatched(unsigned long systemCode, const std::vector<std::string>& names,
                         const std::set<unsigned long>& codes)
{
    // Holds only when noarch stands alone; beside other names it admits nothing further, and the
    // machine's code decides.
    if (codes == g_MappingArchFamily.at(kArchNoarch)) {
        return true;
    }
    // An unlisted platform has no code of its own to look up, so the package must give its exact
    // name; a family name does not admit it.
    return systemCode == kArchUnlisted ? Lists(names, PMSGetSystemArchString()) : codes.contains(systemCode);
}

bool PMSCheckPackageArchMatched(const PackageInfo& info)
{
    const unsigned long system = PMSGetSystemArch();
    // Comes before the match, so that without a platform name even a noarch package is refused.
    if (system == kArchNone) {
        PKG_LOG(LOG_ERR, "Failed to get system arch");
        return false;
    }
    // An exclusion outweighs an admission. Empty lists match nothing, so an empty exclusion bars
    // no machine, but an empty `arch` admits none.
    return !PMSCheckArchMatched(system, info.exclude_arch, info.extra->exclude_arch_codes) &&
           PMSCheckArchMatched(system, info.arch, info.extra->arch_codes);
}

bool PMSCheckPackageArchMatched(const std::vector<std::string>& names)
{
    PackageInfo info;
    info.arch = names;
    // Names and codes are both filled, since an unlisted machine is matched by the names and a
    // listed one by the codes.
    PMSArchSetInsert(names, info.extra->arch_codes);
    return PMSCheckPackageArchMatched(info);
}

bool PMSCheckPackageModelMatched(const PackageInfo& info)
{
    const std::optional<std::string> model = MachineIdentity();
    // Compares the whole identity, maker and platform included, not just its last field. An empty
    // `model` admits every model that is not excluded.
    return model && !Lists(info.exclude_model, *model) && (info.model.empty() || Lists(info.model, *model));
}

bool PMSCheckPackageArchModelMatched(const PackageInfo& info)
{
    return PMSCheckPackageArchMatched(info) && PMSCheckPackageModelMatched(info);
}

} // namespace QUORPackageTool
