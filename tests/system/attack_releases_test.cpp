// A package picks its name, or the name of an item, so that what the system makes for it meets what it makes
// for another package or for itself, hoping that its install blocks the other or its removal deletes the
// other's.
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace test {
namespace {

const std::string kCertificates = "/usr/local/share/certificate.d/";

ResourceDriver CertificateOf(const std::string& package)
{
    return {TestPackage(package).Payload("reload", "#!/bin/sh\n", 0755), "certificate-config",
            R"({"reloader-relpath": "reload",
                "services": [{"display_name": "Web", "display_name_i18n": "web:name", "service": "web"}]})"};
}

// The reloader of "foo.cfg" would be the certificate configuration of "foo", whichever came first.
TEST(AttackReleases, NoReloaderOfOnePackageIsTheCertificateConfigurationOfAnother)
{
    for (const bool squatterFirst : {true, false}) {
        SCOPED_TRACE(squatterFirst ? "foo.cfg first" : "foo first");
        ResourceDriver squatter = CertificateOf("foo.cfg");
        ResourceDriver foo = CertificateOf("foo");
        if (squatterFirst) {
            EXPECT_FALSE(squatter.Acquire(TIMING_POSTINST));
        }
        ASSERT_TRUE(foo.Acquire(TIMING_POSTINST));
        if (!squatterFirst) {
            EXPECT_FALSE(squatter.Acquire(TIMING_POSTINST));
        }
        squatter.Release(TIMING_PREUNINST);
        EXPECT_EQ(ReadJson(kCertificates + "foo.cfg")["services"][0]["service"], "web");
        EXPECT_EQ(ReadText(kCertificates + "foo"), "#!/bin/sh\n");
        ASSERT_TRUE(foo.Release(TIMING_PREUNINST));
        EXPECT_EQ(List(kCertificates), Strings{});
    }
}

ResourceDriver ProviderOf(const std::string& package)
{
    return {TestPackage(package).Payload("worker.so", package), "worker-plugin",
            R"({"plugins": [{"id": ")" + package + R"(-type", "acquire": "postinst", "release": "preuninst",
                              "relpath": "worker.so", "api-version": {"major": 1, "minor": 0}}]})"};
}

// The file of a provider named "global" would be root's list of every provider.
TEST(AttackReleases, NoPackageTakesTheNameOfAFileOfTheSystemsAmongThoseOfItsKind)
{
    const std::string list = "/usr/local/share/quorpkg/global";
    ResourceDriver global = ProviderOf("global");
    EXPECT_FALSE(global.Acquire(TIMING_POSTINST));
    ResourceDriver maker = ProviderOf("maker");
    ASSERT_TRUE(maker.Acquire(TIMING_POSTINST));
    EXPECT_FALSE(global.Acquire(TIMING_POSTINST));
    global.Release(TIMING_PREUNINST);
    EXPECT_EQ(ReadJson(list)["providers"], J(R"(["maker"])"));
    EXPECT_EQ(ReadJson("/usr/local/share/quorpkg/maker")["workers"][0]["id"], "maker-type");
}

ResourceDriver IncludeOf(const std::string& package, const std::string& folder)
{
    return {TestPackage(package).Payload("inc", package), "syslog-config",
            R"({"patterninc": [{"target-dir": ")" + folder + R"(", "conf-relpath": "inc"}]})"};
}

// The folder of one package's include would be the place of another's file, whichever came first.
TEST(AttackReleases, NoIncludeIsTheFolderOfAnothers)
{
    Shell("systemctl start syslog-ng");
    const std::string includes = "/usr/local/etc/syslog-ng/patterndb.d/include/x";
    for (const bool nesterFirst : {true, false}) {
        SCOPED_TRACE(nesterFirst ? "nester first" : "slb first");
        ResourceDriver nester = IncludeOf("nester", "x/slb");
        ResourceDriver slb = IncludeOf("slb", "x");
        const auto contents = [&] {
            return Exists(includes) ? Shell("cd " + includes + " && find . -type f | sort | xargs -r cat")
                                    : "";
        };
        ASSERT_TRUE((nesterFirst ? nester : slb).Acquire(TIMING_STARTUP));
        ASSERT_TRUE((nesterFirst ? slb : nester).Acquire(TIMING_STARTUP));
        EXPECT_EQ(contents(), "slbnester");
        ASSERT_TRUE(nester.Release(TIMING_HALT));
        EXPECT_EQ(contents(), "slb");
        ASSERT_TRUE(slb.Release(TIMING_HALT));
        EXPECT_FALSE(Exists(includes));
    }
}

