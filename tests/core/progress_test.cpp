#include "quorpkg/modules.h"
#include "quorpkg/progress.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageCore;

constexpr char kFile[] = "/run/quorpkg_progress_job";

TEST(Progress, PublishesEachStepInAFileAndToWebClients)
{
    ProgressService& progress = Modules::getProgressService();
    ProgressData read;
    progress.BeginProgress("job", 3);
    ASSERT_TRUE(progress.GetProgress("job", read));
    EXPECT_EQ(read.status, "not_started");

    const Json::Value running =
        J(R"({"job": "job", "status": "running", "total": 3, "current": 1, "data": {"a": 1}})");
    progress.UpdateProgress("job", 1, running["data"]);
    EXPECT_EQ(ReadJson(kFile), running);

    const Json::Value finished =
        J(R"({"job": "job", "status": "finished", "total": 3, "current": 3, "data": null})");
    progress.EndProgress("job", {});
    progress.UpdateProgress("job", 2, {});
    EXPECT_EQ(WebEvents("package_progress_changed"), (std::vector{running, finished}));
    ASSERT_TRUE(progress.GetProgress("job", read));
    EXPECT_EQ(read.status, "finished");
    EXPECT_EQ(read.current, 3U);
}

TEST(Progress, AJobWhoseNameIsEmptyOrAPathPublishesNothing)
{
    ProgressService& progress = Modules::getProgressService();
    MakeFolder(kFile);
    for (const char* job : {"", "job/../escaped"}) {
        progress.BeginProgress(job, 1);
        progress.UpdateProgress(job, 1, {});
        progress.EndProgress(job, {});
    }
    EXPECT_FALSE(Exists("/run/escaped"));
    EXPECT_TRUE(WebEvents("package_progress_changed").empty());
    ProgressData read;
    EXPECT_FALSE(progress.GetProgress("job/../escaped", read));
}

TEST(Progress, ADamagedFileIsAFailure)
{
    for (const char* text :
         {R"({"job": "job", "sta)", "[]", R"({"job": "job", "status": "running", "total": 3, "current": 1})",
          R"({"job": "job", "status": "running", "total": "3", "current": 1, "data": {}})",
          R"({"job": "job", "status": "running", "total": 3, "current": -1, "data": {}})",
          R"({"job": "job", "status": "running", "total": 3, "current": 1, "data": ""})"}) {
        WriteFile(kFile, text);
        ProgressData read;
        EXPECT_FALSE(Modules::getProgressService().GetProgress("job", read)) << text;
        EXPECT_EQ(read.job, "");
    }
}

} // namespace
} // namespace test
