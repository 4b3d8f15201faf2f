/*
 * Tests the environment given to package scripts, the files they write back, and the log of their
 * runs. Most environment tests prepare a runner for /usr/bin/env and compare what that child
 * prints, so they check what a script would really receive. Comparing whole maps also catches
 * variables that should not be there. The log tests run small commands and check the returned exit
 * status together with the written lines.
 */
#include "quorpkg/package_info.h"
#include "quorpkg/tool.h"
#include "support/package.h"
#include "support/processes.h"
#include "util/run.h"
#include "util/text.h"

#include <quor/process_runner.h>

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;
using QUORUtils::ProcessRunner;
using Environment = std::map<std::string, std::string>;

// A minimal record without a port. Tests add only the fields whose effect they check.
PackageInfo App()
{
    PackageInfo info;
    info.package = "app";
    info.version = "1.0-1";
    return info;
}

// What the child sees of the QUORPKG_ variables, without that prefix.
Environment Seen(ProcessRunner& env)
{
    EXPECT_EQ(env.run(ProcessRunner::Output::kCapture), 0);
    constexpr std::string_view kPrefix = "QUORPKG_";
    Environment seen;
    // Relies on values without line breaks, since a break would cut the value and start a new
    // line.
    for (const std::string& line : util::Tokenize(env.getCapturedOutput(), "\n")) {
        if (const std::size_t equals = line.find('='); line.starts_with(kPrefix)) {
            // For example, "QUORPKG_PKGVER=1.0-1" is stored as PKGVER with the value 1.0-1. Only
            // the first equals sign separates, so a value may contain more.
            seen[line.substr(kPrefix.size(), equals - kPrefix.size())] = line.substr(equals + 1);
        }
    }
    return seen;
}

// Passing the arguments as a pack lets a test stop early and get the default values of
// PMSPrepareScriptEnv for the rest.
template <typename... Arguments>
Environment ScriptEnv(const PackageInfo& info, Arguments... arguments)
{
    ProcessRunner env("/usr/bin/env", {"env"});
    PMSPrepareScriptEnv(info, env, arguments...);
    return Seen(env);
}

TEST(ScriptEnv, DescribesThePackageTheSystemAndTheOperation)
{
    TestPackage("app").Place();
    PackageInfo info = App();
    info.adminport = 8080;
    const std::string message = "/tmp/message";
    // A leftover message must not be taken for output of the new run, so preparing the environment
    // removes the file, as the last check shows.
    WriteFile(message, "of an earlier run");
    // Strings and the boolean become variables, with true written as "true". The array and the
    // object have no text form and are left out, so C and D are missing below.
    const Json::Value extra =
        J(R"({"QUORPKG_A": "a b", "QUORPKG_B": true, "QUORPKG_C": [], "QUORPKG_D": {}})");

    EXPECT_EQ(ScriptEnv(info, "ger", &message, kTypeUpgrade, &extra, nullptr, "/tmp/app.qbx", "admin"),
              (Environment{{"PKGNAME", "app"},
                           {"PKGVER", "1.0-1"},
                           {"PKG_PROGRESS_PATH", "/run/quorpkg/install-progress/app"},
                           {"PKG_STATUS", "UPGRADE"},
                           {"TEMP_UPGRADE_FOLDER", "/volume1/@tmp/quorpkg.tmp/app"},
                           {"TEMP_REPLACE_FOLDER", "/volume1/@tmp/quorpkg.tmp/app"},
                           {"QVX_LANGUAGE", "ger"},
                           {"QVX_VERSION_MAJOR", "7"},
                           {"QVX_VERSION_MINOR", "0"},
                           {"QVX_VERSION_BUILD", "42000"},
                           {"QVX_ARCH", "evansport"},
                           {"PKGVAR", "/volume1/@appdata/app"},
                           {"PKGTMP", "/volume1/@apptemp/app"},
                           {"PKGHOME", "/volume1/@apphome/app"},
                           {"PKGDEST", "/volume1/@appstore/app"},
                           {"PKGDEST_VOL", "/volume1"},
                           {"PKGPORT", "8080"},
                           {"TEMP_QBXFILE", "/tmp/app.qbx"},
                           {"USERNAME", "admin"},
                           {"TEMP_LOGFILE", message},
                           {"A", "a b"},
                           {"B", "true"}}));
    EXPECT_FALSE(Exists(message));
}

