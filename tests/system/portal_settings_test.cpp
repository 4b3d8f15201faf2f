/*
 * Lets a package's own account put nginx syntax into the portal's port setting, restarts the
 * package, and checks that nginx took none of it as directives while the portal still serves its
 * page.
 */
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

constexpr char kPortal[] = "http://127.0.0.1:8100/";

TEST(PortalSettings, APackagesAccountWritesNothingIntoTheWebServersConfiguration)
{
    Shell("systemctl start nginx pgsql-adapter");
    Shell(CHECKOUT "/examples/pack " CHECKOUT "/examples/guestbook /tmp/guestbook.qbx");
    Sign("/tmp/guestbook.qbx", Signer::kMaker);
    Shell("quorpkg install /tmp/guestbook.qbx && quorpkg start guestbook");
    Shell("runuser -u guestbook /var/packages/guestbook/target/bin/guestbook \"It's lovely here\"");
    ASSERT_TRUE(Serves(kPortal, "It's lovely here\n200"));

    // The account owns the folder of the portal's settings, which the web server's configuration is made of.
    Json::Value settings;
    // Pasted unchanged after a listen directive, this would end the first server block, add one
    // that lists /etc on 8101, and leave a third open for the template's own closing text.
    settings["port"] = "8100; } server { listen 8101; access_log /etc/portal-access.log; root /etc; "
                       "autoindex on; } server { listen 8102";
    WriteJson("/tmp/settings", settings);
    Shell("runuser -u guestbook -- cp /tmp/settings /usr/quor/etc/packages/guestbook/AppPortal.json");
    Shell("quorpkg stop guestbook && quorpkg start guestbook");
    ASSERT_TRUE(Serves(kPortal, "200"));

    // Only the output is checked, as curl fails with none when nothing listens on 8101.
    const Outcome served = TryShell("curl --silent http://127.0.0.1:8101/passwd");
    EXPECT_EQ(served.output.find("root:"), std::string::npos) << served.output;
    EXPECT_FALSE(Exists("/etc/portal-access.log"));
    EXPECT_TRUE(Serves(kPortal, "It's lovely here\n200"));
}

} // namespace
} // namespace test
