/*
 * Opens a real TCP listener on one loopback address and checks that IsPortConflict sees it for a
 * TCP service but not for udp.
 */
#include "util/file.h"

#include <quor/web_server.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

namespace test {
namespace {

TEST(PortConflict, SeesAListenerOnOneAddress)
{
    const util::UniqueFd listener(socket(AF_INET, SOCK_STREAM, 0));
    // The port and the address go in network byte order.
    const sockaddr_in address{AF_INET, htons(8080), {htonl(INADDR_LOOPBACK)}};
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.Get(), 1), 0);

    EXPECT_TRUE(WebUtils::IsPortConflict("https", 8079, 8080));
    // Nothing in this test listens on 8081.
    EXPECT_FALSE(WebUtils::IsPortConflict("http", 8081, 8081));
    EXPECT_FALSE(WebUtils::IsPortConflict("udp", 8080, 8080));
}

} // namespace
} // namespace test