TEST(ScriptEnv, GivesEachOperationOnlyItsOwnVariables)
{
    // An install gets the replace folder unless the record asks for the deprecated mechanism, and
    // an upgrade with that flag gets only the upgrade folder. The test above covers an upgrade
    // without it, which gets both.
    const struct {
        PKG_INSTALLATION_TYPE type;
        bool deprecatedReplace;
        const char* status;
        bool upgradeFolder;
        bool replaceFolder;
    } cases[] = {
        {kTypeInstall, false, "INSTALL", false, true}, {kTypeInstall, true, "INSTALL", false, false},
        {kTypeUpgrade, true, "UPGRADE", true, false},  {kTypeUninstall, false, "UNINSTALL", false, false},
        {kTypeStart, false, "START", false, false},    {kTypeStop, false, "STOP", false, false},
        {kTypeRestart, false, "", false, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(&each - cases);
        PackageInfo info = App();
        info.extra->use_deprecated_replace_mechanism = each.deprecatedReplace;
        Environment seen = ScriptEnv(info, "enu", nullptr, each.type, nullptr, "/volume2");
        EXPECT_EQ(seen.contains("TEMP_UPGRADE_FOLDER"), each.upgradeFolder);
        EXPECT_EQ(seen.contains("TEMP_REPLACE_FOLDER"), each.replaceFolder);
        // Depends on the order of the enumeration: only types up to kTypeUpgrade have a progress
        // file.
        EXPECT_EQ(seen.contains("PKG_PROGRESS_PATH"), each.type <= kTypeUpgrade);
        // Indexing a map adds an empty string for a missing key, so the restart row accepts an
        // absent variable as well as an empty one.
        EXPECT_EQ(seen["PKG_STATUS"], each.status);
        EXPECT_EQ(seen["PKGDEST_VOL"], "/volume2");
    }
}

TEST(ScriptEnv, LetsNoStaleValueThrough)
{
    TestPackage("other").Place();
    PackageInfo other = App();
    other.package = "other";
    other.adminport = 80;
    // Sets the variables in this process itself, so that children inherit them. The runner below
    // gets no preparation and shows what is inherited, including the language cut from 300 to 255
    // characters.
    PMSPrepareEnv(other, std::string(300, 'x').c_str(), nullptr, "/tmp/other.qbx");
    ProcessRunner env("/usr/bin/env", {"env"});
    const Environment inherited = Seen(env);
    EXPECT_EQ(inherited.size(), 14U);
    EXPECT_EQ(inherited.at("QVX_LANGUAGE"), std::string(255, 'x'));

    // Used as the script's language when the caller gives none.
    WriteFile("/etc/quorinfo.conf", "language=\"fre\"\n");
    // Without the other keys, the minor and build variables have no new value. They must then be
    // missing, not keep what was set for the other package.
    WriteFile("/etc.defaults/VERSION", "major=\"7\"\n");
    EXPECT_EQ(ScriptEnv(App()), (Environment{{"PKGNAME", "app"},
                                             {"PKGVER", "1.0-1"},
                                             {"QVX_LANGUAGE", "fre"},
                                             {"QVX_VERSION_MAJOR", "7"},
                                             {"QVX_ARCH", "evansport"}}));
}

TEST(ScriptEnv, GivesTheScriptNothingOfTheCallersEnvironment)
{
    setenv("SECRET_OF_ADMIN", "hunter2", 1);
    // HOME is set on purpose to a value that differs from the expected /root, which shows that it
    // is replaced and not passed on.
    setenv("HOME", "/home/admin", 1);
    setenv("LD_LIBRARY_PATH", "/tmp", 1);
    ProcessRunner env("/usr/bin/env", {"env"});
    PMSPrepareScriptEnv(App(), env);
    ASSERT_EQ(env.run(ProcessRunner::Output::kCapture), 0);
    Strings others;
    for (const std::string& line : util::Tokenize(env.getCapturedOutput(), "\n")) {
        if (!line.starts_with("QUORPKG_")) {
            others.push_back(line);
        }
    }
    // The complete list of variables outside the prefix. The comparison depends on order, so the
    // child must receive them in this sequence.
    EXPECT_EQ(others, (Strings{"HOME=/root", "LOGNAME=root", "PATH=" + std::string(util::kScriptSearchPath),
                               "USER=root"}));
}

TEST(ScriptOutput, IsReadOnlyFromARegularFile)
{
    const std::string path = PMSGetProgressPath("app");
    // There is no file yet, and -1 stands for no progress, since 0 would be a valid value.
    EXPECT_EQ(PMSGetProgress("app"), -1.0);
    WriteFile(path, " 0.25 done\n");
    // Blanks before the number and text after it are ignored.
    EXPECT_EQ(PMSGetProgress("app"), 0.25);
    EXPECT_EQ(PMSReadPackageLog(path), " 0.25 done\n");

    WriteFile("/root/secret", "42");
    // A link could lead to a file that is not the package's, and opening a pipe without a writer
    // would normally block the reader. Both must read as if there were no file.
    for (const char* make : {"ln -s /root/secret ", "mkfifo "}) {
        Shell(util::Format("rm %s && %s %s", path.c_str(), make, path.c_str()));
        EXPECT_EQ(PMSGetProgress("app"), -1.0);
        EXPECT_EQ(PMSReadPackageLog(path), "");
    }
}

TEST(ScriptLog, FramesTheOutputOfEachRun)
{
    WriteScript("/tmp/script", "echo out; echo err >&2; exit 3");
    ProcessRunner script("/tmp/script", {"script"});
    // The exit status of the script is passed through, and its standard output and error both land
    // between the Begin and End lines.
    EXPECT_EQ(PMSRunAndWriteScriptLog(App(), kTypeInstall, script, kRunPackageScript), 3);
    // The long argument makes the Begin line exceed its limit, so the text after the time is cut
    // to 4351 characters.
    ProcessRunner command("/bin/true", {"true", std::string(5000, 'x')});
    EXPECT_EQ(PMSRunAndWriteScriptLog(App(), kTypeNone, command, kRunCommand), 0);

    const std::string cut =
        ("(system) trigger app 1.0-1 Begin /bin/true " + std::string(5000, 'x')).substr(0, 4351);
    // Replaces the changing time stamps by a fixed word. Five lines reach exactly to the shortened
    // Begin line of the second run.
    EXPECT_EQ(Shell(R"(head -5 /var/log/packages/app.log | sed -E 's,^[0-9]{4}/../.. ..:..:..\t,TIME ,')"),
              "TIME install app 1.0-1 Begin /tmp/script\nout\nerr\n"
              "TIME install app 1.0-1 End /tmp/script ret=[3]\nTIME " +
                  cut);
    EXPECT_EQ(ModeOf("/var/log/packages/app.log"), 0600U);
}

TEST(ScriptLog, RunsTheScriptEvenWithoutALogFile)
{
    // A folder at the path of the log makes opening it fail, even for root. The second name fails
    // because it would lead out of the log folder.
    MakeFolder("/var/log/packages/app.log");
    SystemLog log;
    for (const char* name : {"app", "../escaped"}) {
        PackageInfo info = App();
        info.package = name;
        ProcessRunner script("/bin/false", {"false"});
        // The missing log must not stop the run: the status 1 of /bin/false still comes back.
        EXPECT_EQ(PMSRunAndWriteScriptLog(info, kTypeStop, script, kRunCommand), 1);
        EXPECT_TRUE(log.Contains("Failed to open package log for [" + info.package + "]"));
        // Without a log file the framing lines go to the system log.
        EXPECT_TRUE(log.Contains("QUORPKG: stop " + info.package + " 1.0-1 End /bin/false ret=[1]"));
    }
    EXPECT_FALSE(Exists("/var/log/escaped.log"));
}

} // namespace
} // namespace test
