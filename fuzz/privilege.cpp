// The privilege file of a package, as the identity and its rules are read from it.

#include "quorpkg/privilege.h"
#include "fuzz_support.h"
#include "util/file.h"
#include "util/json.h"

#include <json/json.h>

#include <cstdint>

using namespace QUORPackageTool;

namespace {

class Counter : public Privilege::IWalker {
public:
    int walk(const Json::Value& entry) override
    {
        // The traversal must hand over objects only, whatever else the array in the file holds.
        FUZZ_CHECK(entry.isObject());
        ++visited;
        // Never stops the walk early, so the count covers every entry that the traversal offers.
        return kContinue;
    }

    Json::ArrayIndex visited = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string folder = fuzz::FreshPackageFolder();
    FUZZ_CHECK(fuzz::WriteFile(folder + "/conf/privilege", {reinterpret_cast<const char*>(data), size}));

    Json::Value privilege;
    // A file that is refused skips the checks, but its folder is still removed below.
    if (Privilege::GetPrivilegeFrom("fuzz", folder, privilege)) {
        Privilege::GetDefaultIdentity(privilege);
        for (const std::string& name :
             {Privilege::ResolveUserName(privilege, "fuzz"), Privilege::ResolveGroupName(privilege, "fuzz"),
              Privilege::ResolveJoinGroupName(privilege, "fuzz")}) {
            // Whatever the file says, each of the three must resolve to some name.
            FUZZ_CHECK(!name.empty());
        }
        std::set<std::string> groups;
        Privilege::ResolveJoinPackageGroupNames(privilege, groups);
        for (const char* key : {"tool", "executable", "ctrl-script"}) {
            // A new one for each key, or counts would add up: two tools and one executable would
            // give 3 against a bound of 1.
            Counter counter;
            Privilege::TraversePrivilege(privilege, key, counter);
            // A bound, not an equality, so entries may be skipped but none visited twice over the
            // array's size.
            FUZZ_CHECK(counter.visited <= util::IfArray(util::Member(privilege, key)).size());
        }
    }
    util::RemoveTree(folder);
    return 0;
}
