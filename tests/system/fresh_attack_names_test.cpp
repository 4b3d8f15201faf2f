// What a package makes, registers or takes outside its own trees, in the namespaces that the system, the
// administrator and other packages share: whether each claim asks the namespace's keeper, what happens to
// what already stands there, and whether each release gives back exactly what was taken.
#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

namespace test {
namespace {

const std::string kGateRecord = "/usr/quor/etc/packages/<shared_names>";
const std::string kHoldersRecord = "/usr/quor/etc/packages/<name_holders>";

// What the records of names hold for the package beside the units that run it: the paths and keys of the
// gate, and "kind name" of the older record of holders.
Strings HeldBy(const std::string& package)
{
    Strings held;
    const Json::Value names = ReadJson(kGateRecord)["names"];
    for (const std::string& path : names.isObject() ? names.getMemberNames() : Strings()) {
        if (names[path]["package"] == package && !path.starts_with("/usr/local/lib/systemd/system/")) {
            held.push_back(path);
        }
    }
    const Json::Value holders = ReadJson(kHoldersRecord);
    for (const std::string& kind : holders.isObject() ? holders.getMemberNames() : Strings()) {
        for (const std::string& name : holders[kind].getMemberNames()) {
            if (holders[kind][name] == package) {
                held.push_back(kind + " " + name);
            }
        }
    }
    return held;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// An upgrade whose new version asks one worker for fewer of its items than the old one did: what it no longer
// asks for goes at the upgrade, and nothing of either version outlives the removal. Root would go on running,
// serving or obeying what stayed, and the name would stay taken for good.
TEST(FreshAttackNames, AnUpgradeThatAsksForFewerItemsLeavesNoneOfTheOthers)
{
    const struct {
        const char* type;
        /// ENTRIES stands for the list of entries.
        const char* request;
        /// One entry: ITEM stands for its item and PKG for the package.
        const char* entry;
        /// The service's store, which must name the item no longer once it is released.
        const char* store = nullptr;
        /// The item of both versions, and the one of the first version only.
        const char* kept = "kept";
        const char* gone = "gone";
        /// The applications that INFO names.
        const char* applications = nullptr;
    } kFewer[] = {
        {"tls-profile", R"({"services": [ENTRIES]})",
         R"({"service": "PKG-ITEM", "reloader-relpath": "ITEM"})", "/var/lib/qvx/tls_profile.json"},
        {"authentication", R"({"QUOR.API.Auth": [ENTRIES]})", R"({"type": "PKG-ITEM"})",
         "/var/lib/qvx/api_auth.json"},
        {"healthcheck", R"({"conf": [ENTRIES]})", R"("ITEM")"},
        {"sdk-plugin", R"({"plugins": [ENTRIES]})", R"({"event": "backup/after", "relpath": "ITEM"})"},
        {"web-config", R"({"nginx-static-config": {"enable": [ENTRIES]}})",
         R"({"type": "www", "relpath": "ITEM"})"},
        {"content-extractor", R"({"extensions": [ENTRIES]})",
         R"({"name": "PKGITEM", "type": "basic", "conf-relpath": "ITEM", "lib-relpath": "ITEM"})",
         "/var/lib/qvx/content_extract.json"},
        {"usr-local-linker", R"({"bin": [ENTRIES]})", R"("PKG-ITEM")"},
        {"feasibility-config", R"({"configs": [ENTRIES]})",
         R"({"check-type": "poweroff", "name": "ITEM", "task": "t", "type": "x", "version": 1,
             "plugin-relpath": "ITEM", "task_i18n": "PKG:ITEM"})"},
        {"syslog-config", R"({"patterninc": [ENTRIES]})",
         R"({"conf-relpath": "ITEM", "target-dir": "PKG-ITEM"})"},
        {"snmp", R"({"configs": [ENTRIES]})",
         R"({"name": "ITEM", "mib-file-relpath": "ITEM", "module-so-relpath": "ITEM"})"},
        {"userdata-collector", R"({"configs": [ENTRIES]})", R"({"relpath": "ITEM"})"},
        {"indexdb", "{ENTRIES}", R"("ITEM": {"conf-relpath": "ITEM", "db-relpath": "ITEM"})", nullptr,
         "app-index", "help-index"},
        {"app-privilege", R"({"rules": [ENTRIES]})", R"({"app_name": "PKG.ITEM", "default_on": true})",
         nullptr, "kept", "gone", "PKG.kept PKG.gone"},
    };
    for (std::size_t index = 0; index < std::size(kFewer); ++index) {
        const auto& [type, request, shape, store, kept, gone, applications] = kFewer[index];
        SCOPED_TRACE(type);
        const std::string name = "fewer" + std::to_string(index);
        const auto entry = [&](const std::string& item) {
            return Replaced(Replaced(shape, "ITEM", item), "PKG", name);
        };
        const auto version = [&](const std::string& number, const std::string& entries) {
            TestPackage package(name, number);
            // The items stay root's, as a maker keeps what root publishes or runs.
            std::string tools;
            for (const std::string& item : Strings{kept, gone, name + "-kept", name + "-gone"}) {
                package.Payload(item, "#!/bin/sh\n", 0755);
                tools += std::string(tools.empty() ? "" : ",") + R"({"relpath": ")" + item +
                         R"(", "user": "root", "group": "root", "permission": "0755"})";
            }
            if (applications) {
                package.Info("qvxappname", Replaced(applications, "PKG", name));
            }
            return package
                .Conf("privilege", R"({"defaults": {"run-as": "package"}, "tool": [)" + tools + "]}")
                .Conf("resource",
                      std::string(R"({")") + type + R"(": )" + Replaced(request, "ENTRIES", entries) + "}");
        };
        Install(version("1.0-1", entry(kept) + "," + entry(gone)));
        const Strings before = HeldBy(name);
        ASSERT_FALSE(before.empty());
        ASSERT_TRUE(!store || ReadText(store).find(name) != std::string::npos);

