/*
 * Follows the "data-share" worker through a package's life: installation at PREINST and POSTINST,
 * repair at STARTUP, and removal at POSTUNINST. The worker keeps three things in step: the
 * system's share settings, the folders on the volume and the links in the package's "shares"
 * folder. Its own record tells which shares it handled and which it made itself. The tests play
 * the administrator by editing settings and folders between the calls, then compare all of these.
 */
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

constexpr char kShareSettings[] = "/var/lib/qvx/shares.json";
constexpr char kEventLog[] = "/var/log/quorlog/events.log";

// Takes the bare JSON value of "shares", so that malformed values can be passed as easily as
// lists.
ResourceDriver Requesting(const std::string& shares)
{
    return {TestPackage("demo"), "data-share", R"({"shares": )" + shares + "}"};
}

// Both steps are needed, in this order, and a failed PREINST keeps POSTINST from running.
bool Install(ResourceDriver& driver)
{
    return driver.Acquire(TIMING_PREINST) && driver.Acquire(TIMING_POSTINST);
}

// Yields a null value for a share without an entry, which the tests compare with Json::Value() to
// show that none was made.
Json::Value Settings(const std::string& share)
{
    return ReadJson(kShareSettings)[share];
}

// What an administrator does to a share, which is made when it is new.
void Configure(const std::string& share, const std::string& settings)
{
    Json::Value all = ReadJson(kShareSettings);
    // Replaces the whole entry, so rights granted earlier are lost. The path is added afterwards
    // and need not be part of the given settings.
    all[share] = J(settings);
    all[share]["path"] = "/volume1/" + share;
    WriteJson(kShareSettings, all);
    MakeFolder("/volume1/" + share);
}

TEST(DataShare, CreatesAndLinksFoldersThatOutlastThePackage)
{
    // The unknown account and the number 5 are dropped without failing the request, which leaves
    // "demo" alone in read_write. A false "cow" turns up in the settings as a true no_data_cow.
    auto driver = Requesting(R"([{"name": "photos", "permission": {"rw": ["demo", "nobody-known", 5]}},
                                 {"name": "vm", "cow": false}])");
    ASSERT_TRUE(Install(driver));

    EXPECT_EQ(driver.Own(), J(R"({"shares": [{"target": "photos", "created": true},
                                             {"target": "vm", "created": true}],
                                  "made": ["photos", "vm"]})"));
    EXPECT_EQ(TargetOf(driver.Dir() + "/shares/photos"), "/volume1/photos");
    EXPECT_EQ(Settings("photos")["read_write"], "demo");
    EXPECT_EQ(Settings("photos")["no_data_cow"], false);
    EXPECT_EQ(Settings("vm")["no_data_cow"], true);
    EXPECT_EQ(ReadLines(kEventLog),
              (Strings{"2\t1\t0x13700009\tphotos\tdemo\t\t", "2\t1\t0x13700009\tvm\tdemo\t\t"}));

    // Written through the link but read back from the volume: after the uninstall the data and the
    // granted rights must both still be there.
    WriteFile(driver.Dir() + "/shares/photos/cat.jpg", "cat");
    EXPECT_TRUE(driver.Release(TIMING_POSTUNINST));
    EXPECT_EQ(ReadText("/volume1/photos/cat.jpg"), "cat");
    EXPECT_EQ(Settings("photos")["read_write"], "demo");
}

TEST(DataShare, LiesOnAVolumeWhenThePackageDoesNot)
{
    auto driver = Requesting(R"([{"name": "photos"}])");
    // Moves the package's target off the volume, so the share's place cannot be derived from where
    // the package lies.
    Shell("mkdir -p /usr/local/packages/@appstore/demo && ln -sfn /usr/local/packages/@appstore/demo " +
          driver.Dir() + "/target");
    ASSERT_TRUE(Install(driver));
    EXPECT_EQ(TargetOf(driver.Dir() + "/shares/photos"), "/volume1/photos");
}

