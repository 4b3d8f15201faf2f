/*
 * Runs the transfer functions against a local web server and checks both what they return and
 * which requests the server recorded. Get covers replies held in memory and Download covers files,
 * and the two differ: a cut reply is requested three times, a cut file once. The cause of a failed
 * download is read from getResult, which is kept per thread, or from the system log. Some tests
 * rewrite files below /etc or mount a tmpfs, so they need root.
 */
#include "quorpkg/errcode.h"
#include "quorpkg/http_client.h"
#include "server/pkgcurltool.h"
#include "support/processes.h"
#include "support/store.h"

#include <quor/key_value.h>
#include <quor/szhash.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

namespace test {
namespace {

using namespace QUORPackageTool;

// Tests pass a filled reply to see what a failure does to it: a bad status leaves it alone, while
// a connection cut three times replaces it with an error object.
bool Get(const std::string& url, std::string& reply)
{
    return PMSDownloadSendRequest(url.c_str(), false, reply, nullptr);
}

bool Download(const std::string& url, const char* path)
{
    return PMSDownloadFile(url.c_str(), path, nullptr, nullptr, nullptr);
}

using Params = std::map<std::string, std::string>;
using Hash = std::unique_ptr<QLIBSZHASH, void (*)(QLIBSZHASH*)>;

// The map hands over its keys in ascending order, and exact results such as "a=1%202&b=%26" depend
// on that order.
Hash MakeHash(const Params& params)
{
    Hash hash(QLIBCSzHashAlloc(1024), QLIBCSzHashFree);
    for (const auto& [key, value] : params) {
        QLIBCSzHashSetValue(hash.get(), key.c_str(), value.c_str());
    }
    return hash;
}

// A midway that returns false breaks the connection inside the body, so the client sees a
// transport failure and not an error status.
const HttpReply kCutReply{.body = "half of this arrives", .midway = [] { return false; }};

TEST(Transfer, SendsEncodedParametersAsQueryOrForm)
{
    WebServer server;
    // The address already has a query, so the parameters must be joined with '&' and not with a
    // second '?'.
    const std::string url = server.Serve("/list", {.body = "answer"}) + "?own=1";
    const Hash params = MakeHash({{"text", "a&b=c ü+%"}, {"empty", ""}});
    std::string reply;

    ASSERT_TRUE(PMSDownloadSendRequest(url.c_str(), false, reply, params.get()));
    ASSERT_TRUE(PMSDownloadSendRequest(url.c_str(), true, reply, params.get()));
    // This asks for a form but has no parameters to put in it, and is expected to arrive as a GET.
    ASSERT_TRUE(PMSDownloadSendRequest(url.c_str(), true, reply, nullptr));

    EXPECT_EQ(reply, "answer");
    const auto requests = server.Requests("/list");
    // The same set is expected for the POST, where "own" still travels in the address.
    const Params expected{{"own", "1"}, {"text", "a&b=c ü+%"}, {"empty", ""}};
    EXPECT_EQ(requests.at(0).method, "GET");
    EXPECT_EQ(requests.at(0).params, expected);
    EXPECT_EQ(requests.at(0).userAgent, "quorvane_evansport_qv214 (package)");
    EXPECT_EQ(requests.at(1).method, "POST");
    EXPECT_EQ(requests.at(1).params, expected);
    EXPECT_EQ(requests.at(2).method, "GET");
}

TEST(Transfer, TurnsAHashIntoAQueryOrAGrowingFormBody)
{
    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    const Hash params = MakeHash({{"a", "1 2"}, {"b", "&"}});

    std::string url;
    ASSERT_TRUE(PMSCurlGetQueryURL(handle, "http://host/list", params.get(), url));
    EXPECT_EQ(url, "http://host/list?a=1%202&b=%26");
    ASSERT_TRUE(PMSCurlGetQueryURL(handle, "http://host/list?x=y", params.get(), url));
    EXPECT_EQ(url, "http://host/list?x=y&a=1%202&b=%26");

    // Null and zero make the function allocate the body itself; the caller then owns it and
    // releases it with free.
    char* body = nullptr;
    int capacity = 0;
    ASSERT_TRUE(PMSCurlSetPostField(handle, params.get(), &body, &capacity));
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body, "a=1%202&b=%26");
    // The text is 13 characters long, so a capacity of at least 14 leaves room for the terminating
    // zero.
    EXPECT_GT(capacity, static_cast<int>(std::string(body).size()));
    std::free(body);
    curl_easy_cleanup(handle);
}

TEST(Transfer, OnlyABodyWithStatus200IsAnAnswer)
{
    WebServer server;
    server.Serve("/empty", {});
    server.Serve("/error", {.body = "oops", .status = 500});
    for (const char* path : {"/empty", "/error", "/missing"}) {
        SCOPED_TRACE(path);
        std::string reply = "untouched";
        EXPECT_FALSE(Get(server.Url(path), reply));
        EXPECT_EQ(reply, "untouched");
        // A complete but refused reply is final: only one request is made, unlike for a cut
        // connection.
        EXPECT_EQ(server.Requests(path).size(), 1U);
    }
}

TEST(Transfer, RetriesACutRequestFromScratchAndGivesUpAfterThree)
{
    WebServer server;
    // The request being answered is already recorded when the handler runs, so the count is 1 on
    // the first attempt, which is cut, and 2 on the second, which succeeds.
    server.On("/flaky", [&](const HttpRequest&) {
        return server.Requests("/flaky").size() == 1 ? kCutReply : HttpReply{.body = "whole"};
    });
    std::string reply;
    EXPECT_TRUE(Get(server.Url("/flaky"), reply));
    // Nothing of the first attempt may remain in front of the second one's body.
    EXPECT_EQ(reply, "whole");

    EXPECT_FALSE(Get(server.Serve("/cut", kCutReply), reply));
    EXPECT_EQ(server.Requests("/cut").size(), 3U);
    EXPECT_EQ(J(reply), J(R"({"success": false, "sec": "common", "key": "commfail"})"));
}

TEST(Transfer, TurnsToTheFallbackNameServerWhenAHostIsUnknown)
{
    SystemLog log;
    // With files as the only source of host names, the system resolver cannot know store.invalid.
    WriteFile("/etc/nsswitch.conf", "hosts: files\n");
    // Keeps libcurl from handing the name to a configured proxy, which would resolve it in its
    // place.
    setenv("no_proxy", "*", 1);
    QLIBCFileSetKeyValue("/etc/quorinfo.conf", "pkg_fallback_dns", "127.0.0.1");

    EXPECT_FALSE(Download("http://store.invalid/icon", "/tmp/icon"));

    EXPECT_EQ(getResult(), kErrTransfer);
    EXPECT_TRUE(log.Contains("Fallback dns to 127.0.0.1"));
    // Code 6 is libcurl's number for a host that could not be resolved, so the fallback did not
    // find it either.
    EXPECT_TRUE(log.Contains("Failed to download http://store.invalid/icon, code=6"));
}

TEST(Transfer, NeedsATrustedCertificateForTheHostThatWasAsked)
{
    WebServer server(WebServer::Scheme::kHttps);
    std::string url = server.Serve("/list", {.body = "answer"});
    std::string reply;
    EXPECT_FALSE(Get(url, reply));

    server.Trust();
    EXPECT_TRUE(Get(url, reply));

    // The new name leads to the same trusted server, so the name in the certificate is the one
    // thing that does not fit.
    WriteFile("/etc/hosts", "127.0.0.1 impostor\n");
    EXPECT_FALSE(Get(url.replace(url.find("127.0.0.1"), 9, "impostor"), reply));
    // The one request is that of the trusted call; the refused handshakes ended before a request
    // was sent.
    EXPECT_EQ(server.Requests("/list").size(), 1U);
}

TEST(Transfer, StaysOnHttpsThroughRedirectsAndEndsALoop)
{
    WebServer plain;
    WebServer server(WebServer::Scheme::kHttps);
    server.Trust();
    std::string reply;
    const std::string secure = server.Serve("/list", {.body = "answer"});
    EXPECT_TRUE(Get(server.Serve("/moved", {.status = 302, .location = secure}), reply));
    EXPECT_EQ(reply, "answer");

    const std::string clear = plain.Serve("/list", {.body = "answer"});
    const std::string downgrade = server.Serve("/downgrade", {.status = 302, .location = clear});
    EXPECT_FALSE(Get(downgrade, reply));
    EXPECT_FALSE(Download(downgrade, "/tmp/file"));
    // The redirect to plain http must be refused before it is followed, so not even a request may
    // show up here.
    EXPECT_TRUE(plain.Requests("/list").empty());

    EXPECT_FALSE(Get(server.Serve("/loop", {.status = 302, .location = server.Url("/loop")}), reply));
    EXPECT_EQ(server.Requests("/loop").size(), 6U); // the request and five hops
}

TEST(Transfer, GivesUpOnAReplyThatTricklesWithoutEnd)
{
    WebServer server;
    // Faster than the stall guard, so that only the time limit of the whole request ends it.
    const std::string url =
        server.Serve("/trickle", {.body = std::string(200, ' '), .repeatEvery = std::chrono::seconds(1)});
    const auto start = std::chrono::steady_clock::now();
    std::string reply;
    EXPECT_FALSE(Get(url, reply));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(130));
    // Running out of time is not retried, as three attempts would triple the wait.
    EXPECT_EQ(server.Requests("/trickle").size(), 1U);
}

