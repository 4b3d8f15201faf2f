#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// Runs examples/pack on a copy of examples/counter that `breakIt` has changed, as a maker would.
Outcome PackBroken(const std::string& breakIt)
{
    return TryShell("set -e; rm -rf /tmp/broken /tmp/broken.qbx; cp -R " CHECKOUT
                    "/examples/counter /tmp/broken\n"
                    "cd /tmp/broken\n" +
                    breakIt + "\ncd /\n" CHECKOUT "/examples/pack /tmp/broken /tmp/broken.qbx");
}

// A maker learns of each fault that the install would refuse, or that would leave a script unrun, with its
// file, line and key, before anything is packed.
TEST(PackChecker, NamesEachFaultOfAFolderAndPacksNothing)
{
    const struct {
        const char* fault;
        std::string breakIt;
        const char* message;
    } cases[] = {
        {"no version", "sed -i '/^version=/d' INFO", "INFO: has no version: add a line version=\"...\""},
        {"no arch", "sed -i '/^arch=/d' INFO", "INFO: has no arch"},
        {"an empty package", "sed -i 's/^package=.*/package=\"\"/' INFO", "INFO: has no package"},
        {"no os_min_ver", "sed -i '/^os_min_ver=/d' INFO", "INFO: has no os_min_ver"},
        {"an unquoted value", "sed -i 's/^maintainer=.*/maintainer=Quorvane/' INFO",
         "INFO:5: 'maintainer=Quorvane' is no key=\"value\" line"},
        {"a stray line", "echo 'silent upgrade' >>INFO", "INFO:9: 'silent upgrade' is no key=\"value\" line"},
        {"a privilege that is no JSON",
         "printf '{\\n  \"defaults\": {\"run-as\": \"package\"},\\n}\\n' >conf/privilege",
         "conf/privilege:3:1: is no JSON"},
        {"a resource that is no JSON", "printf '{\"usr-local-linker\": ' >conf/resource",
         "conf/resource:1:22: is no JSON"},
        {"a misspelt key",
         "printf '{\\n \"usr-local-linker\": {\\n  \"bins\": [\"bin/counterd\"]}}' >conf/resource",
         "conf/resource:3: \"usr-local-linker\".\"bins\" is no key of usr-local-linker; its keys are bin, "
         "etc, lib"},
        {"a misspelt nested key",
         "echo '{\"data-share\": {\"shares\": [{\"name\": \"c\", \"permission\": {\"rx\": [\"c\"]}}]}}' "
         ">conf/resource",
         "conf/resource:1: \"data-share\".\"shares\"[0].\"permission\".\"rx\" is no key of permission; its "
         "keys are group_ro, group_rw, ro, rw"},
        {"a value of another type", "echo '{\"pgsql-db\": {\"create-user\": \"yes\"}}' >conf/resource",
         "conf/resource:1: \"pgsql-db\".\"create-user\" is no boolean"},
        {"a key of a worker that reads none",
         "echo '{\"video-driver\": {\"group\": \"video\"}}' >conf/resource",
         "\"video-driver\".\"group\" is no key of video-driver; it reads none: leave it {}"},
        {"a resource that holds no object",
         "echo '{\"usr-local-linker\": [\"bin/counterd\"]}' >conf/resource",
         "conf/resource:1: the resource \"usr-local-linker\" holds no object"},
        {"a control script without its execute bit", "chmod -x scripts/start-stop-status",
         "scripts/start-stop-status: is not executable"},
        {"no control script", "rm scripts/start-stop-status", "scripts/start-stop-status: is missing"},
    };
    for (const auto& [fault, breakIt, message] : cases) {
        SCOPED_TRACE(fault);
        const Outcome outcome = PackBroken(breakIt);
        EXPECT_EQ(outcome.status, 1) << outcome.errors;
        EXPECT_NE(outcome.errors.find(message), std::string::npos) << outcome.errors;
        EXPECT_NE(outcome.errors.find("examples/pack: packed nothing, 1 fault in /tmp/broken"),
                  std::string::npos)
            << outcome.errors;
        EXPECT_EQ(Shell("ls /tmp/broken.qbx 2>/dev/null || true"), "");
    }
}