TEST(DataShare, ChangesOnlyTheNamedAccountsOfAnAdoptedFolder)
{
    // Names match without regard to case: DEMO leaves no_access and Daemon leaves read_write
    // because the request names demo and daemon. Since guest and admin are not named, they stay
    // where they are.
    const std::string lists =
        R"("no_access": "guest,DEMO,@users", "read_write": "Daemon,admin", "read_only": "")";
    // The account bin is asked for in both lists and ends as read-only. With the lists above,
    // no_access keeps guest, read_write becomes admin,demo,@users and read_only becomes
    // daemon,bin.
    const std::string permission =
        R"({"rw": ["demo", "bin"], "ro": ["daemon", "bin"], "group_rw": ["users"]})";
    const Json::Value acl = J(R"({"demo": "rw", "bin": "ro", "daemon": "ro", "@users": "rw"})");
    const Strings changed = {"guest", "admin,demo,@users", "daemon,bin"};
    // The flags decide where rights go: without acl_mode only the lists change, even if
    // skip_smb_perm is set; acl_mode alone changes lists and ACL; both together change the ACL and
    // leave the lists as they were.
    const struct {
        std::string share;
        std::string flags;
        Json::Value acl;
        Strings lists;
    } cases[] = {
        {"plain", R"("skip_smb_perm": true)", {}, changed},
        {"acl", R"("acl_mode": true)", acl, changed},
        {"aclonly",
         R"("acl_mode": true, "skip_smb_perm": true)",
         acl,
         {"guest,DEMO,@users", "Daemon,admin", ""}},
    };
    auto driver = Requesting("[]");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.share);
        Configure(c.share, "{" + lists + ", " + c.flags + "}");
        driver.SetRequest(
            J(R"({"shares": [{"name": ")" + c.share + R"(", "permission": )" + permission + "}]}"));
        ASSERT_TRUE(Install(driver));

        const Json::Value settings = Settings(c.share);
        EXPECT_EQ(settings["acl"], c.acl);
        EXPECT_EQ((Strings{settings["no_access"].asString(), settings["read_write"].asString(),
                           settings["read_only"].asString()}),
                  c.lists);
    }
    // The shares were there before the package came, and unlike creating a share, adopting one
    // logs no event.
    EXPECT_FALSE(Exists(kEventLog));
}

TEST(DataShare, StartRepairsLinksAndRestoresAccessUnlessGrantedOnce)
{
    auto driver = Requesting(R"([{"name": "always", "permission": {"rw": ["demo"]}},
                                 {"name": "once", "once": true, "permission": {"rw": ["demo"]}}])");
    ASSERT_TRUE(Install(driver));
    // Takes the access away from both shares, so that the next start shows which of them gets it
    // back.
    Configure("always", R"({"no_access": "demo"})");
    Configure("once", R"({"no_access": "demo"})");
    // One link is missing and the other points to a wrong place; a start has to mend both,
    // whatever "once" says about rights.
    Shell("cd " + driver.Dir() + "/shares && rm always && ln -sfn /volume9/once once");

    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(Settings("always")["no_access"], "");
    EXPECT_EQ(Settings("once")["no_access"], "demo");
    EXPECT_EQ(TargetOf(driver.Dir() + "/shares/always"), "/volume1/always");
    EXPECT_EQ(TargetOf(driver.Dir() + "/shares/once"), "/volume1/once");

    ASSERT_TRUE(Install(driver));
    EXPECT_EQ(Settings("once")["read_write"], "demo") << "an upgrade grants anew";
}

TEST(DataShare, AStrangersPackageAdoptsNoFolderButKeepsThoseItMade)
{
    Configure("family", R"({"read_only": "alice"})");
    const Json::Value family = Settings("family");
    auto driver = Requesting(R"([{"name": "demo-mine", "permission": {"rw": ["demo"]}},
                                 {"name": "family", "permission": {"rw": ["demo"]}}])");
    // The origin marks the package as a stranger's, which bars it from shares that it did not
    // make.
    WriteFile(driver.Dir() + "/conf/origin", "stranger\n");

    EXPECT_FALSE(Install(driver));
    EXPECT_EQ(driver.Errors(), J(R"([{"key": "pkgmgr:share_is_taken", "message": "family"}])"));
    EXPECT_EQ(Settings("family"), family);
    EXPECT_FALSE(Exists(driver.Dir() + "/shares/family"));
    // The refusal of "family" does not undo the entry before it: "demo-mine" was made and keeps
    // its rights.
    EXPECT_EQ(Settings("demo-mine")["read_write"], "demo");

    // Its own folder stays its own over starts and upgrades, also after the administrator changed it.
    driver.SetRequest(J(R"({"shares": [{"name": "demo-mine", "permission": {"rw": ["demo"]}}]})"));
    // Overwrites the entry in the settings, so the package's claim to the folder must hold without
    // any mark left there.
    Configure("demo-mine", R"({"no_access": "demo"})");
    EXPECT_TRUE(Install(driver));
    EXPECT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(Settings("demo-mine")["read_write"], "demo");
    EXPECT_EQ(TargetOf(driver.Dir() + "/shares/demo-mine"), "/volume1/demo-mine");
}

