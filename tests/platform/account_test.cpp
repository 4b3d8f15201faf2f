/*
 * Checks that accounts made for packages get user and group ids that no earlier account had, and
 * that none is made while the record of given ids is unreadable. The tests make accounts through
 * the platform's calls, read the ids back by name and compare them with those seen before. The
 * record is a file that outlives the accounts, so deleting an account does not free its ids.
 */
#include <quor/account.h>

#include "support/files.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace test {
namespace {

// The zeros let a default value stand for "no id seen yet": the first comparison with it holds for
// any id but root's.
struct Ids {
    uid_t uid = 0;
    gid_t gid = 0;
};

Ids IdsOf(const std::string& account)
{
    Ids ids;
    EXPECT_EQ(QUORUserGetUGID(account, &ids.uid, &ids.gid), 0) << account;
    return ids;
}

Ids Prepare(const std::string& account)
{
    EXPECT_EQ(QUORLocalAccountUserPrepareForPkg(account, account, "/home/" + account), 0) << account;
    return IdsOf(account);
}

// A removed package's files keep its ids once its account is gone, however it went.
TEST(PackageAccounts, NeverGetAnIdAgainThatADeletedAccountHad)
{
    const struct {
        const char* account;
        const char* deletion; // empty for the platform's own
    } kDeletions[] = {
        {"first", ""},
        {"second", "userdel second; groupdel second 2>/dev/null; true"},
        {"third", ""},
    };
    Ids highest;
    // The second account is removed behind the platform's back, so its ids can be remembered only
    // if they were recorded when they were given. groupdel may fail because userdel can already
    // have removed the group; the final "true" hides that.
    for (const auto& each : kDeletions) {
        SCOPED_TRACE(each.account);
        const Ids ids = Prepare(each.account);
        EXPECT_GT(ids.uid, highest.uid);
        EXPECT_GT(ids.gid, highest.gid);
        highest = ids;
        if (*each.deletion == '\0') {
            EXPECT_EQ(QUORLocalAccountUserDeleteForPkg(each.account, each.account), 0);
        } else {
            Shell(each.deletion);
        }
        // Null pointers ask only whether the name can be found.
        EXPECT_NE(QUORUserGetUGID(each.account, nullptr, nullptr), 0);
    }
    const Ids next = Prepare("next");
    EXPECT_GT(next.uid, highest.uid);
    EXPECT_GT(next.gid, highest.gid);

    // Above those that exist too, whoever made them.
    Shell("groupadd -g 150000 made && useradd -u 150000 -g made made");
    // One above 150000, the highest id in use, although the platform did not give that one.
    EXPECT_EQ(Prepare("after").uid, 150001U);
}

// A record of the ids that cannot be read says nothing of which were given: none is handed out then.
TEST(PackageAccounts, AreNotMadeWhileTheRecordOfGivenIdsCannotBeRead)
{
    const Ids first = Prepare("first");
    // With the account gone, the system's own user list no longer shows its ids; the record is the
    // one place left that does.
    ASSERT_EQ(QUORLocalAccountUserDeleteForPkg("first", "first"), 0);
    const std::string record = ReadText("/var/lib/qvx/package_ids.json");
    WriteFile("/var/lib/qvx/package_ids.json", "{\"uid\": 1");
    EXPECT_NE(QUORLocalAccountUserPrepareForPkg("second", "second", "/home/second"), 0);
    EXPECT_NE(QUORUserGetUGID("second", nullptr, nullptr), 0);
    // The broken record must stay as it is: a fresh one in its place would forget the ids given so
    // far.
    EXPECT_EQ(ReadText("/var/lib/qvx/package_ids.json"), "{\"uid\": 1");

    WriteFile("/var/lib/qvx/package_ids.json", record);
    EXPECT_GT(Prepare("second").uid, first.uid);
}

TEST(PackageAccounts, MadeAtOnceByThreadsOfOneProcessEachGetIdsOfTheirOwn)
{
    constexpr int kCount = 8;
    // Sized before the threads start and never resized, so each thread writes its own element
    // without a lock. The -1 keeps a missing result from passing as success.
    std::vector<int> results(kCount, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCount; ++i) {
        threads.emplace_back([&results, i] {
            const std::string name = "pkg" + std::to_string(i);
            results[i] = QUORLocalAccountUserPrepareForPkg(name, name, "/home/" + name);
        });
    }
    std::set<uid_t> uids;
    std::set<gid_t> gids;
    for (int i = 0; i < kCount; ++i) {
        // A result may be read only after its thread has been joined; the later threads can still
        // be at work meanwhile.
        threads[i].join();
        EXPECT_EQ(results[i], 0) << i;
        const Ids ids = IdsOf("pkg" + std::to_string(i));
        uids.insert(ids.uid);
        gids.insert(ids.gid);
    }
    // A set drops duplicates, so two accounts with the same id would make it smaller than eight.
    EXPECT_EQ(uids.size(), std::size_t{kCount});
    EXPECT_EQ(gids.size(), std::size_t{kCount});
}

} // namespace
} // namespace test
