#include "quorpkg/modules.h"
#include "quorpkg/queue.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <list>

namespace test {
namespace {

using QUORPackageCore::Modules;

constexpr char kFile[] = "/run/quorpkg/queue";

auto& Queue()
{
    return Modules::getPackageOperationQueueService();
}

TEST(Queue, HoldsOperationsUntilTheyAreDequeued)
{
    for (const char* action : {"upgrade", "repair", "upgrade"}) {
        ASSERT_TRUE(Queue().Enqueue("demo", action));
    }
    EXPECT_TRUE(Queue().Contains("demo", "upgrade"));
    EXPECT_FALSE(Queue().Contains("Demo", "upgrade"));

    EXPECT_TRUE(Queue().Dequeue("other", "upgrade"));
    EXPECT_TRUE(Queue().Dequeue("demo", "upgrade"));
    EXPECT_EQ(ReadJson(kFile), J(R"({"queue": [{"package": "demo", "action": "repair", "pid": )" +
                                 std::to_string(getpid()) + "}]}"));
    EXPECT_TRUE(Queue().Dequeue("demo", "repair"));
    EXPECT_FALSE(Exists(kFile));
}

// A killed check leaves its upgrades queued, which nobody serves: the package is not shown as waiting for
// one.
TEST(Queue, HoldsNoEntryOfAProcessThatIsGone)
{
    ASSERT_TRUE(InOtherProcess([] { return Queue().Enqueue("first", "install"); }));
    ASSERT_TRUE(Queue().Enqueue("alive", "install"));
    ASSERT_TRUE(InOtherProcess([] { return Queue().Enqueue("last", "install"); }));

    EXPECT_FALSE(Queue().Contains("first", "install"));
    EXPECT_FALSE(Queue().Contains("last", "install"));
    EXPECT_TRUE(Queue().Contains("alive", "install"));
    EXPECT_EQ(ReadJson(kFile), J(R"({"queue": [{"package": "alive", "action": "install", "pid": )" +
                                 std::to_string(getpid()) + "}]}"));
}

TEST(Queue, ADamagedFileIsAnEmptyQueue)
{
    for (const char* text :
         {"garbage", "[1]", R"({"queue": 1})", R"({"queue": [{"package": [], "pid": "x"}]})"}) {
        SCOPED_TRACE(text);
        WriteFile(kFile, text);
        EXPECT_FALSE(Queue().Contains("demo", "install"));
        EXPECT_FALSE(Exists(kFile));

        WriteFile(kFile, text);
        EXPECT_TRUE(Queue().Enqueue("demo", "install"));
        EXPECT_TRUE(Queue().Contains("demo", "install"));
    }
}

TEST(Queue, LosesNoEntryWhenProcessesChangeItAtOnce)
{
    constexpr unsigned kWriters = 4;
    constexpr unsigned kEntries = 25;
    std::list<ChildProcess> writers;
    for (unsigned writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([name = std::to_string(writer)] {
            for (unsigned i = 0; i < kEntries; ++i) {
                if (!Queue().Enqueue(name, "kept") || !Queue().Enqueue(name, "gone") ||
                    !Queue().Dequeue(name, "gone")) {
                    return 1;
                }
            }
            return 0;
        });
    }
    for (ChildProcess& writer : writers) {
        EXPECT_EQ(writer.Wait(), 0);
    }
    EXPECT_EQ(ReadJson(kFile)["queue"].size(), kWriters * kEntries);
}

} // namespace
} // namespace test