TEST(DataShare, MakesNoShareOverWhatStandsInItsPlaceButTheFolderOfOneThatItMade)
{
    // Requested in each round ahead of the refused share, to show that a folder the package made
    // earlier is taken up again with its content while "family" is turned down.
    const std::string mine = R"({"name": "mine", "permission": {"rw": ["demo"]}})";
    auto made = Requesting("[" + mine + "]");
    ASSERT_TRUE(Install(made));
    WriteFile("/volume1/mine/kept", "kept");

    // A filled folder, a file, a link to a real folder and a dangling link. The last matters
    // because a check that follows links would find nothing there and take the place for free.
    for (const char* placed :
         {"mkdir -m 700 /volume1/family && echo photos >/volume1/family/album",
          "echo photos >/volume1/family", "ln -s /root /volume1/family", "ln -s /nowhere /volume1/family"}) {
        SCOPED_TRACE(placed);
        // The administrator deletes the package's share and keeps its folder.
        WriteJson(kShareSettings, J("{}"));
        Shell(std::string("rm -rf /volume1/family && ") + placed);
        // The listing holds modes, owners and times, and shows a link itself instead of its
        // target, so even a change of rights on the existing item would be noticed.
        const std::string before = Shell("ls -la /volume1/family");
        auto driver = Requesting("[" + mine + R"(, {"name": "family", "permission": {"rw": ["demo"]}}])");

        EXPECT_FALSE(Install(driver));
        EXPECT_EQ(driver.Errors(), J(R"([{"key": "pkgmgr:share_is_taken", "message": "family"}])"));
        EXPECT_EQ(Settings("family"), Json::Value());
        EXPECT_EQ(Shell("ls -la /volume1/family"), before);
        EXPECT_FALSE(Exists(driver.Dir() + "/shares/family"));
        EXPECT_EQ(Settings("mine")["read_write"], "demo");
        EXPECT_EQ(ReadText(driver.Dir() + "/shares/mine/kept"), "kept");
    }
}

TEST(DataShare, TellsTheUserOfALockedFolder)
{
    auto driver = Requesting(R"([{"name": "vault"}, {"name": "later"}])");
    // A folder that is only missing is the system log's to explain; a locked one, the user's to open.
    for (const std::string encrypted : {"false", "true"}) {
        Configure("vault", R"({"encrypted": )" + encrypted + "}");
        // The entry stays in the settings while the folder is gone, which is how a locked share
        // looks as well.
        Shell("rmdir /volume1/vault");
        EXPECT_FALSE(Install(driver));
    }
    // The errors of both rounds add up in order: the unencrypted share gives the general message,
    // the encrypted one a message with its name.
    EXPECT_EQ(driver.Errors(),
              J(R"([{"key": "pkgmgr:setting_is_refused", "message": "data-share: the system log says why"},
                                     {"key": "pkgmgr:share_is_encrypted", "message": "vault"}])"));
    // The failure at "vault" comes first in the list, so "later" must not have been started.
    EXPECT_FALSE(Exists("/volume1/later"));

    MakeFolder("/volume1/vault");
    // Once the folder is back, a single start completes both links, although neither installation
    // succeeded.
    EXPECT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(List(driver.Dir() + "/shares"), (Strings{"later", "vault"}));
}

TEST(DataShare, RefusesBadNamesInTheRequestAndTheRecord)
{
    auto driver = Requesting("[]");
    // Taken before any bad request, so that a folder made by one of them shows up in the
    // comparison at the end.
    const Strings volume = List("/volume1");
    for (const std::string shares :
         {"{}", R"([{"name": 5}])", R"([{"name": ""}])", R"([{"name": "../INFO"}])",
          R"([{"name": "a\u0000b"}])", "[{}]", "[7]"}) {
        SCOPED_TRACE(shares);
        // Clears what the previous round recorded, so each request is judged by itself.
        driver.SetOwn(J("{}"));
        driver.SetRequest(J(R"({"shares": )" + shares + "}"));
        EXPECT_FALSE(Install(driver));
    }

    // The request names no share, so at STARTUP the names come from the record, which is checked
    // as strictly as a request.
    driver.SetRequest(J(R"({"shares": [{"once": true}]})"));
    for (const char* own : {"{}", R"({"shares": [3]})", R"({"shares": [{"name": "../x"}]})",
                            R"({"shares": [{"target": "..", "created": true}]})"}) {
        SCOPED_TRACE(own);
        driver.SetOwn(J(own));
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    }
    EXPECT_EQ(List("/volume1"), volume);

    // Unlike "{}" above, this record has its list; it is merely shorter than the request, and that
    // is allowed.
    driver.SetOwn(J(R"({"shares": []})"));
    EXPECT_TRUE(driver.Acquire(TIMING_STARTUP)) << "entries that were never recorded are passed over";
}

} // namespace
} // namespace test
