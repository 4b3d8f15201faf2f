/*
 * Tests the "indexdb" worker, which copies a package's index files to a system folder and calls
 * external tools to register and unregister the copies. Scripted tools record their arguments, so
 * the tests can compare the calls of Acquire with those of Release. Release goes by what was
 * recorded at registration, not by the request of the moment.
 */
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

class IndexDB : public testing::Test {
protected:
    ResourceDriver demo_{
        TestPackage("demo").Payload("conf", "c").Payload("app.db", "a").Payload("help.db", "h"), "indexdb",
        R"({"app-index": {"conf-relpath": "conf", "db-relpath": "app.db"},
                             "help-index": {"conf-relpath": "/conf", "db-relpath": "help.db"}})"};
};

// Root's copies, which the package's account can neither swap nor delete.
const std::string kApp = "/usr/quor/etc/pkgindex/demo@app-index/";
const std::string kHelp = "/usr/quor/etc/pkgindex/demo@help-index/";

TEST_F(IndexDB, UnregistersWhatItRegisteredWhateverTheToolsAnswer)
{
    // One call per index, with the config before the database; unregistering must repeat exactly
    // these arguments.
    const std::vector<Strings> calls = {{kApp + "conf", kApp + "db"}, {kHelp + "conf", kHelp + "db"}};
    // A failing tool does not fail Acquire, and the index still counts as registered.
    ScriptTool("pkgindexer_add", "exit 1");
    ASSERT_TRUE(demo_.Acquire(TIMING_ENABLE));
    EXPECT_EQ(ToolCalls("pkgindexer_add"), calls);
    EXPECT_EQ((Strings{ReadText(kApp + "conf"), ReadText(kApp + "db"), ReadText(kHelp + "db")}),
              (Strings{"c", "a", "h"}));

    // The changed request no longer names usable indexes, yet both earlier ones are unregistered
    // and their copies removed.
    demo_.SetRequest(J(R"({"app-index": "none"})"));
    ASSERT_TRUE(demo_.Acquire(TIMING_ENABLE));
    ASSERT_TRUE(demo_.Release(TIMING_DISABLE));
    EXPECT_EQ(ToolCalls("pkgindexer_del"), calls);
    EXPECT_EQ(demo_.Own(), J("{}"));
    EXPECT_FALSE(Exists(kApp));
    EXPECT_FALSE(Exists(kHelp));
}

TEST_F(IndexDB, RefusesFilesThatAreMissingOrOutsideThePackage)
{
    // The link lies inside the package but leads out of it, so checking the path's text alone
    // would let it pass.
    MakeLink("/etc/shadow", demo_.Target("secret"));
    for (const char* key : {"conf-relpath", "db-relpath"}) {
        for (const char* path : {R"("")", "[]", R"("gone")", R"("secret")", R"("/../../../etc/shadow")"}) {
            Json::Value request = J(R"({"app-index": {"conf-relpath": "conf", "db-relpath": "app.db"}})");
            // Spoils one path at a time while the other stays valid, so each refusal is due to
            // this key.
            request["app-index"][key] = J(path);
            demo_.SetRequest(request);
            EXPECT_FALSE(demo_.Acquire(TIMING_ENABLE)) << request;
        }
    }
    EXPECT_TRUE(ToolCalls("pkgindexer_add").empty());
    EXPECT_FALSE(Exists("/usr/quor/etc/pkgindex/demo@app-index"));
}

} // namespace
} // namespace test