        Install(version("2.0-1", entry(kept)));
        // Some kinds name what they make otherwise than the item, so it shows in the count alone.
        EXPECT_LT(HeldBy(name).size(), before.size()) << testing::PrintToString(HeldBy(name));
        for (const std::string& held : HeldBy(name)) {
            EXPECT_EQ(held.find(gone), std::string::npos) << held;
        }
        for (const std::string& held : before) {
            EXPECT_FALSE(held.find(gone) != std::string::npos && held.starts_with('/') && Exists(held))
                << held;
        }
        if (store) {
            EXPECT_EQ(ReadText(store).find(name + "-" + gone), std::string::npos);
            EXPECT_EQ(ReadText(store).find(name + gone), std::string::npos);
        }

        EXPECT_EQ(TryUninstall(name)["success"], true);
        EXPECT_EQ(HeldBy(name), Strings{});
        for (const std::string& held : before) {
            EXPECT_FALSE(held.starts_with('/') && Exists(held)) << held;
        }
        if (store) {
            EXPECT_EQ(ReadText(store).find(name), std::string::npos) << ReadText(store);
        }
    }
}

// The web server's tree of the packages' pages: a version that names its pages otherwise leaves no link of
// the old name, which would keep it from every other package and outlive the removal.
TEST(FreshAttackNames, AnUpgradeThatRenamesItsPagesLeavesNoLinkOfTheOldName)
{
    const std::string tree = "/usr/quor/quorman/webman/3rdparty/";
    const auto version = [](const std::string& number, const std::string& page) {
        return TestPackage("renamer", number).Info("qvxuidir", page + ":ui").Payload("ui/index.html", page);
    };
    Install(version("1.0-1", "Alpha"));
    ASSERT_EQ(TargetOf(tree + "Alpha"), "/var/packages/renamer/target/ui");
    Install(version("2.0-1", "Beta"));
    EXPECT_EQ(TargetOf(tree + "Beta"), "/var/packages/renamer/target/ui");
    EXPECT_FALSE(Exists(tree + "Alpha") || !TargetOf(tree + "Alpha").empty());
    EXPECT_EQ(TryUninstall("renamer")["success"], true);
    EXPECT_EQ(List(tree.substr(0, tree.size() - 1)), Strings{});
}

const std::string kShares = "/var/lib/qvx/shares.json";

TestPackage Sharing(const std::string& package, const std::string& share)
{
    return Stranger(package).Conf("resource",
                                  R"({"data-share": {"shares": [{"name": ")" + share + R"("}]}})");
}

