/*
 * Puts a table of workers through the same two checks: root refuses a payload file that the
 * package's account could alter, and otherwise publishes something that later changes to the
 * payload do not affect. A Publisher row names the worker, its request, the file at stake and a
 * shell command that prints the published result. The first test combines each row with each entry
 * of kAttacks, a command in which FILE stands for the row's file; the second uses the rows alone.
 * Driver() builds a new package each time, so its payload must contain the files that the rows
 * name.
 */
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

#include <regex>

namespace test {
namespace {

// A worker that hands root a file of the payload, and a command that prints what root got from it.
struct Publisher {
    const char* id;
    // The tests derive the release from this: TIMING_STARTUP is released at TIMING_HALT, any other
    // value at TIMING_PREUNINST. A row with a further timing needs that choice extended.
    TIMING timing;
    const char* request;
    const char* file;
    // It must print nothing to standard output when nothing was published, because the tests read
    // empty output as a refusal.
    const char* published;
};

// A worker that takes more than one file has a row for each. The same "userdata-collector" request
// appears twice, once with its program and once with its settings as the file at stake.
const Publisher kPublishers[] = {
    {"sdk-plugin", TIMING_STARTUP,
     R"({"plugins": [{"event": "backup", "relpath": "bin/tool", "timing": "from_startup_to_halt"}]})",
     "bin/tool", "cat /usr/local/plugin/backup/demo@tool"},
    {"userdata-collector", TIMING_STARTUP, R"({"dir": "bin", "conf": "settings", "bin": "tool"})", "bin/tool",
     "cat /usr/quor/bin/user.data.collector/tool"},
    {"userdata-collector", TIMING_STARTUP, R"({"dir": "bin", "conf": "settings", "bin": "tool"})",
     "bin/settings", "cat /usr/quor/etc/user.data.pkg.conf/demo@settings"},
    {"userdata-collector", TIMING_STARTUP, R"({"configs": [{"relpath": "bin/settings"}]})", "bin/settings",
     "cat /usr/quor/etc/user.data.pkg.conf/demo@settings"},
    {"certificate-config", TIMING_POSTINST, R"({"reloader-relpath": "bin/tool"})", "bin/tool",
     "cat /usr/local/share/certificate.d/demo"},
    {"web-config", TIMING_STARTUP,
     R"({"app-portal": {"json-relpath": "ui/demo.json", "mustache-relpath": "ui/demo.mustache"}})",
     "ui/demo.mustache", "cat /usr/quor/etc/www/app.d/demo.mustache"},
    {"web-config", TIMING_STARTUP,
     R"({"nginx-static-config": {"enable": [{"type": "www", "relpath": "bin/settings"}]}})", "bin/settings",
     "cat /usr/local/etc/nginx/conf.d-available/*demo*"},
    {"csp-rule", TIMING_STARTUP, R"({"conf": "ui/demo.json"})", "ui/demo.json",
     "grep -o '\"application\":\"[a-z]*\"' /var/lib/qvx/csp_rules.json"},
    {"worker-plugin", TIMING_POSTINST,
     R"({"plugins": [{"id": "x", "acquire": "postinst", "release": "preuninst", "relpath": "bin/tool",
                      "api-version": {"major": 1, "minor": 0}}]})",
     "bin/tool", "grep -o target/bin/tool /usr/local/share/quorpkg/demo"},
};

// What the package's account may do to its file, all of which root must refuse. A link that leads out of the
// payload is refused as an illegal path before, which some workers pass over.
constexpr std::pair<const char*, bool> kAttacks[] = {
    {"chown demo FILE", true},
    {"chmod g+w FILE", true},
    {"ln -f ui/other FILE", true},
    {"rm FILE && ln -s /etc/shadow FILE", false},
};

// The payload serves all rows at once. ui/other is in no request; it is there for the command that
// replaces FILE with a hard link to it.
ResourceDriver Driver(const Publisher& publisher)
{
    return {TestPackage("demo")
                .Payload("bin/tool", "#!/bin/sh\n", 0755)
                .Payload("bin/settings", "# settings\n")
                .Payload("ui/demo.json", R"({"id": "Demo.App", "application": "demo"})")
                .Payload("ui/demo.mustache", "listen 80;\n")
                .Payload("ui/other", "other\n"),
            publisher.id, publisher.request};
}

// The command may fail, as cat does on a missing file, so its error output is dropped and only
// what it printed counts.
std::string Published(const Publisher& publisher)
{
    return TryShell(std::string(publisher.published) + " 2>/dev/null").output;
}

TEST(TrustedFiles, RootTakesOnlyFilesThatThePackagesAccountCannotChange)
{
    for (const Publisher& publisher : kPublishers) {
        for (const auto& [attack, refusedAsUntrusted] : kAttacks) {
            SCOPED_TRACE(std::string(publisher.id) + " " + publisher.file + ": " + attack);
            auto driver = Driver(publisher);
            SystemLog log;
            // For bin/tool, "chown demo FILE" becomes "chown demo bin/tool". It runs in the
            // payload's folder because the paths are relative to it, and each FILE in a command is
            // replaced.
            Shell("cd " + driver.Target("") + " && " +
                  std::regex_replace(attack, std::regex("FILE"), publisher.file));
            const bool acquired = driver.Acquire(publisher.timing);
            if (refusedAsUntrusted) {
                EXPECT_FALSE(acquired);
                EXPECT_TRUE(log.Contains("the package's account may change it"));
            }
            // This holds for the link as well, where the acquire may succeed by passing over the
            // file.
            EXPECT_EQ(Published(publisher), "");
            driver.Release(publisher.timing == TIMING_STARTUP ? TIMING_HALT : TIMING_PREUNINST);
        }
    }
}

// Without this test, a worker that never published a thing would pass the one above.
TEST(TrustedFiles, AFileOfRootsIsPublishedAsRootsCopy)
{
    for (const Publisher& publisher : kPublishers) {
        SCOPED_TRACE(std::string(publisher.id) + " " + publisher.file);
        auto driver = Driver(publisher);
        ASSERT_TRUE(driver.Acquire(publisher.timing));
        const std::string published = Published(publisher);
        EXPECT_NE(published, "");
        // The account cannot reach the copy, whatever it does with the payload afterwards.
        Shell("cd " + driver.Target("") + " && mv " + publisher.file + " moved && echo changed >" +
              publisher.file);
        // The old file now lies under "moved" and a new one has its name, so a published symbolic
        // link to the payload path would read "changed" here.
        EXPECT_EQ(Published(publisher), published);
        EXPECT_TRUE(driver.Release(publisher.timing == TIMING_STARTUP ? TIMING_HALT : TIMING_PREUNINST));
    }
}

} // namespace
} // namespace test