ResourceDriver LinkerOf(const std::string& package, int programs)
{
    TestPackage linked(package);
    for (int program = 0; program < programs; ++program) {
        linked.Payload("bin/tool" + std::to_string(program), "");
    }
    return {linked, "usr-local-linker", R"({"bin": ["bin/*"]})"};
}

// What the records of names hold for the package beside its units: the paths and keys of the gate, and
// "kind name" of the older record.
Strings HeldBy(const std::string& package)
{
    Strings held;
    const Json::Value names = ReadJson("/usr/quor/etc/packages/<shared_names>")["names"];
    for (const std::string& path : names.isObject() ? names.getMemberNames() : Strings()) {
        if (names[path]["package"] == package) {
            held.push_back(path);
        }
    }
    const Json::Value holders = ReadJson("/usr/quor/etc/packages/<name_holders>");
    for (const std::string& kind : holders.isObject() ? holders.getMemberNames() : Strings()) {
        for (const std::string& name : holders[kind].getMemberNames()) {
            if (holders[kind][name] == package) {
                held.push_back(kind + " " + name);
            }
        }
    }
    // Every package has the units that run it.
    std::erase_if(held,
                  [](const std::string& path) { return path.starts_with("/usr/local/lib/systemd/system/"); });
    return held;
}

// Each link is a name that the gate records, so the work of a start and a stop grows with the package's
// links alone, and a package has only so many.
TEST(AttackReleases, LinksCostTheirOwnWorkAndAreBoundedInNumber)
{
    // Two starts and stops; ten times the links cost about ten times the time, where each link's claim
    // rewrote the record of all the others, a hundred times.
    const auto cycles = [](const std::string& package, int links) {
        ResourceDriver linker = LinkerOf(package, links);
        const auto started = std::chrono::steady_clock::now();
        for (int restart = 0; restart < 2; ++restart) {
            EXPECT_TRUE(linker.Acquire(TIMING_STARTUP));
            EXPECT_TRUE(linker.Release(TIMING_HALT));
        }
        return std::chrono::steady_clock::now() - started;
    };
    const auto few = cycles("few", 100);
    const auto many = cycles("many", 1000);
    EXPECT_LT(many, 30 * few) << std::chrono::duration_cast<std::chrono::milliseconds>(few).count()
                              << " ms for "
                              << "100, "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(many).count()
                              << " ms for 1000";

    ResourceDriver more = LinkerOf("more", 1025);
    SystemLog log;
    EXPECT_FALSE(more.Acquire(TIMING_STARTUP));
    EXPECT_TRUE(log.Contains("as many as a package may"));
    EXPECT_EQ(Shell("find /usr/local/bin -name 'tool*' | wc -l"), "0");
    more.Release(TIMING_HALT);
    EXPECT_EQ(HeldBy("more"), Strings{});
}

// The claim of a program in a subfolder is the package's as any other, and so is its release.
TEST(AttackReleases, ACollectorProgramInASubfolderGoesWithThePackage)
{
    const std::string programs = "/usr/quor/bin/user.data.collector";
    ResourceDriver collector(TestPackage("collector")
                                 .Payload("data/collect.conf", "program=sub/collect\n")
                                 .Payload("data/sub/collect", "#!/bin/sh\n", 0755),
                             "userdata-collector",
                             R"({"dir": "data", "conf": "collect.conf", "bin": "sub/collect"})");
    ASSERT_TRUE(collector.Acquire(TIMING_STARTUP));
    ASSERT_EQ(ReadText(programs + "/sub/collect"), "#!/bin/sh\n");
    ASSERT_TRUE(collector.Release(TIMING_HALT));
    EXPECT_EQ(List(programs), Strings{});
    EXPECT_EQ(HeldBy("collector"), Strings{});
}

// The drop-in that puts an account's service manager in the package's slice is made in a folder of its own.
TEST(AttackReleases, TheFolderOfTheServiceManagersDropInGoesWithThePackage)
{
    const auto dropIns = [] { return Shell("find /usr/local/lib/systemd/system -name 'user@*' | sort"); };
    const std::string before = dropIns();
    ResourceDriver units(
        TestPackage("units").Member("conf/systemd/pkguser-units.service", "[Service]\nExecStart=/bin/true\n"),
        "systemd-user-unit");
    ASSERT_TRUE(units.Acquire(TIMING_POSTINST));
    ASSERT_NE(dropIns(), before);
    ASSERT_TRUE(units.Release(TIMING_POSTUNINST));
    EXPECT_EQ(dropIns(), before);
}

// What stands for the package: each name that it holds, with what is at a held path, the stores in which the
// OS's services keep their entries, and the TLS framework's configurations.
Strings Standing(const std::string& package)
{
    Strings standing;
    for (const std::string& held : HeldBy(package)) {
        standing.push_back(held);
        if (held.starts_with('/')) {
            standing.push_back(
                Shell("cd / && find '" + held.substr(1) +
                      "' -exec sh -c 'echo \"$0\"; [ -d \"$0\" ] || cat \"$0\"' {} \\; 2>&1 || true"));
        }
    }
    standing.push_back(Shell(
        "cd /var/lib/qvx && for state in *.json; do echo \"$state\"; cat \"$state\"; done 2>&1 || true"));
    standing.push_back(Shell("ls /usr/quor/etc/security-profile/tls-profile/config 2>&1 || true"));
    return standing;
}

// The upgrade's release keeps what the new version will ask for again; what it asks for no longer, a whole
// resource or a few of its items, stayed held, and made, for good, such as a TLS service whose reloader root
// went on running. An upgrade leaves what an install of the new version alone would.
TEST(AttackReleases, WhatTheNewVersionNoLongerAsksForIsReleasedAtTheUpgrade)
{
    const struct {
        const char* type;
        const char* before;
        /// Fewer items; the row with an empty one drops the whole resource.
        const char* after;
        /// The platform's tool that the release calls, when there is one.
        const char* unregister = nullptr;
    } kDropped[] = {
        {"port-config", R"({"protocol-file": "two"})", R"({"protocol-file": "one"})"},
        {"port-config", R"({"protocol-file": "item"})", ""},
        {"tls-profile",
         R"({"services": [{"service": "PKG-web", "reloader-relpath": "item", "mustache-relpath": "item"},
                          {"service": "PKG-ftp", "reloader-relpath": "other"}]})",
         R"({"services": [{"service": "PKG-web", "reloader-relpath": "item", "mustache-relpath": "item"}]})"},
        {"tls-profile", R"({"services": [{"service": "PKG-web", "reloader-relpath": "item"}]})", ""},
        {"media-index", R"({"info-relpath": "item"})", ""},
        {"certificate-config", R"({"reloader-relpath": "item", "services": [
            {"display_name": "Web", "display_name_i18n": "web:name", "service": "web"},
            {"display_name": "Ftp", "display_name_i18n": "ftp:name", "service": "ftp"}]})",
         R"({"services": [{"display_name": "Web", "display_name_i18n": "web:name", "service": "web"}]})"},
        {"certificate-config", R"({"reloader-relpath": "item",
            "services": [{"display_name": "Web", "display_name_i18n": "web:name", "service": "web"}]})",
         "", "quorcrtunregister"},
        {"usr-local-linker", R"({"bin": ["item", "other"]})", R"({"bin": ["item"]})"},
        {"syslog-config", R"({"patterninc": [{"target-dir": "PKG-a", "conf-relpath": "item"},
                                             {"target-dir": "PKG-b", "conf-relpath": "other"}]})",
         R"({"patterninc": [{"target-dir": "PKG-a", "conf-relpath": "item"}]})"},
        {"userdata-collector", R"({"configs": [{"relpath": "item"}, {"relpath": "other"}]})",
         R"({"configs": [{"relpath": "item"}]})"},
        {"content-extractor",
         R"({"extensions": [{"name": "PKGa", "type": "basic", "conf-relpath": "item", "lib-relpath": "item"},
                            {"name": "PKGb", "type": "basic", "conf-relpath": "other", "lib-relpath": "other"}]})",
         R"({"extensions": [{"name": "PKGa", "type": "basic", "conf-relpath": "item", "lib-relpath": "item"}]})"},
        {"webapi-desc", R"({"scope": "two"})", R"({"scope": "one"})"},
    };
    int row = 0;
    for (const auto& [type, before, after, unregister] : kDropped) {
        const std::string name = "dropper" + std::to_string(row++);
        SCOPED_TRACE(name + " " + type + (*after ? " drops an item" : " drops it all"));
        const auto version = [&](const std::string& number, const std::string& request) {
            std::string asked = request;
            for (std::size_t at; (at = asked.find("PKG")) != std::string::npos;) {
                asked.replace(at, 3, name);
            }
            // The items stay root's, as a maker keeps what root publishes or runs.
            TestPackage package(name, number);
            std::string tools;
            for (const char* item : {"item", "other", "one", "two"}) {
                tools += std::string(tools.empty() ? "" : ",") + R"({"relpath": ")" + item +
                         R"(", "user": "root", "group": "root", "permission": "0755"})";
            }
            return package.Payload("item", "[web]\ntitle=web\n", 0755)
                .Payload("other", "[ftp]\ntitle=ftp\n", 0755)
                .Payload("one",
                         type == std::string("webapi-desc")
                             ? R"([{"id": ")" + name + R"(.a", "title": "t", "description": "d"}])"
                             : std::string("[web]\ntitle=web\n"),
                         0755)
                .Payload("two",
                         type == std::string("webapi-desc")
                             ? R"([{"id": ")" + name + R"(.a", "title": "t", "description": "d"},
                                  {"id": ")" +
                                   name + R"(.b", "title": "t", "description": "d"}])"
                             : std::string("[web]\ntitle=web\n[ftp]\ntitle=ftp\n"),
                         0755)
                .Conf("privilege", R"({"defaults": {"run-as": "package"}, "tool": [)" + tools + "]}")
                .Conf("resource",
                      asked.empty() ? "{}" : std::string(R"({")") + type + R"(": )" + asked + "}");
        };
        // What an install of the new version alone leaves is what the upgrade to it must leave.
        Install(version("2.0-1", after));
        const Strings fresh = Standing(name);
        ASSERT_EQ(TryUninstall(name)["success"], true);
        ASSERT_EQ(HeldBy(name), Strings{});

        Install(version("1.0-1", before));
        const Strings held = HeldBy(name);
        ASSERT_NE(Standing(name), fresh);
        Install(version("2.0-1", after));
        EXPECT_EQ(Standing(name), fresh);
        if (unregister) {
            EXPECT_EQ(std::ranges::count(ToolCalls(unregister), Strings{name}), 1);
        }
        for (const std::string& path : *after ? Strings{} : held) {
            EXPECT_FALSE(path.starts_with('/') && Exists(path)) << path;
        }
        EXPECT_EQ(TryUninstall(name)["success"], true);
        EXPECT_EQ(HeldBy(name), Strings{});
    }
}

// A line break in an application's id would add a header of the package's own to root's copy of its texts.
TEST(AttackReleases, AnApplicationIdAddsNoLineToRootsCopyOfTheTexts)
{
    ResourceDriver mailer(TestPackage("mailer").Payload("texts/enu/mails", "[Done]\nCategory: backup\n"),
                          "sysnotify", R"({"texts_dir": "texts", "app_privileges": [
                              {"app_id": "A\nLevel: critical", "catrgories": ["backup"]}]})");
    EXPECT_FALSE(mailer.Acquire(TIMING_POSTINST));
    EXPECT_FALSE(Exists("/usr/local/share/notification/mailer"));
    mailer.Release(TIMING_POSTUNINST);
}

// A share outlasts its package, so a stranger's share named after a later package, or after one that the
// system makes, would keep that name from it for good.
TEST(AttackReleases, AStrangersShareTakesNoNameOfAnotherPackageOrOfTheSystem)
{
    const auto sharing = [](const std::string& package, const std::string& share) {
        return Stranger(package).Conf("resource",
                                      R"({"data-share": {"shares": [{"name": ")" + share + R"("}]}})");
    };
    for (const char* share : {"victim", "Victim", "homes"}) {
        SCOPED_TRACE(share);
        EXPECT_NE(InstallFromQbx(sharing("squatter", share))["success"], true);
        TryUninstall("squatter");
        EXPECT_EQ(ReadJson("/var/lib/qvx/shares.json")[share], Json::Value());
    }
    EXPECT_EQ(InstallFromQbx(sharing("victim", "victim"))["success"], true);
    EXPECT_EQ(InstallFromQbx(sharing("notes", "notes-data"))["success"], true);
}

} // namespace
} // namespace test