// The share names in lower case, each once: what the file services tell apart.
Strings ShareNamesFolded()
{
    Strings names;
    const Json::Value shares = Exists(kShares) ? ReadJson(kShares) : Json::Value(Json::objectValue);
    for (std::string name : shares.getMemberNames()) {
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(name);
    }
    std::ranges::sort(names);
    return names;
}

// The file services tell shares apart whatever their case, so a share whose name differs from the
// administrator's only in case is the administrator's share to every client, and the package's data lands in
// the one or the other.
TEST(FreshAttackNames, NoPackageMakesAShareThatDiffersFromAStandingOneOnlyInCase)
{
    Json::Value shares = Exists(kShares) ? ReadJson(kShares) : Json::Value(Json::objectValue);
    shares["Media"]["path"] = "/volume1/Media";
    WriteJson(kShares, shares);
    MakeFolder("/volume1/Media");
    WriteFile("/volume1/Media/film", "the administrator's");
    const Strings before = ShareNamesFolded();
    const struct {
        const char* package;
        const char* share;
        Signer signer;
    } kTwins[] = {
        {"tunes", "media", Signer::kMaker},
        {"media", "media", Signer::kStranger},
        {"media", "MEDIA", Signer::kStranger},
    };
    for (const auto& [package, share, signer] : kTwins) {
        SCOPED_TRACE(std::string(package) + " " + share);
        InstallFromQbx(Sharing(package, share), signer);
        EXPECT_EQ(ShareNamesFolded(), before) << ReadText(kShares);
        EXPECT_EQ(ReadJson(kShares)["Media"]["path"], "/volume1/Media");
        TryUninstall(package);
    }
    EXPECT_EQ(ReadText("/volume1/Media/film"), "the administrator's");
}

// The file-sharing protocol keeps names ending in '$' for its own administrative shares; no package can have
// such a name, which is why a stranger's package could take it.
TEST(FreshAttackNames, AStrangersPackageTakesNoShareNameThatTheProtocolReserves)
{
    for (const char* share : {"IPC$", "ADMIN$", "print$", "C$"}) {
        SCOPED_TRACE(share);
        InstallFromQbx(Sharing("dollar", share));
        TryUninstall("dollar");
        EXPECT_FALSE(Exists(kShares) && ReadJson(kShares).isMember(share)) << ReadText(kShares);
    }
}

// A share outlasts its package, so a stranger's share named after a later package keeps that package's own
// name from it for good: "early-bird" is no share of a stranger's package "early", as it is the name of
// another package.
TEST(FreshAttackNames, AStrangersShareKeepsNoLaterPackageFromAShareOfItsOwnName)
{
    EXPECT_NE(InstallFromQbx(Sharing("early", "early-bird"))["success"], true);
    EXPECT_FALSE(ReadJson(kShares).isMember("early-bird")) << ReadText(kShares);
    const Json::Value later = InstallFromQbx(Sharing("early-bird", "early-bird"));
    EXPECT_EQ(later["success"], true) << later;
}

// The privilege database keeps rules by application, and INFO may name any application: the administrator's
// rule for another package's application, or for one of the system's, is not the installing package's to
// change, nor to remove at its removal.
TEST(FreshAttackNames, APackageChangesNoPrivilegeRuleOfAnApplicationThatIsNotItsOwn)
{
    const std::string database = "/etc/quorappprivilege.db";
    ASSERT_EQ(InstallFromQbx(Stranger("photos").Info("qvxappname", "PHOTOS.App"))["success"], true);
    // The administrator lets guests use both: the package's application, whose install denied them, and one
    // of the system's.
    const std::string guests = "1\t0\tQuorvaneGuests\t";
    ASSERT_NE(ReadText(database).find(guests + "PHOTOS.App\tdeny"), std::string::npos);
    const std::string standing =
        Replaced(ReadText(database), guests + "PHOTOS.App\tdeny", guests + "PHOTOS.App\tallow") + guests +
        "QUOR.App.Files\tallow\t0.0.0.0\n";
    WriteFile(database, standing);
    for (const Signer signer : {Signer::kStranger, Signer::kMaker}) {
        SCOPED_TRACE(signer == Signer::kMaker ? "maker's" : "stranger's");
        InstallFromQbx(TestPackage("intruder").Info("qvxappname", "PHOTOS.App QUOR.App.Files"), signer);
        EXPECT_EQ(ReadText(database), standing);
        TryUninstall("intruder");
        EXPECT_EQ(ReadText(database), standing);
    }
}

