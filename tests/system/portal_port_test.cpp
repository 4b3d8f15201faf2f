/*
 * Starts the guestbook package while another process holds its portal port, and checks that the
 * start fails, names its reason, leaves no site file and lets nginx go on answering. The holder
 * lives in an inner scope, because the second start can succeed only once the port is free again.
 */
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace test {
namespace {

constexpr char kPortal[] = "http://127.0.0.1:8100/";
constexpr char kFragment[] = "http://127.0.0.1/guestbook";
constexpr char kSite[] = "/usr/local/etc/nginx/sites-enabled/server.app-portal.guestbook.conf";
constexpr std::uint16_t kPortalPort = 8100;

// Any local user may listen on a free port above 1023. The socket is nobody's; the holder reports as root.
bool ListenAsNobody()
{
    // Static, so that the socket outlives this call; a local one would close on return and free
    // the port.
    static util::UniqueFd listener;
    const passwd* nobody = getpwnam("nobody");
    // The group changes first: once the effective user is nobody, the process may no longer change
    // its group.
    if (nobody == nullptr || setegid(nobody->pw_gid) != 0 || seteuid(nobody->pw_uid) != 0) {
        return false;
    }
    listener = Listen(kPortalPort);
    // Root's user id comes back first, since it gives the right to restore the group.
    return seteuid(0) == 0 && setegid(0) == 0;
}

TEST(PortalPort, AStartWhosePortalPortIsTakenFailsAndLeavesTheWebServerAsItWas)
{
    Shell("systemctl start nginx pgsql-adapter");
    Shell(CHECKOUT "/examples/pack " CHECKOUT "/examples/guestbook /tmp/guestbook.qbx");
    Sign("/tmp/guestbook.qbx", Signer::kMaker);
    Shell("quorpkg install /tmp/guestbook.qbx");
    {
        const Holder user(ListenAsNobody);
        const Outcome started = TryShell("quorpkg start guestbook");
        EXPECT_NE(started.status, 0) << started.output;
        EXPECT_NE(started.output.find("\"key\":\"pkgmgr:portal_refused\""), std::string::npos)
            << started.output;
        EXPECT_FALSE(Exists(kSite));
        EXPECT_TRUE(Serves(kFragment, "The guestbook is closed\n503"));
    }
    // Nothing of the failed start holds back the next one.
    Shell("quorpkg start guestbook");
    Shell("runuser -u guestbook /var/packages/guestbook/target/bin/guestbook \"Here at last\"");
    EXPECT_TRUE(Serves(kPortal, "Here at last\n200"));
}

} // namespace
} // namespace test
