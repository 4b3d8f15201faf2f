/*
 * Checks how the "content-extractor" worker copies an extension's two files to a system folder and
 * enters their paths in a shared JSON registry. Acquire handles the extensions in order; when a
 * later one fails, the earlier ones are withdrawn again. Release empties both the folder and the
 * registry's groups.
 */
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

const std::string kExtensions = "/var/lib/qvx/content_extract.json";
const std::string kCopies = "/usr/local/lib/content-extract/";

// A sound extension "pdf", followed by one with these members.
ResourceDriver WithSecondExtension(const std::string& members)
{
    // The text ends in an open brace, so callers pass bare members without braces. As "pdf" is
    // sound, the second extension alone decides the outcome.
    return {
        TestPackage("demo").Payload("x.conf", "").Payload("x.so", ""), "content-extractor",
        R"({"extensions": [{"name": "pdf", "type": "basic", "conf-relpath": "x.conf", "lib-relpath": "x.so"}, {)" +
            members + "}]}"};
}

TEST(ContentExtractor, RegistersTheExtensionsWhileThePackageRuns)
{
    auto driver = WithSecondExtension(
        R"("name": "doc", "type": "Basic", "conf-relpath": "/x.conf", "lib-relpath": "x.so")");
    ASSERT_TRUE(driver.Acquire(TIMING_STARTUP));
    EXPECT_EQ(ReadJson(kExtensions)["basic"]["pdf"]["lib"], kCopies + "demo@pdf.so");
    // The type is compared with its case: "Basic" is not "basic" and lands under "other". The
    // leading slash of "/x.conf" still leads into the package.
    EXPECT_EQ(ReadJson(kExtensions)["other"]["doc"]["conf"], kCopies + "demo@doc.conf");
    EXPECT_EQ(List(kCopies), (Strings{"demo@doc.conf", "demo@doc.so", "demo@pdf.conf", "demo@pdf.so"}));

    EXPECT_TRUE(driver.Release(TIMING_HALT));
    EXPECT_EQ(ReadJson(kExtensions), J(R"({"basic": {}, "other": {}})"));
    EXPECT_EQ(List(kCopies), Strings{});

    // An empty object lacks "extensions", which Release refuses just as Acquire does.
    driver.SetRequest(Json::objectValue);
    EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
    EXPECT_FALSE(driver.Release(TIMING_HALT));
}

TEST(ContentExtractor, ABadExtensionTakesTheEarlierOnesBack)
{
    auto driver = WithSecondExtension(R"("name": "doc", "type": "basic", "conf-relpath": "x.conf")");
    Json::Value request = ReadJson(driver.Dir() + "/conf/resource")["content-extractor"];
    // A wrong type and a path that climbs out are caught as malformed, while a well-formed path
    // without a file is refused later; the log tells the two apart.
    for (const auto& [library, complaint] : {std::pair{"[]", "Malformed extension"},
                                             {R"("/../../../bin/sh")", "Malformed extension"},
                                             {R"("missing.so")", "Refused"}}) {
        SCOPED_TRACE(library);
        SystemLog log;
        request["extensions"][1]["lib-relpath"] = J(library);
        driver.SetRequest(request);
        EXPECT_FALSE(driver.Acquire(TIMING_STARTUP));
        EXPECT_TRUE(log.Contains(complaint));
        // The empty "basic" group remains from "pdf", which was entered first and then taken back.
        EXPECT_EQ(ReadJson(kExtensions), J(R"({"basic": {}})"));
    }
}

} // namespace
} // namespace test
