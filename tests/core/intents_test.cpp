#include "quorpkg/intents.h"
#include "quorpkg/modules.h"
#include "support/processes.h"

#include <quor/task.h>

#include "util/run.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;

constexpr char kFile[] = "/run/QVXTaskMgr/@administrators/@QUORPKG_DOWNLOAD_demo";

IntentService& Intents()
{
    return Modules::getIntentService();
}

Json::Value Event(const std::string& action, const std::string& stage, bool success = true)
{
    Json::Value data;
    data["package"] = "demo";
    data["action"] = action;
    data["stage"] = stage;
    data["success"] = success;
    return data;
}

Intent Stored()
{
    Intent intent;
    EXPECT_TRUE(Intents().GetByName("demo", intent));
    return intent;
}

TEST(Intents, LastFromTheBeginToTheEndOfTheOutermostOperation)
{
    EXPECT_FALSE(Intents().FinishByEventData(Event("install", "end")));
    EXPECT_FALSE(Exists(kFile));

    Json::Value install = Event("install", "installing");
    install["qbx"] = "demo.qbx";
    ASSERT_TRUE(Intents().StartByEventData(install));
    Json::Value expected = J(R"({"action": "install", "stage": "installing", "success": false,
                                 "private": {"finished": false}})");
    expected["property"]["data"] = install;
    expected["private"]["pid"] = expected["property"]["data"]["pid"] = getpid();
    expected["private"]["pid_start"] = util::ProcessStart(getpid());
    EXPECT_EQ(ReadJson(kFile), expected);

    ASSERT_TRUE(Intents().StartByEventData(Event("start", "starting")));
    ASSERT_TRUE(Intents().FinishByEventData(Event("start", "start_failed", false)));
    EXPECT_EQ(Stored().GetAction(), "install");
    EXPECT_EQ(Stored().GetStage(), "starting");
    EXPECT_EQ(Stored().GetData("stage"), "start_failed");
    EXPECT_EQ(Stored().GetData("qbx"), "demo.qbx");
    ASSERT_TRUE(Intents().FinishByEventData(Event("start", "started")));
    EXPECT_EQ(Stored().GetStage(), "started");
    EXPECT_TRUE(IsProcessing(Mutable(Stored())));

    EXPECT_TRUE(Intents().FinishByEventData(Event("install", "end")));
    EXPECT_FALSE(Exists(kFile));
}

TEST(Intents, TheNextOperationReplacesTheRecordOfADeadOne)
{
    Holder other([] { return Intents().StartByEventData(Event("install", "installing")); });
    EXPECT_TRUE(IsProcessing(Mutable(Stored())));
    EXPECT_FALSE(IsCorrupted(Mutable(Stored())));
    other.Kill();
    EXPECT_FALSE(IsProcessing(Mutable(Stored())));
    EXPECT_TRUE(IsCorrupted(Mutable(Stored())));

    ASSERT_TRUE(Intents().StartByEventData(Event("uninstall", "uninstalling")));
    EXPECT_EQ(Stored().GetAction(), "uninstall");
    EXPECT_EQ(Stored().GetPid(), getpid());

    // A process that has the dead one's number now, as a local user may fork until the numbers come round,
    // is not it.
    Json::Value reused = ReadJson(kFile);
    reused["private"]["pid_start"] = "1";
    WriteJson(kFile, reused);
    EXPECT_FALSE(IsProcessing(Mutable(Stored())));
    EXPECT_TRUE(IsCorrupted(Mutable(Stored())));
}

TEST(Intents, ADamagedRecordIsNoRunningOperation)
{
    for (const char* text : {"garbage", "[]", "{}", R"({"private": 1, "action": {}, "property": "x"})",
                             R"({"private": {"pid": "1", "finished": []}, "property": {"data": 1}})"}) {
        SCOPED_TRACE(text);
        WriteFile(kFile, text);
        Intent intent;
        EXPECT_FALSE(Intents().GetByName("demo", intent) && IsProcessing(intent));
        Intents().FinishByEventData(Event("stop", "stopped"));
        ASSERT_TRUE(Intents().StartByEventData(Event("start", "starting")));
        EXPECT_EQ(Stored().GetAction(), "start");
    }
}

TEST(Intents, ShareTheirRecordWithTheDownloadTask)
{
    QVX::Task task(kPackageTaskOwner, std::string(kPackageTaskIdPrefix) + "demo");
    ASSERT_TRUE(task.setProperty("data", J(R"({"tmp_folder": "/somewhere"})")));
    ASSERT_TRUE(Intents().StartByEventData(Event("install", "installing")));
    ASSERT_TRUE(task.setProperty("progress", 0.5));

    EXPECT_EQ(Stored().GetProperty("progress"), 0.5);
    EXPECT_EQ(Stored().GetData("tmp_folder"), "/somewhere");
    EXPECT_EQ(task.getProperty("data")["stage"], "installing");

    ASSERT_TRUE(task.finish(false));
    EXPECT_FALSE(IsProcessing(Mutable(Stored())) || IsCorrupted(Mutable(Stored())));
    ASSERT_TRUE(Intents().Remove(Mutable(Stored())));
    EXPECT_FALSE(task.setProperty("progress", 1)) << "a removed task must not come back";
    EXPECT_FALSE(QVX::TaskMgr(kPackageTaskOwner).hasTask(task.getTaskId()));
}

TEST(Intents, AFolderThatSomeoneElsePreparedIsNeitherReadNorWritten)
{
    Intent planted = IntentBuilder::StartIntent("demo").Build();
    for (const char* takeOver :
         {"chown nobody /run/QVXTaskMgr", "mv /run/QVXTaskMgr /root/x; ln -s /root/x /run/QVXTaskMgr"}) {
        SCOPED_TRACE(takeOver);
        Shell("rm -rf /run/QVXTaskMgr");
        WriteJson(kFile, planted.AsJson());
        Shell(takeOver);

        Intent intent;
        EXPECT_FALSE(Intents().GetByName("demo", intent));
        EXPECT_FALSE(Intents().StartByEventData(Event("start", "starting")));
        EXPECT_FALSE(Intents().Remove(planted));
        EXPECT_THROW(QVX::Task(kPackageTaskOwner, "task"), std::runtime_error);
        EXPECT_EQ(ReadJson(kFile), planted.AsJson());
    }
}

TEST(Intents, ANameThatIsAPathReachesNoFile)
{
    MakeFolder(kFile);
    WriteFile("/tmp/victim", "{}");
    Intent intent = IntentBuilder::StartIntent("demo/../../../victim").Build();
    EXPECT_FALSE(Intents().Reload(intent));
    EXPECT_FALSE(Intents().Save(intent));
    EXPECT_FALSE(Intents().Remove(intent));
    EXPECT_EQ(ReadText("/tmp/victim"), "{}");
}

} // namespace
} // namespace test
