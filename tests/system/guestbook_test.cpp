#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

constexpr char kPortal[] = "http://127.0.0.1:8100/";
constexpr char kFragment[] = "http://127.0.0.1/guestbook";
constexpr char kClosed[] = "The guestbook is closed\n503";
constexpr char kNoAnswer[] = "000";

void InstallVersion(const std::string& version)
{
    const std::string archive = "/tmp/guestbook-" + version + ".qbx";
    Shell(CHECKOUT "/examples/pack " CHECKOUT "/examples/guestbook " + archive + " " + version);
    Sign(archive, Signer::kMaker);
    Shell("quorpkg install " + archive);
}

TEST(Guestbook, BringsItsPortalDatabaseAndShareAndLeavesOnlyTheShare)
{
    Shell("systemctl start nginx pgsql-adapter");

    InstallVersion("1.0-1");
    EXPECT_EQ(List("/usr/local/etc/services.d"), Strings{"guestbook.sc"});
    ASSERT_TRUE(Serves(kFragment, kClosed));

    Shell("quorpkg start guestbook");
    Shell("runuser -u guestbook /var/packages/guestbook/target/bin/guestbook \"It's lovely here\"");
    ASSERT_TRUE(Serves(kPortal, "It's lovely here\n200"));
    ASSERT_TRUE(Serves(kFragment, "It's lovely here\n200"));

    // The new version's start writes the page again, from the database.
    Shell("rm /volume1/guestbook/greetings.txt");
    WriteFile("/volume1/guestbook/photo.txt", "smile\n");
    InstallVersion("1.1-2");
    ASSERT_TRUE(Serves(kPortal, "It's lovely here\n200"));
    ASSERT_TRUE(Serves(kPortal + std::string("photo.txt"), "smile\n200"));
    ASSERT_TRUE(Serves(kFragment, "It's lovely here\n200"));

    Shell("quorpkg stop guestbook");
    ASSERT_TRUE(Serves(kFragment, kClosed));
    ASSERT_TRUE(Serves(kPortal, kNoAnswer));

    Shell("quorpkg uninstall guestbook");
    EXPECT_TRUE(Serves(kFragment, "404"));
    EXPECT_EQ(Shell("find /var/packages /usr/local/etc /usr/quor/etc/www -name '*guestbook*'"), "");
    EXPECT_EQ(
        Shell("psql -U postgres -tAc \"SELECT datname FROM pg_database WHERE datname = 'guestbook' UNION "
              "SELECT rolname FROM pg_roles WHERE rolname = 'guestbook'\""),
        "");
    EXPECT_EQ(List("/volume1/guestbook"), (Strings{"greetings.txt", "photo.txt"}));
}

} // namespace
} // namespace test