// The examples, and what only deserves a word, pack as before; a wrong call says how to call it.
TEST(PackChecker, PacksTheExamplesAndSaysHowToCallIt)
{
    for (const char* example : {"counter", "greeter", "guestbook"}) {
        SCOPED_TRACE(example);
        const Outcome packed =
            TryShell("cd / && " CHECKOUT "/examples/pack " CHECKOUT "/examples/" + std::string(example) +
                     " /tmp/" + example + ".qbx && tar -tf /tmp/" + example + ".qbx | sort");
        EXPECT_EQ(packed.status, 0) << packed.errors;
        EXPECT_EQ(packed.errors, "");
        EXPECT_NE(packed.output.find("package.tgz"), std::string::npos) << packed.output;
    }
    const Outcome warned =
        PackBroken("chmod -x scripts/preupgrade\n"
                   "echo '{\"thirdparty-worker\": {\"any\": 1}, \"selfcheck\": {\"support\": "
                   "\"{{wizard_support}}\"}}' >conf/resource");
    EXPECT_EQ(warned.status, 0) << warned.errors;
    EXPECT_NE(warned.errors.find("scripts/preupgrade: warning: is not executable, so it is not run"),
              std::string::npos)
        << warned.errors;
    EXPECT_NE(warned.errors.find("conf/resource:1: warning: no built-in worker serves the resource "
                                 "\"thirdparty-worker\""),
              std::string::npos)
        << warned.errors;
    EXPECT_EQ(Shell("ls /tmp/broken.qbx"), "/tmp/broken.qbx");

    const std::string usage = "usage: examples/pack FOLDER ARCHIVE [VERSION]";
    const Outcome help = TryShell(CHECKOUT "/examples/pack --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output, usage);
    for (const char* call : {"", " /tmp", " /nowhere /tmp/x.qbx", " a b c d"}) {
        SCOPED_TRACE(call);
        const Outcome wrong = TryShell(CHECKOUT "/examples/pack" + std::string(call));
        EXPECT_EQ(wrong.status, 2);
        EXPECT_NE(wrong.errors.find(usage), std::string::npos) << wrong.errors;
    }
}

// A key that the worker does not read, or a value of a type that it does not take, is refused at the install
// with the path of the key, rather than installed as if it were absent or failing later.
TEST(PackChecker, AnInstallRefusesAKeyThatTheWorkerDoesNotRead)
{
    const struct {
        const char* resource;
        const char* cause;
    } cases[] = {
        {R"({"data-share": {"sharez": [{"name": "c"}]}})",
         "conf/resource: \"data-share\".\"sharez\" is no key of data-share; its keys are shares: check the "
         "spelling, or take it out"},
        {R"({"data-share": {"shares": [{"name": "c", "permission": {"rw": "c"}}]}})",
         "conf/resource: \"data-share\".\"shares\"[0].\"permission\".\"rw\" is no strings"},
        {R"({"usr-local-linker": {"bin": ["bin/counterd"], "libs": []}})",
         "conf/resource: \"usr-local-linker\".\"libs\" is no key of usr-local-linker; its keys are bin, etc, "
         "lib"},
        {R"({"usr-local-linker": {"bin": ["bin/counterd", 7]}})",
         "conf/resource: \"usr-local-linker\".\"bin\"[1] is no string"},
        {R"({"port-config": {"protocol_file": "x.sc"}})",
         "conf/resource: \"port-config\".\"protocol_file\" is no key of port-config; its keys are "
         "protocol-file"},
        {R"({"data-share": {"shares": [{"name": "c", "cow": "no"}]}})",
         "conf/resource: \"data-share\".\"shares\"[0].\"cow\" is no boolean"},
        {R"({"web-config": {"nginx-static-config": {"enable": [{"type": "www", "relpath": "a", "mode": 1}]}}})",
         "conf/resource: \"web-config\".\"nginx-static-config\".\"enable\"[0].\"mode\" is no key of enable"},
        {R"({"video-driver": {"group": "video"}})",
         "conf/resource: \"video-driver\".\"group\" is no key of video-driver; it reads none: leave it {}"},
    };
    for (const auto& [resource, cause] : cases) {
        SCOPED_TRACE(resource);
        const Json::Value refused = TryInstall(TestPackage("spelt").Conf("resource", resource).Pack());
        EXPECT_EQ(CodeOf(refused), 261) << refused;
        EXPECT_EQ(refused["error"]["description"], "invalid package resource content") << refused;
        EXPECT_TRUE(refused["error"]["cause"].asString().starts_with(cause)) << refused;
        EXPECT_EQ(Shell("ls /var/packages"), "");
    }
    // A placeholder of the framework's variables may stand for a boolean, which the substitution makes of it.
    EXPECT_EQ(TryInstall(TestPackage("placed")
                             .Conf("resource", R"({"usr-local-linker": {"bin": []},
                                                   "data-share": {"shares": [{"name": "placed", "cow": "{{cow}}"}]}})")
                             .Pack())["success"],
              true);
}

} // namespace
} // namespace test