TEST(Transfer, TakesOnlyRepliesWithinTheBoundsOfAStore)
{
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // An array of `count` zeros holds one value more.
    const auto zeros = [](std::size_t count) {
        // The first zero is already in place, hence the loop from 1.
        std::string text = "[0";
        for (std::size_t element = 1; element < count; ++element) {
            text += ",0";
        }
        return text + "]";
    };
    WebServer server;
    // The pairs sit on either side of each bound. In the object with zeros(kReplyElements - 5),
    // the inner array counts kReplyElements - 4 values, and the object, the outer array, {} and 1
    // add four, which gives exactly kReplyElements. The bodies of plain spaces show that the size
    // limit itself is still allowed.
    for (const auto& [body, taken] : {
             std::pair{zeros(kReplyElements - 1), true},
             {zeros(kReplyElements), false},
             {R"({"a": [)" + zeros(kReplyElements - 5) + R"(, {}], "b": 1})", true},
             {R"({"a": [)" + zeros(kReplyElements - 4) + R"(, {}], "b": 1})", false},
             {nested(kReplyDepth), true},
             {nested(kReplyDepth + 1), false},
             {R"([")" + nested(kReplyDepth + 1) + R"("", {""[": 1}])", true},
             {std::string(kReplyLimit, ' '), true},
             {std::string(kReplyLimit + 1, ' '), false},
         }) {
        SCOPED_TRACE(body.substr(0, 40));
        std::string reply;
        EXPECT_EQ(Get(server.Serve("/list", {.body = body}), reply), taken);
        // A refused body leaves nothing behind, not even the part that arrived before the bound
        // was passed.
        EXPECT_EQ(reply.size(), taken ? body.size() : 0);
    }
}

TEST(Transfer, DownloadsThroughRedirectsAndReportsTypeAndAddress)
{
    WebServer server;
    // The explicit length keeps the zero byte and what follows it; without it the string would end
    // at "binary".
    const std::string bytes("binary\0data", 11);
    const std::string target = server.Serve("/file", {.body = bytes, .contentType = "image/png"});
    // The redirect has a body of its own, which must not end up in the file.
    const std::string url = server.Serve("/moved", {.body = "moved", .status = 302, .location = target});
    WriteFile("/tmp/out/file", "old");

    std::string type;
    std::string effectiveUrl;
    ASSERT_TRUE(PMSDownloadFile(url.c_str(), "/tmp/out/file", &type, &effectiveUrl, nullptr));

    EXPECT_EQ(ReadText("/tmp/out/file"), bytes);
    EXPECT_EQ(type, "image/png");
    EXPECT_EQ(effectiveUrl, target);
    EXPECT_EQ(getResult(), kErrNone);
}

TEST(Transfer, AFailedDownloadKeepsTheOldFileAndLeavesNoOther)
{
    WebServer server;
    MakeFolder("/tmp/out");
    // The 20'000 bytes of /too-large exceed these 16 KiB, so that download fails while writing.
    Shell("mount -t tmpfs -o size=16k tmpfs /tmp/out");
    WriteFile("/tmp/out/file", "old");

    for (const std::string& url : {server.Url("/missing"), server.Serve("/cut", kCutReply),
                                   server.Serve("/too-large", {.body = std::string(20'000, 'x')}),
                                   server.Serve("/astray", {.status = 302, .location = "file:///etc/passwd"}),
                                   std::string("file:///etc/passwd")}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(Download(url, "/tmp/out/file"));
        EXPECT_EQ(ReadText("/tmp/out/file"), "old");
        // A partly written temporary file would show up in this list.
        EXPECT_EQ(List("/tmp/out"), Strings{"file"});
    }
    EXPECT_EQ(server.Requests("/cut").size(), 1U);
}

TEST(Transfer, RefusesEveryProtocolButHttp)
{
    SystemLog log;
    EXPECT_FALSE(Download("file:///dev/zero", "/tmp/file"));
    // Code 1 is libcurl's number for an unsupported protocol; /dev/zero would otherwise deliver
    // bytes without end.
    EXPECT_TRUE(log.Contains("Failed to download file:///dev/zero, code=1,"));
}

TEST(Transfer, EachThreadKeepsItsLastFailure)
{
    WebServer server;
    EXPECT_FALSE(Download(server.Url("/missing"), "/tmp/file"));
    // An empty file is a valid download, whereas Get refuses an empty reply. This success does not
    // clear the earlier failure, as the last check shows.
    EXPECT_TRUE(Download(server.Serve("/empty", {}), "/tmp/file"));

    // Joined before the last check, so the other thread has certainly set its own kErrGeneral by
    // then.
    std::thread([] {
        EXPECT_EQ(getResult(), kErrNone);
        EXPECT_FALSE(PMSDownloadFile(nullptr, "/tmp/file", nullptr, nullptr, nullptr));
        EXPECT_EQ(getResult(), kErrGeneral);
    }).join();
    EXPECT_EQ(getResult(), kErrTransfer);
}

TEST(Transfer, TakesTheFileNameFromAUrl)
{
    for (const auto& [url, expected] : {std::pair{"http://host/dl/app.qbx?x=1", "app.qbx"},
                                        {"http://host/", ""},
                                        {"app.qbx", ""},
                                        {nullptr, ""}}) {
        // The old value shows that the name is also cleared when the address has none or is null.
        std::string name = "stale";
        PMSParseUrlToFileName(url, name);
        EXPECT_EQ(name, expected);
    }
}

TEST(Transfer, LocksAnExistingFileSharedOrExclusively)
{
    // Locking does not create a missing file; it returns a negative descriptor.
    EXPECT_LT(PMSLockFile("/tmp/list", true), 0);
    WriteFile("/tmp/list", "");
    // Tries the lock from another process; -n makes flock fail at once where it would otherwise
    // wait for the holder.
    const auto canLock = [](const std::string& how) {
        return TryShell("flock -n " + how + " /tmp/list true").status == 0;
    };

    for (const bool exclusive : {false, true}) {
        const int fd = PMSLockFile("/tmp/list", exclusive);
        EXPECT_FALSE(canLock("-x"));
        EXPECT_EQ(canLock("-s"), !exclusive);
        PMSUnlockFile(fd);
        EXPECT_TRUE(canLock("-x"));
    }
}

} // namespace
} // namespace test
