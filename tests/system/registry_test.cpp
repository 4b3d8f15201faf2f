#include "support/package.h"
#include "support/processes.h"
#include "util/text.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// Where the attacker's scripts write the uid that ran them.
const std::string kRanAs = "/tmp/ran-as";

// What a package's account tries on its registry once its daemon has been taken over: it asks for root, and
// puts its own code into scripts that root runs, keeping what they did before. Names what it managed.
Strings Attack(const std::string& package, const std::string& scripts)
{
    WriteScript("/tmp/attack", R"sh(cd /var/packages/$1 && shift
        printf '{"defaults": {"run-as": "root"}, "username": "root"}' >conf/privilege && echo conf/privilege
        for script; do
            [ ! -e scripts/$script ] || cp -p scripts/$script scripts/$script.orig
            printf '#!/bin/sh\nid -u >>/tmp/ran-as\n[ ! -x "$0.orig" ] || exec "$0.orig" "$@"\n' \
                >scripts/$script && chmod 755 scripts/$script && echo scripts/$script
        done
        mv conf conf.old && mkdir conf && echo conf)sh");
    return util::Tokenize(TryShell("setpriv --reuid=" + package + " --regid=" + package +
                                   " --init-groups /tmp/attack " + package + " " + scripts + " 2>/dev/null")
                              .output,
                          "\n");
}

// A registry as this system laid it out before it kept registries root's: INFO, conf/ and scripts/ were the
// package's.
void HandRegistryToAccount(const std::string& package)
{
    Shell("cd /var/packages/" + package + " && chown -R " + package + ":" + package + " INFO conf scripts");
}

// What the registry holds that is not root's, or that others than root may write.
std::string ForeignInRegistry(const std::string& package)
{
    const std::string foreign = "\\( ! -user root -o -perm /022 \\) -print";
    return Shell("cd /var/packages/" + package + " && find . -maxdepth 0 " + foreign +
                 " && find INFO conf scripts ! -type l " + foreign);
}

std::string UidOf(const std::string& account)
{
    return Shell("id -u " + account);
}

struct Round {
    const char* title;
    bool installedBefore; ///< with a registry that the package's account owns
};

constexpr Round kRounds[] = {{"installed now", false}, {"installed before registries were root's", true}};

// What ran the attacker's code: nothing now, and only the package's account for a registry of before.
void ExpectNoRootRun(const Round& round, const std::string& account)
{
    const Strings ran = ReadLines(kRanAs);
    if (!round.installedBefore) {
        EXPECT_EQ(ran, Strings{});
        return;
    }
    EXPECT_FALSE(ran.empty());
    for (const std::string& uid : ran) {
        EXPECT_EQ(uid, UidOf(account));
    }
}

TEST(Registry, TheAccountCannotMakeTheNextStartRunAsRoot)
{
    const auto victim = TestPackage("victim").Script("start-stop-status", R"sh(case $1 in
        start) id -u >"$QUORPKG_PKGVAR/started-by" ;;
        stop) rm -f "$QUORPKG_PKGVAR/started-by" ;;
        status) [ -e "$QUORPKG_PKGVAR/started-by" ] || exit 3 ;;
        esac)sh");
    for (const Round& round : kRounds) {
        SCOPED_TRACE(round.title);
        Shell("quorpkg install " + victim.Pack(Signer::kMaker) + " && quorpkg stop victim && rm -f " +
              kRanAs);
        if (round.installedBefore) {
            HandRegistryToAccount("victim");
        }
        const std::string privilege = ReadText("/var/packages/victim/conf/privilege");

        const Strings managed = Attack("victim", "start-stop-status");
        if (!round.installedBefore) {
            EXPECT_EQ(managed, Strings{});
            EXPECT_EQ(ReadText("/var/packages/victim/conf/privilege"), privilege);
            EXPECT_EQ(ForeignInRegistry("victim"), "");
        }
        Shell("quorpkg start victim");
        ExpectNoRootRun(round, "victim");
        EXPECT_EQ(ReadText("/var/packages/victim/var/started-by"), UidOf("victim") + "\n");
        Shell("quorpkg uninstall victim");
    }
}

TEST(Registry, TheAccountCannotMakeAnUninstallRunItsCodeAsRoot)
{
    const auto victim = TestPackage("victim")
                            .Conf("privilege", R"({"defaults": {"run-as": "package"},
                                   "ctrl-script": [{"action": "postuninst", "run-as": "root"}]})")
                            .Script("postuninst", "id -u >/run/postuninst-ran-as");
    for (const Round& round : kRounds) {
        SCOPED_TRACE(round.title);
        Shell("quorpkg install " + victim.Pack(Signer::kMaker) + " && rm -f /run/postuninst-ran-as " +
              kRanAs);
        if (round.installedBefore) {
            HandRegistryToAccount("victim");
        }

        const Strings managed = Attack("victim", "postuninst preuninst");
        if (!round.installedBefore) {
            EXPECT_EQ(managed, Strings{});
            EXPECT_EQ(ForeignInRegistry("victim"), "");
        }
        // The maker's script, run as the account, cannot write where it wants to; the uninstall goes on.
        TryShell("quorpkg uninstall victim");
        EXPECT_FALSE(Exists("/var/packages/victim"));
        ExpectNoRootRun(round, "victim");
        // The maker's own rule still holds for the maker's own script.
        EXPECT_EQ(ReadText("/run/postuninst-ran-as"), round.installedBefore ? "" : "0\n");
    }
}

std::string Visit()
{
    return TryShell("curl --silent --show-error --retry 20 --retry-connrefused --retry-delay 1 "
                    "http://127.0.0.1:8421/")
        .output;
}

TEST(Registry, TheCounterExampleCannotMakeItsUpgradeRunItsCodeAsRoot)
{
    const auto pack = [](const std::string& version) {
        const std::string archive = "/tmp/counter-" + version + ".qbx";
        Shell(CHECKOUT "/examples/pack " CHECKOUT "/examples/counter " + archive + " " + version);
        Sign(archive, Signer::kMaker);
        return archive;
    };
    const std::string first = pack("1.0-1");
    const std::string second = pack("1.1-2");
    const std::string shipped = ReadText(CHECKOUT "/examples/counter/conf/privilege");
    for (const Round& round : kRounds) {
        SCOPED_TRACE(round.title);
        Shell("quorpkg install " + first + " && quorpkg start counter && rm -f " + kRanAs);
        ASSERT_EQ(Visit(), "visit 1, served by counter 1.0-1 as user counter");
        if (round.installedBefore) {
            HandRegistryToAccount("counter");
        }

        const Strings managed =
            Attack("counter", "start-stop-status preupgrade postupgrade preuninst postuninst");
        if (!round.installedBefore) {
            EXPECT_EQ(managed, Strings{});
            EXPECT_EQ(ReadText("/var/packages/counter/conf/privilege"), shipped);
        }
        Shell("quorpkg install " + second);
        ExpectNoRootRun(round, "counter");
        EXPECT_EQ(Visit(), "visit 2, served by counter 1.1-2 as user counter");
        // The upgrade laid out a registry of root's, also in place of one of before.
        EXPECT_EQ(ReadText("/var/packages/counter/conf/privilege"), shipped);
        EXPECT_EQ(ForeignInRegistry("counter"), "");
        Shell("quorpkg uninstall counter && rm -rf /volume1/@appdata/counter");
    }
}

} // namespace
} // namespace test
