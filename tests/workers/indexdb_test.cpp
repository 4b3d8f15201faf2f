#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

class IndexDB : public testing::Test {
protected:
    ResourceDriver demo_{TestPackage("demo").Payload("conf", "").Payload("app.db", "").Payload("help.db", ""),
                         "indexdb",
                         R"({"app-index": {"conf-relpath": "conf", "db-relpath": "app.db"},
                             "help-index": {"conf-relpath": "/conf", "db-relpath": "help.db"}})"};
};

TEST_F(IndexDB, UnregistersWhatItRegisteredWhateverTheToolsAnswer)
{
    const std::vector<Strings> calls = {{demo_.Target("conf"), demo_.Target("app.db")},
                                        {demo_.Target("/conf"), demo_.Target("help.db")}};
    ScriptTool("pkgindexer_add", "exit 1");
    ASSERT_TRUE(demo_.Acquire(TIMING_ENABLE));
    EXPECT_EQ(ToolCalls("pkgindexer_add"), calls);

    demo_.SetRequest(J(R"({"app-index": "none"})"));
    ASSERT_TRUE(demo_.Acquire(TIMING_ENABLE));
    ASSERT_TRUE(demo_.Release(TIMING_DISABLE));
    EXPECT_EQ(ToolCalls("pkgindexer_del"), calls);
    EXPECT_EQ(demo_.Own(), J("{}"));
}

TEST_F(IndexDB, RefusesFilesThatAreMissingOrOutsideThePackage)
{
    MakeLink("/etc/shadow", demo_.Target("secret"));
    for (const char* key : {"conf-relpath", "db-relpath"}) {
        for (const char* path : {R"("")", "[]", R"("gone")", R"("secret")", R"("/../../../etc/shadow")"}) {
            Json::Value request = J(R"({"app-index": {"conf-relpath": "conf", "db-relpath": "app.db"}})");
            request["app-index"][key] = J(path);
            demo_.SetRequest(request);
            EXPECT_FALSE(demo_.Acquire(TIMING_ENABLE)) << request;
        }
    }
    EXPECT_TRUE(ToolCalls("pkgindexer_add").empty());
}

TEST_F(IndexDB, KeepsTheRecordOfAnIndexThatItCannotUnregister)
{
    ASSERT_TRUE(demo_.Acquire(TIMING_ENABLE));
    Shell("rm " + demo_.Target("help.db"));
    EXPECT_FALSE(demo_.Release(TIMING_DISABLE));
    EXPECT_EQ(demo_.Own().getMemberNames(), Strings{"help-index"});
}

} // namespace
} // namespace test