// What an install writes for its package's applications goes with the package, so that its reinstall finds
// them free again; while it is installed, another package that names one of them is refused, and told which.
TEST(FreshAttackNames, APackagesApplicationsGoWithItAndComeBackWithItAlone)
{
    const std::string database = "/etc/quorappprivilege.db";
    const TestPackage viewer = Stranger("viewer").Info("qvxappname", "VIEWER.App");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(InstallFromQbx(viewer)["success"], true);
        ASSERT_EQ(TryUninstall("viewer")["success"], true);
        EXPECT_EQ(ReadText(database).find("VIEWER.App"), std::string::npos) << ReadText(database);
        EXPECT_EQ(HeldBy("viewer"), Strings{});
    }
    ASSERT_EQ(InstallFromQbx(viewer)["success"], true);
    const Json::Value refused = InstallFromQbx(Stranger("other").Info("qvxappname", "OTHER.App VIEWER.App"));
    EXPECT_NE(refused["success"], true);
    const std::string said = refused.toStyledString();
    EXPECT_NE(said.find("qvxappname"), std::string::npos) << said;
    EXPECT_NE(said.find("VIEWER.App"), std::string::npos) << said;
    EXPECT_EQ(HeldBy("other"), Strings{});
    EXPECT_EQ(ReadText(database).find("OTHER.App"), std::string::npos) << ReadText(database);
}

// The grants that an install gave the administrators outlive the package, as the administrator may have
// changed them since: the application stays the package's, whose next install takes it up, and no other's.
TEST(FreshAttackNames, AnApplicationWhoseGrantsOutliveItsPackageIsThatPackagesAgain)
{
    const TestPackage granting =
        TestPackage("granting")
            .Info("qvxappname", "GRANT.App")
            .Info("qvxuidir", "ui")
            .Payload(
                "ui/config",
                R"({".url": {"GRANT.App": {"grantPrivilege": "local", "advanceGrantPrivilege": true}}})");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(InstallFromQbx(granting, Signer::kMaker)["success"], true);
        ASSERT_EQ(TryUninstall("granting")["success"], true);
        EXPECT_NE(ReadText("/etc/quorappprivilege.db").find("GRANT.App"), std::string::npos);
    }
    EXPECT_NE(InstallFromQbx(TestPackage("other").Info("qvxappname", "GRANT.App"), Signer::kMaker)["success"],
              true);
}

// A fragment's registered name carries a hash of its path in the payload; two paths of one package whose
// hashes meet would be one fragment, the second replacing the first.
TEST(FreshAttackNames, NoTwoFragmentsOfAPackageShareOneRegisteredName)
{
    // "ab" and "bA" hash alike: 'a' * 33 + 'b' == 'b' * 33 + 'A'.
    ResourceDriver web(TestPackage("twins")
                           .Payload("ab.conf", "# first\n")
                           .Payload("bA.conf", "# second\n")
                           .Conf("privilege", R"({"defaults": {"run-as": "package"}, "tool": [
                               {"relpath": "ab.conf", "user": "root", "group": "root", "permission": "0644"},
                               {"relpath": "bA.conf", "user": "root", "group": "root", "permission": "0644"}]})"),
                       "web-config",
                       R"({"nginx-static-config": {"enable": [{"type": "www", "relpath": "ab.conf"},
                                                                            {"type": "www", "relpath": "bA.conf"}]}})");
    const bool acquired = web.Acquire(TIMING_STARTUP);
    std::string published;
    for (const std::string& name : List("/usr/local/etc/nginx/conf.d")) {
        if (name.find("twins") != std::string::npos) {
            published += ReadText("/usr/local/etc/nginx/conf.d/" + name);
        }
    }
    // Either both or neither, with a refusal.
    if (acquired) {
        EXPECT_NE(published.find("# first"), std::string::npos) << published;
        EXPECT_NE(published.find("# second"), std::string::npos) << published;
    } else {
        EXPECT_EQ(published, "");
    }
    web.Release(TIMING_HALT);
}

