#include "support/sweep.h"

#include "quorpkg/operation.h"
#include "support/processes.h"
#include "support/units.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace test {

Strings Listed(const Json::Value& list)
{
    Strings listing;
    for (const Json::Value& entry : list["packages"]) {
        listing.push_back(entry["id"].asString() + " " + entry["version"].asString() + " " +
                          entry["additional"]["status"].asString());
    }
    return listing;
}

Strings Listing()
{
    return Listed(J(Shell(std::string(kPackageCommand) + " list status")));
}

Strings Registered()
{
    return util::Tokenize(
        Shell("cd /var/packages && for info in */INFO; do [ -f \"$info\" ] && "
              "echo \"${info%/INFO} $(sed -n 's/^version=\"\\(.*\\)\"$/\\1/p' \"$info\")\"; "
              "done; true"),
        "\n");
}

SystemState StateNow()
{
    const std::string names = Shell(
        "find /var/packages /volume1 /usr/local/lib/systemd/system /var/cache/quorpkg /run/QVXTaskMgr "
        "/usr/quor/etc/packages -xdev ! -path /volume1/@tmp/quorpkg.tmp ! -path '/var/cache/quorpkg/*/[!.]*' "
        "! -path '/usr/quor/etc/packages/<resource_records>' "
        "! -regex '/run/QVXTaskMgr/.*\\.......' 2>/dev/null; "
        "find /etc /tmp -maxdepth 2 ! -regex '/etc/\\(passwd\\|group\\|shadow\\)\\.......'; "
        "cut -d: -f1 /etc/passwd /etc/group /etc/shadow | sed 's/^/account /'");
    Strings sorted = util::Split(names, "\n");
    std::ranges::sort(sorted);
    const std::string records =
        Shell("cd /var/packages && for record in */conf/resource */conf/resource.own; do "
              "[ -f \"$record\" ] && echo \"$record\" && cat \"$record\"; done; true");
    return {Listing(), IsPackageActive("demo"), sorted, records};
}

std::string NamesApart(const SystemState& expected, const SystemState& actual)
{
    Strings apart;
    std::ranges::set_difference(expected.names, actual.names, std::back_inserter(apart));
    for (std::string& name : apart) {
        name.insert(0, "missing ");
    }
    Strings extra;
    std::ranges::set_difference(actual.names, expected.names, std::back_inserter(extra));
    for (const std::string& name : extra) {
        apart.push_back("left behind " + name);
    }
    return util::Join(apart, "\n");
}

void ExpectSame(const SystemState& expected, const SystemState& actual)
{
    EXPECT_EQ(actual.listing, expected.listing);
    EXPECT_EQ(actual.running, expected.running);
    EXPECT_EQ(NamesApart(expected, actual), "");
    EXPECT_EQ(actual.records, expected.records);
}

void ExpectNoMoreThan(const SystemState& kept, const SystemState& actual)
{
    EXPECT_EQ(actual.listing, Strings{});
    EXPECT_FALSE(actual.running);
    Strings extra;
    std::ranges::set_difference(actual.names, kept.names, std::back_inserter(extra));
    std::erase_if(extra, [](const std::string& name) {
        return name.find("/.quorpkg.") != std::string::npos || name.starts_with("/tmp/install_progress_");
    });
    EXPECT_EQ(util::Join(extra, "\n"), "") << "left behind by the removal after the kill";
}

void ExpectConsistent()
{
    const Strings listing = Listing();
    Strings listed;
    for (const std::string& entry : listing) {
        listed.push_back(entry.substr(0, entry.rfind(' ')));
    }
    EXPECT_EQ(listed, Registered()) << "the list, read from the caches, disagrees with the registry";
    Strings names;
    for (const std::string& entry : listing) {
        const Strings fields = util::Split(entry, " ");
        const std::string& name = fields.front();
        const std::string& status = fields.back();
        names.push_back(name);
        if (status == "running" || status == "stop") {
            EXPECT_EQ(IsPackageActive(name), status == "running") << entry;
        }
        if (status != "running" && status != "stop") {
            continue;
        }
        EXPECT_TRUE(Exists("/var/packages/" + name + "/target/README"))
            << "the payload is missing: " << entry;
        EXPECT_TRUE(Exists("/usr/local/lib/systemd/system/pkgctl-" + name + ".service")) << entry;
        EXPECT_TRUE(Exists("/usr/local/lib/systemd/system/" + name + ".slice")) << entry;
        EXPECT_EQ(TryShell("id -u " + name).status, 0) << "the account is missing: " << entry;
    }
    for (const std::string& name : kSweptPackages) {
        if (std::ranges::find(names, name) == names.end()) {
            EXPECT_FALSE(IsPackageActive(name)) << "an unlisted package runs: " << name;
        }
    }
}

void AwaitTheKilledOperation()
{
    for (const std::string& name : kSweptPackages) {
        ASSERT_TRUE(WaitUntil([&] { return Shell("systemctl show --value -p Job pkgctl-" + name).empty(); }));
        ASSERT_TRUE(WaitUntil([&] { return !QUORPackageTemp::IsPackageLocked(name); }));
    }
}

} // namespace test
