#include "quorpkg/auto_upgrade.h"
#include "quorpkg/icons.h"
#include "quorpkg/package_info.h"
#include "quorpkg/server.h"
#include "support/processes.h"
#include "support/store.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

// Attacks of a hostile store, a man in the middle, a hostile caller and a local user on the store's side.
namespace test {
namespace {

using namespace QUORPackageServer;
using namespace QUORPackageTool;

const std::string kAsNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";

bool HasControlCharacter(const std::string& text)
{
    return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; }) ||
           text.find("\u202e") != std::string::npos;
}

// A store's display name carries a line break, a terminal escape and a turn of the writing direction.
TEST(StoreAttack, ControlCharactersOfADisplayNameReachNoNotice)
{
    Store store;
    TestPackage("app", "1.0-1").Place();
    Json::Value entry = J(R"({"package": "app", "version": "2.0-1"})");
    entry["dname"] = "App\r\nBcc: victim@example.org\x1b[2J\u202eexe.gpj";
    entry["link"] = store.Url(Store::ArchivePath("app"));
    store.Offer(entry);
    PMSSavaSchedule(1, 1, 0);

    ASSERT_TRUE(PMSCheckUpgrade(true, nullptr, nullptr, nullptr, false, false));

    const std::vector<Strings> calls = ToolCalls("quorqvxnotify");
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_FALSE(HasControlCharacter(J(calls[0].back())["%PKG_NAME%"].asString()));
    const Json::Value mail = ReadJson("/var/lib/qvx/mail.json");
    ASSERT_EQ(mail.size(), 1U);
    EXPECT_FALSE(HasControlCharacter(mail[0]["placeholders"]["%PKG_HAS_UPDATE%"].asString()));
}

// A link that carries a token, read by a local user while its archive arrives.
TEST(StoreAttack, LinkTokenIsHiddenFromLocalUsersWhileTheArchiveArrives)
{
    Store store;
    const std::string archive = TestPackage("app", "2.0-1").Pack();
    const std::string secret = MadeSecret("linksecret");
    std::string seen = "not read";
    const std::string link =
        store.Serve("/app.qbx", {.body = ReadText(archive),
                                 .midway =
                                     [&] {
                                         seen = TryShell(kAsNobody + "grep -rl " + secret +
                                                         " /run /tmp /var /volume1 2>/dev/null")
                                                    .output;
                                         return true;
                                     }}) +
        "?token=" + secret;
    BackgroundInstall(nullptr, nullptr, "app", nullptr, nullptr, "enu", 0, link.c_str(), nullptr, false,
                      false);
    EXPECT_EQ(seen, "");
}

// A man in the middle of a plain http feed gives the system keys to trust.
TEST(StoreAttack, PlainHttpFeedRegistersNoKeyring)
{
    Store store;
    store.AddFeed("/feed", J(R"({"packages": [], "keyrings": ["attacker's key"]})"));
    Json::Value list;
    PMSQueryOtherPkgServer(true, "enu", list);
    EXPECT_EQ(List("/var/lib/qvx/keyrings"), Strings{});
}

// Web callers name as many locales as they like, and each would keep a file of its own.
TEST(StoreAttack, ListHashKeepsNoFileForALocaleTheSystemLacks)
{
    for (int locale = 0; locale < 50; ++locale) {
        SavePkglistHash("x" + std::to_string(locale), true, "abc");
    }
    EXPECT_LE(List("/var/cache/pkglist.tmp").size(), 1U);
}

// Callers name any package: a lock file is kept only for one whose archive came.
TEST(StoreAttack, InstallsOfNamesThatNoArchiveHoldsLeaveNoLockFile)
{
    Store store;
    const std::string missing = store.Url("/missing.qbx");
    const std::string other = store.Serve("/other.qbx", {.body = ReadText(TestPackage("other").Pack())});
    for (int name = 0; name < 20; ++name) {
        const std::string ghost = "ghost" + std::to_string(name);
        EXPECT_FALSE(BackgroundInstall(nullptr, nullptr, ghost.c_str(), nullptr, nullptr, "enu", 0,
                                       (name % 2 == 0 ? missing : other).c_str(), nullptr, false, false));
    }
    EXPECT_EQ(Shell("find /var/cache/quorpkg/lock -type f 2>/dev/null || true"), "");

    BackgroundInstall(nullptr, nullptr, "other", nullptr, nullptr, "enu", 0, other.c_str(), nullptr, false,
                      false);
    EXPECT_TRUE(Exists("/var/cache/quorpkg/lock/other.lock"));
}

// A store's markup kept as an icon under a name that the web server serves as a page or a drawing, also
// behind the first bytes of an image.
TEST(StoreAttack, IconThatIsMarkupIsNotKept)
{
    WebServer server;
    const std::string svg =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" onload="alert(document.cookie)"/>)svg";
    const std::string page = "<html><script>alert(document.cookie)</script></html>";
    std::array<char, 64> webPath{};
    for (const std::string& body :
         {svg, "\x89PNG" + page, "\x89PNG\r\n\x1A\n" + page, "\xFF\xD8\xFF" + page}) {
        const std::string url = server.Serve("/icon", {.body = body, .contentType = "image/png"});
        for (const char* file : {"icon.svg", "x.html"}) {
            SCOPED_TRACE(body + " as " + file);
            EXPECT_FALSE(PMSGetServerImage("STORE", "app", "1", file, url.c_str(), webPath.data(),
                                           static_cast<int>(webPath.size()), true));
            EXPECT_EQ(Shell("find /var/cache/pkglist.tmp/icon -type f"), "");
        }
    }
}

} // namespace
} // namespace test