// The agent knows a loaded module by the word after "dlmod" alone, whatever file names it: two packages'
// modules of one name are one module to it, and the second one's load fails or takes the first one's place.
TEST(FreshAttackNames, NoTwoPackagesPlugInAModuleOfOneNameIntoTheAgent)
{
    const auto modules = [](const std::string& package) {
        return ResourceDriver(TestPackage(package).Payload("MIB.txt", "").Payload("mod.so", package), "snmp",
                              R"({"configs": [{"name": "stats", "mib-file-relpath": "MIB.txt",
                                               "module-so-relpath": "mod.so"}]})");
    };
    ResourceDriver first = modules("first");
    ASSERT_TRUE(first.Acquire(TIMING_ENABLE));
    ResourceDriver second = modules("second");
    second.Acquire(TIMING_ENABLE);
    std::size_t loads = 0;
    for (const std::string& name : List("/etc/snmp/config.d")) {
        for (const std::string& line : ReadLines("/etc/snmp/config.d/" + name)) {
            loads += line.starts_with("dlmod stats ") ? 1 : 0;
        }
    }
    EXPECT_EQ(loads, 1U);
    second.Release(TIMING_DISABLE);
    EXPECT_TRUE(Exists("/usr/local/lib/snmp/dlmod/first@stats.so"));
    first.Release(TIMING_DISABLE);
}

// Each item of a request is a name that the gate records, so the work of an acquire and a release grows with
// the package's own items alone: ten times the items cost about ten times the time, where each item's claim
// rewrote the record of all the others, a hundred times. A request lists so many entries at most, but a
// pattern matches as many files as the payload holds.
TEST(FreshAttackNames, ManyItemsOfOneWorkerCostTheirOwnWork)
{
    const struct {
        const char* type;
        const char* request;
        /// One entry; N stands for its number, and the payload holds the file "cN".
        const char* entry;
        TIMING acquireAt;
        TIMING releaseAt;
        int few;
        const char* suffix = "";
    } kListed[] = {
        {"healthcheck", R"({"conf": ["c*"]})", "", TIMING_POSTINST, TIMING_POSTUNINST, 100},
        {"sdk-plugin", R"({"plugins": [ENTRIES]})", R"({"event": "backup/after", "relpath": "cN"})",
         TIMING_POSTINST, TIMING_PREUNINST, 25},
        {"backup-backend", R"({"configs": [ENTRIES]})", R"({"relpath": "cN.conf"})", TIMING_STARTUP,
         TIMING_HALT, 25, ".conf"},
        {"userdata-collector", R"({"configs": [ENTRIES]})", R"({"relpath": "cN"})", TIMING_STARTUP,
         TIMING_HALT, 25},
    };
    for (const auto& listed : kListed) {
        SCOPED_TRACE(listed.type);
        const auto cycle = [&](const std::string& package, int items) {
            TestPackage files(package);
            std::string entries;
            for (int item = 0; item < items; ++item) {
                files.Payload("c" + std::to_string(item) + listed.suffix, "#!/bin/sh\n", 0755);
                entries += (item == 0 ? "" : ",") + Replaced(listed.entry, "N", std::to_string(item));
            }
            ResourceDriver driver(files, listed.type, Replaced(listed.request, "ENTRIES", entries));
            const auto started = std::chrono::steady_clock::now();
            EXPECT_TRUE(driver.Acquire(listed.acquireAt)) << driver.Errors();
            EXPECT_EQ(HeldBy(package).size(), std::size_t(items));
            EXPECT_TRUE(driver.Release(listed.releaseAt));
            EXPECT_EQ(HeldBy(package), Strings{});
            return std::chrono::steady_clock::now() - started;
        };
        const std::string stem = std::string(listed.type).substr(0, 4);
        const auto few = cycle(stem + "few", listed.few);
        const auto many = cycle(stem + "many", 10 * listed.few);
        EXPECT_LT(many, 30 * few) << std::chrono::duration_cast<std::chrono::milliseconds>(few).count()
                                  << " ms for " << listed.few << ", "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(many).count()
                                  << " ms for ten times as many";
    }
}

