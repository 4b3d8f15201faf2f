#include "quorpkg/context.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace test {
namespace {

using namespace QUORPackageOperation;

TEST(Context, RecordsTheCourseOfAnOperation)
{
    OperationContext context;
    EXPECT_EQ(context.GetData(),
              J(R"({"action": "prepare", "error": {"code": 0}, "stage": "prepare", "success": true})"));

    SetContextAction(context, "install");
    SetContextBegin(context);
    EXPECT_TRUE(context.HasError()) << "an operation that dies half-way must not look like a success";
    EXPECT_EQ(context.GetData("pid"), getpid());

    SetContextStage(context, "one");
    SetContextStage(context, "two");
    context.SetData("notes", "no array");
    context.AppendData("notes", 1);
    SetContextEnd(context, true);
    context.UnsetData("pid");
    EXPECT_EQ(context.GetData(), J(R"({"action": "install", "error": {"code": 0}, "finished": true,
        "last_stage": "one", "notes": [1], "stage": "two", "success": true})"));
}

TEST(Context, EveryErrorFailsItAndLongTextsAreCut)
{
    OperationContext context;
    context.SetErrorCode(0);
    EXPECT_TRUE(context.HasError());

    errno = ENOENT;
    context.SetError(263, "no %s: %m", "INFO");
    EXPECT_EQ(context.GetError(), J(R"({"code": 263, "description": "no INFO: No such file or directory"})"));

    context.SetError(5, "%s", std::string(600, 'x').c_str());
    EXPECT_EQ(context.GetErrorDescription(), std::string(511, 'x'));
}

TEST(Context, AForeignDocumentReadsAsDefaultsAndCanBeWritten)
{
    for (const char* document :
         {"null", "[1]", R"({"error": 7, "success": "yes", "package": 3, "scripts": {}})",
          R"({"error": {"code": "7", "description": [], "worker_msg": "text"}})"}) {
        SCOPED_TRACE(document);
        OperationContext context(Mutable(J(document)));
        EXPECT_TRUE(context.HasError());
        EXPECT_EQ(context.GetData("absent"), J("{}"));
        EXPECT_EQ(context.GetError("absent"), J("{}"));
        EXPECT_EQ(context.GetErrorCode(), -1);
        EXPECT_EQ(context.GetErrorDescription(), "");
        EXPECT_EQ(GetPackageName(context), "");
        EXPECT_EQ(GetScriptMessage(context), "");
        EXPECT_EQ(GetWorkerMessages(context), J("[]"));

        SetContextStage(context, "first");
        context.SetErrorCode(9);
        EXPECT_EQ(context.GetData("last_stage"), "first");
        EXPECT_EQ(context.GetErrorCode(), 9);
    }
}

TEST(Context, TheScriptMessageIsTheFirstFailuresElseTheLatest)
{
    OperationContext context;
    context.AppendData("scripts", J(R"({"code": "1", "message": "ill-typed"})"));
    AppendContextScript(context, "preinst", 0, "A");
    AppendContextScript(context, "postinst", 0, "B");
    AppendContextScript(context, "start", 0, "");
    EXPECT_EQ(GetScriptMessage(context), "B");

    AppendContextScript(context, "stop", 3, "");
    AppendContextScript(context, "preuninst", 4, "C");
    EXPECT_EQ(GetScriptMessage(context), "");
}

TEST(Context, ABatchListsItsPackagesAndFailsWithAnyOfThem)
{
    OperationBatchContext batch;
    EXPECT_EQ(batch.GetData(), J(R"({"error": {"code": 0}, "success": true})"));

    batch.AppendContext(OperationContext(Mutable(J(R"({"package": "a", "success": true})"))));
    EXPECT_FALSE(batch.HasError());
    batch.GetContexts().front().SetFailed();
    EXPECT_EQ(batch.GetData()["success"], false);

    batch.AppendContext(OperationContext(Mutable(J(R"({"package": "b", "success": false})"))));
    EXPECT_TRUE(batch.HasError());
    EXPECT_EQ(batch.GetData(), J(R"({"error": {"code": 0}, "success": false, "results":
        [{"package": "a", "success": false}, {"package": "b", "success": false}]})"));
}

TEST(Context, ABatchAnswersWithItsFirstFailureUnlessItFailedItself)
{
    const auto failed = [](const char* package, int code) {
        OperationContext context;
        context.SetData("package", package);
        context.SetError(code, "%s failed", package);
        context.SetErrorData("cause", J(R"({"errno": 28})"));
        return context;
    };
    OperationBatchContext batch;
    batch.AppendContext(OperationContext(Mutable(J(R"({"package": "a", "success": true})"))));
    batch.AppendContext(failed("b", 313));
    batch.AppendContext(failed("c", 275));
    EXPECT_EQ(batch.GetErrorCode(), 313);
    EXPECT_EQ(batch.GetErrorDescription(), "b failed");
    EXPECT_EQ(batch.GetError(), J(R"({"code": 313, "description": "b failed", "package": "b",
                                      "cause": {"errno": 28}})"));

    OperationBatchContext sorted;
    sorted.SetError(263, "failed to sort qbxs, the qbx might not exist or invalid format");
    sorted.AppendContext(failed("d", 313));
    EXPECT_EQ(sorted.GetErrorCode(), 263);
}

} // namespace
} // namespace test