// No stranger keeps a name from the maker's package that comes later, as none keeps a page's name: a link of
// /usr/local/etc named for the maker's package is not the stranger's to hold.
TEST(FreshAttackNames, AStrangersLinkKeepsNoNameFromTheMakersPackageThatComesLater)
{
    const auto linking = [](TestPackage package, const std::string& content) {
        return package.Conf("resource", R"({"usr-local-linker": {"etc": ["etc/*"]}})")
            .Payload("etc/vault.conf", content);
    };
    ASSERT_EQ(InstallFromQbx(linking(Stranger("early"), "the stranger's"))["success"], true);
    const Outcome started = TryShell("quorpkg start early");
    // A stranger's link leads to root's copy of its file, in its tree still.
    ASSERT_TRUE(TargetOf("/usr/local/etc/vault.conf").starts_with("/var/packages/early/"))
        << started.output << started.errors;
    const Json::Value maker = InstallFromQbx(linking(TestPackage("vault"), "the maker's"), Signer::kMaker);
    ASSERT_EQ(maker["success"], true) << maker;
    EXPECT_EQ(TryShell("quorpkg start vault").status, 0);
    EXPECT_EQ(TargetOf("/usr/local/etc/vault.conf"), "/var/packages/vault/target/etc/vault.conf");
}

// A plug-in's event names folders below root's folder of plug-ins that the claim makes on the way; they go
// with the last plug-in in them, or each package leaves folders behind for good.
TEST(FreshAttackNames, APluginsEventFoldersGoWithThePackage)
{
    ResourceDriver plugins(TestPackage("nester").Payload("run", "#!/bin/sh\n", 0755), "sdk-plugin",
                           R"({"plugins": [{"event": "nester-event/deeply/nested", "relpath": "run"}]})");
    ASSERT_TRUE(plugins.Acquire(TIMING_POSTINST));
    ASSERT_TRUE(Exists("/usr/local/plugin/nester-event/deeply/nested/nester@run"));
    ASSERT_TRUE(plugins.Release(TIMING_PREUNINST));
    EXPECT_FALSE(Exists("/usr/local/plugin/nester-event"));
}

// A local user who can write in a folder of shared names can put something under a name before a package
// claims it, which keeps the package out, or which the package's removal then deletes as its own.
TEST(FreshAttackNames, NoLocalUserWritesInAFolderOfSharedNames)
{
    // The folders are made as a package that publishes into many of them makes them.
    Install(TestPackage("maker")
                .Payload("run", "#!/bin/sh\n", 0755)
                .Conf("privilege", R"({"defaults": {"run-as": "package"}, "tool": [
                    {"relpath": "run", "user": "root", "group": "root", "permission": "0755"}]})")
                .Conf("resource", R"({"healthcheck": {"conf": ["run"]},
                    "sdk-plugin": {"plugins": [{"event": "backup/after", "relpath": "run"}]},
                    "usr-local-linker": {"etc": ["run"]},
                    "userdata-collector": {"configs": [{"relpath": "run"}]},
                    "syslog-config": {"logrotate-relpath": "run"},
                    "tls-profile": {"services": [{"service": "maker-web", "reloader-relpath": "run"}]},
                    "quorscheduler": {}, "quorcrond-nonroot": {}})"));
    const Strings folders = {"/volume1",
                             "/volume1/@appstore",
                             "/volume1/@appdata",
                             "/volume1/@apphome",
                             "/volume1/@apptemp",
                             "/var/packages",
                             "/usr/quor/etc/packages",
                             "/usr/quor/quorman/webman/3rdparty",
                             "/usr/quor/quorman/webapi",
                             "/usr/quor/etc/www/app.d",
                             "/usr/local/share/healthcheck",
                             "/usr/local/plugin",
                             "/usr/local/plugin/backup",
                             "/usr/local/plugin/backup/after",
                             "/usr/local/etc",
                             "/usr/local/etc/nginx",
                             "/usr/local/etc/logrotate.d",
                             "/usr/local/etc/quorschedule.d",
                             "/usr/local/etc/quorcron_nonroot.d",
                             "/usr/local/etc/services.d",
                             "/usr/local/share/tls-profile.d",
                             "/usr/local/share/notification",
                             "/usr/local/share/quorpkg",
                             "/usr/local/lib/systemd/system",
                             "/usr/quor/etc/user.data.pkg.conf",
                             "/usr/quor/bin/user.data.collector",
                             "/var/spool/cron",
                             "/etc/pam.d",
                             "/var/lib/qvx",
                             "/run/quorsdk"};
    for (const std::string& folder : folders) {
        if (!Exists(folder)) {
            continue;
        }
        SCOPED_TRACE(folder);
        EXPECT_NE(TryShell("runuser -u nobody -- touch " + folder + "/squat").status, 0) << ModeOf(folder);
        EXPECT_FALSE(Exists(folder + "/squat"));
    }
}

// The feasibility checks' plug-ins lie below /usr/local/bin/feasibilitycheck, one folder for each check type
// that the system knows: a link of that name would keep every package's check out of it.
TEST(FreshAttackNames, NoLinkTakesTheFolderOfTheSystemsCheckPlugins)
{
    ResourceDriver linker(TestPackage("grabber").Payload("feasibilitycheck", "#!/bin/sh\n", 0755),
                          "usr-local-linker", R"({"bin": ["feasibilitycheck"]})");
    linker.Acquire(TIMING_STARTUP);
    ResourceDriver checks(TestPackage("checker").Payload("plugin", "#!/bin/sh\n", 0755), "feasibility-config",
                          R"({"configs": [{"check-type": "poweroff", "name": "c", "task": "t", "type": "x",
                                           "version": 1, "plugin-relpath": "plugin"}]})");
    EXPECT_TRUE(checks.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(Exists("/usr/local/bin/feasibilitycheck/poweroff/checker@plugin"))
        << TargetOf("/usr/local/bin/feasibilitycheck");
    checks.Release(TIMING_PREUNINST);
    linker.Release(TIMING_HALT);
}

// An install or an upgrade that a name held by another package refuses half way gives back what it took
// before the refusal, at once or at the removal that follows: nothing of it outlives the package.
TEST(FreshAttackNames, AnOperationThatAnotherPackagesNameRefusesLeavesNothingHeld)
{
    const struct {
        const char* type;
        const char* request;
        const char* entry;
        const char* store;
    } kRefused[] = {
        {"tls-profile", R"({"services": [ENTRIES]})", R"({"service": "ITEM", "reloader-relpath": "run"})",
         "/var/lib/qvx/tls_profile.json"},
        {"authentication", R"({"QUOR.API.Auth": [ENTRIES]})", R"({"type": "ITEM"})",
         "/var/lib/qvx/api_auth.json"},
        {"content-extractor", R"({"extensions": [ENTRIES]})",
         R"({"name": "ITEM", "type": "basic", "conf-relpath": "run", "lib-relpath": "run"})",
         "/var/lib/qvx/content_extract.json"},
    };
    for (std::size_t index = 0; index < std::size(kRefused); ++index) {
        const auto& [type, request, shape, store] = kRefused[index];
        SCOPED_TRACE(type);
        const auto package = [&](const std::string& name, const std::string& version, const Strings& items) {
            std::string entries;
            for (const std::string& item : items) {
                entries += (entries.empty() ? "" : ",") + Replaced(shape, "ITEM", item);
            }
            return TestPackage(name, version)
                .Payload("run", "#!/bin/sh\n", 0755)
                .Conf("privilege", R"({"defaults": {"run-as": "package"}, "tool": [
                    {"relpath": "run", "user": "root", "group": "root", "permission": "0755"}]})")
                .Conf("resource",
                      std::string(R"({")") + type + R"(": )" + Replaced(request, "ENTRIES", entries) + "}");
        };
        const std::string n = std::to_string(index);
        const std::string holder = "holder" + n;
        const std::string taken = "taken" + n;
        Install(package(holder, "1.0-1", {taken}));
        for (const bool upgrade : {false, true}) {
            SCOPED_TRACE(upgrade ? "upgrade" : "install");
            const std::string name = (upgrade ? "upgraded" : "installed") + n;
            const std::string own = name + "-own";
            if (upgrade) {
                Install(package(name, "1.0-1", {own}));
            }
            TryInstall(package(name, "2.0-1", {name + "-first", taken}).Pack());
            TryUninstall(name);
            EXPECT_EQ(HeldBy(name), Strings{});
            EXPECT_EQ(ReadText(store).find(name), std::string::npos) << ReadText(store);
        }
        EXPECT_NE(ReadText(store).find(taken), std::string::npos);
    }
}

// What the service that a worker registers with refuses leaves no name of the package's behind, once the
// acquire has failed and the release that follows has run.
TEST(FreshAttackNames, WhatItsServiceRefusedLeavesNoNameBehind)
{
    const struct {
        const char* type;
        const char* request;
        const char* content;
        TIMING acquireAt;
        TIMING releaseAt;
        /// The platform's tool that refuses, when it is one.
        const char* tool = nullptr;
    } kRefusing[] = {
        {"web-config", R"({"nginx-static-config": {"enable": [{"type": "www", "relpath": "item"}]}})",
         "no_such_directive on;\n", TIMING_STARTUP, TIMING_HALT},
        {"certificate-config", R"({"reloader-relpath": "item", "services": [{"display_name": "Web",
            "display_name_i18n": "web:name", "service": "web"}]})",
         "#!/bin/sh\n", TIMING_POSTINST, TIMING_PREUNINST, "quorcrtregister"},
    };
    for (std::size_t index = 0; index < std::size(kRefusing); ++index) {
        const auto& [type, request, content, acquireAt, releaseAt, tool] = kRefusing[index];
        SCOPED_TRACE(type);
        if (tool) {
            ScriptTool(tool, "exit 1");
        }
        const std::string name = "refused" + std::to_string(index);
        ResourceDriver driver(TestPackage(name).Payload("item", content, 0755), type, request);
        EXPECT_FALSE(driver.Acquire(acquireAt));
        driver.Release(releaseAt);
        EXPECT_EQ(HeldBy(name), Strings{});
        EXPECT_EQ(Shell("find /usr/local/etc/nginx /usr/local/share/certificate.d -name '*" + name +
                        "*' 2>/dev/null || true"),
                  "");
        if (tool) {
            ScriptTool(tool, "");
        }
    }
}

// The web server renders the portal of "photo" into a site named after it. Where the portal's definition is
// the system's, so is that site: the package whose portal was refused for it removes neither.
TEST(FreshAttackNames, ARefusedPortalRemovesNoSiteOfTheSystems)
{
    const std::string definition = "/usr/quor/etc/www/app.d/photo.json";
    const std::string site = "/usr/local/etc/nginx/sites-enabled/server.app-portal.photo.conf";
    WriteFile(definition, R"({"id": "system-photo"})");
    MakeFolder("/usr/local/etc/nginx/sites-enabled");
    WriteFile(site, "# the system's portal\n");
    const std::string certificates = "/var/lib/qvx/portal-certificates.json";
    WriteJson(certificates, J(R"({"photo": "system"})"));
    ResourceDriver portal(TestPackage("photo")
                              .Payload("ui/photo.json", R"({"id": "x"})")
                              .Payload("ui/photo.mustache", "{{port}}"),
                          "web-config",
                          R"({"app-portal": {"json-relpath": "ui/photo.json",
                                             "mustache-relpath": "ui/photo.mustache"}})");
    EXPECT_FALSE(portal.Acquire(TIMING_STARTUP));
    portal.Release(TIMING_HALT);
    EXPECT_EQ(ReadText(site), "# the system's portal\n");
    // Nor does the removal of its settings, which the web server keeps under the package's name.
    WriteFile(site, "# the system's portal\n");
    portal.Acquire(TIMING_POSTINST);
    portal.Release(TIMING_PREUNINST);
    EXPECT_EQ(ReadText(site), "# the system's portal\n");
    EXPECT_EQ(ReadJson(certificates), J(R"({"photo": "system"})"));
    EXPECT_EQ(ReadText(definition), R"({"id": "system-photo"})");
}

// The TLS framework renders a service's template into a configuration named after the service, and removes it
// when the service leaves: a configuration of the system's that stands under that name, for a service that is
// not in the framework yet, is neither replaced nor removed by a package's service of that name.
TEST(FreshAttackNames, ATlsServiceReplacesNoConfigurationThatStandsUnderItsName)
{
    const std::string config = "/usr/quor/etc/security-profile/tls-profile/config/mail.conf";
    MakeFolder(config.substr(0, config.rfind('/')));
    WriteFile(config, "the system's");
    ResourceDriver tls(TestPackage("mailer").Payload("mail.mustache", "the package's"), "tls-profile",
                       R"({"services": [{"service": "mail", "mustache-relpath": "mail.mustache"}]})");
    tls.Acquire(TIMING_POSTINST);
    EXPECT_EQ(ReadText(config), "the system's");
    tls.Release(TIMING_PREUNINST);
    EXPECT_EQ(ReadText(config), "the system's");
}

} // namespace
} // namespace test
