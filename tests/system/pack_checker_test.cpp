/*
 * Spoils copies of the counter example, mostly with one small shell edit at a time, and checks
 * what examples/pack says, how it exits and whether it leaves an archive. The tables pair an edit
 * with the words expected for it, and the loops send them through PackBroken and, where a fault is
 * due, ExpectOneFault. Two of the tests go on to the installer itself, to show that it refuses the
 * same kinds of content. The folder /tmp/broken and the archive /tmp/broken.qbx are shared by
 * these calls and made anew by PackBroken, so the tests must not run side by side on one /tmp.
 */
#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// Runs examples/pack on a copy of examples/counter that `breakIt` has changed, as a maker would.
Outcome PackBroken(const std::string& breakIt, const std::string& options = "",
                   const std::string& version = "")
{
    // The folder and the archive of an earlier call go first, so no edit adds to another and an
    // archive found afterwards comes from this call. The edit runs inside the copy, which is why
    // the tables use relative paths such as INFO. Under set -e a plain command that fails in the
    // edit ends the script before pack runs. The step back to / lets pack work from outside the
    // folder that it is given.
    return TryShell("set -e; rm -rf /tmp/broken /tmp/broken.qbx; cp -R " CHECKOUT
                    "/examples/counter /tmp/broken\n"
                    "cd /tmp/broken\n" +
                    breakIt + "\ncd /\n" CHECKOUT "/examples/pack " + options +
                    " /tmp/broken /tmp/broken.qbx " + version);
}

// Holds an outcome of PackBroken to four things: the exit status, the expected words, the closing
// count of faults and the absence of an archive. These are EXPECT checks, so one failure doesn't
// hide the others, and the error output is printed with the first three.
void ExpectOneFault(const Outcome& outcome, const std::string& message)
{
    // Status 1 stands for faults in the folder. A wrong call gives 2, which the usage checks
    // further down rely on, so a mistyped command line can't pass for a found fault.
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    // The message is looked for anywhere in the error output, so a table may give just the part
    // that matters, such as "INFO: has no arch".
    EXPECT_NE(outcome.errors.find(message), std::string::npos) << outcome.errors;
    // The count is part of the expected text: an edit that sets off a second fault fails here,
    // even if its own message is found. A new case must therefore break one rule and leave the
    // others kept.
    EXPECT_NE(outcome.errors.find("examples/pack: packed nothing, 1 fault in /tmp/broken"), std::string::npos)
        << outcome.errors;
    // For an absent file ls prints nothing on its output, its complaint is dropped, and "|| true"
    // keeps the command's status at 0. An empty string thus means that no archive was written.
    EXPECT_EQ(Shell("ls /tmp/broken.qbx 2>/dev/null || true"), "");
}

// A maker learns of each fault that the install would refuse, or that would leave a script unrun, with its
// file, line and key, before anything is packed.
TEST(PackChecker, NamesEachFaultOfAFolderAndPacksNothing)
{
    const struct {
        // Names the case in the trace of a failure; it plays no part in the check.
        const char* fault;
        std::string breakIt;
        // Positions count from 1 and are written as file:line, with a column added for text that
        // is no JSON. The unfinished resource '{"usr-local-linker": ' is 21 characters long, and
        // its fault is expected at 1:22, just past the end. For the privilege with a trailing
        // comma it is 3:1, the brace that follows the comma.
        const char* message;
    } cases[] = {
        {"no version", "sed -i '/^version=/d' INFO", "INFO: has no version: add a line version=\"...\""},
        {"no arch", "sed -i '/^arch=/d' INFO", "INFO: has no arch"},
        {"an empty package", "sed -i 's/^package=.*/package=\"\"/' INFO", "INFO: has no package"},
        {"no os_min_ver", "sed -i '/^os_min_ver=/d' INFO", "INFO: has no os_min_ver"},
        {"a stray line", "echo 'silent upgrade' >>INFO", "INFO:9: 'silent upgrade' is no key=value line"},
        {"a line without a key", "echo '=yes' >>INFO", "INFO:9: '=yes' is no key=value line"},
        {"a key given twice", "echo 'version=\"1.1-1\"' >>INFO",
         "INFO:9: gives the key version again, which line 2 gave: write each key once"},
        {"a version of letters", "sed -i 's/^version=.*/version=\"1.x\"/' INFO",
         "INFO:2: version '1.x' must be numbers joined by up to five '.', then optionally '-' and a build "
         "number"},
        {"a version of seven numbers", "sed -i 's/^version=.*/version=\"1.2.3.4.5.6.7\"/' INFO",
         "INFO:2: version '1.2.3.4.5.6.7' must be numbers"},
        {"a name with a space", "sed -i 's/^package=.*/package=\"my pkg\"/' INFO",
         "INFO:1: package 'my pkg' must be at most 128 ASCII letters, digits, '.', '-' or '_'"},
        {"a name led by a dash", "sed -i 's/^package=.*/package=\"-c\"/' INFO",
         "INFO:1: package '-c' must be"},
        {"a name of digits", "sed -i 's/^package=.*/package=\"1.0\"/' INFO",
         "INFO:1: package '1.0' must hold more than digits and '.'"},
        {"a name of root's entries", "sed -i 's/^package=.*/package=feeds/' INFO",
         "INFO:1: package 'feeds' is reserved to the system: give the package another name"},
        {"a name of systemd's slices", "sed -i 's/^package=.*/package=machine/' INFO",
         "INFO:1: package 'machine' is reserved to the system"},
        {"an os_min_ver without a build", "sed -i 's/^os_min_ver=.*/os_min_ver=\"7.0\"/' INFO",
         "INFO:7: os_min_ver '7.0' must be a release and a build of the system"},
        {"a NUL byte", "printf 'summary=\"a\\0b\"\\n' >>INFO", "INFO:9: holds a NUL byte"},
        {"a control script with DOS line ends", "sed -i 's/$/\\r/' scripts/start-stop-status",
         "scripts/start-stop-status:1: ends in a carriage return (DOS line ends), so it cannot run as "
         "written"},
        {"a script with a DOS line end further down", "sed -i '3s/$/\\r/' scripts/preupgrade",
         "scripts/preupgrade:3: ends in a carriage return"},
        {"a misspelt privilege key",
         "echo '{\"defaults\": {\"run-as\": \"package\"}, \"tols\": []}' >conf/privilege",
         "conf/privilege:1: \"tols\" is no key of conf/privilege; its keys are ctrl-script, defaults, "
         "executable"},
        {"a tool rule naming a file that the payload lacks",
         "printf '{\"defaults\": {\"run-as\": \"package\"},\\n \"tool\": [{\"relpath\": \"bin/missing\", "
         "\"user\": \"root\", \"group\": \"root\", \"permission\": \"0755\"}]}' >conf/privilege",
         "conf/privilege:2: \"tool\"[0] names bin/missing, which is no file of the payload "
         "(package/bin/missing): ship it, or take the rule out"},
        {"a tool rule without its mode",
         "echo '{\"tool\": [{\"relpath\": \"bin/counterd\", \"user\": \"root\", \"group\": \"root\"}]}' "
         ">conf/privilege",
         "\"tool\"[0] needs capabilities, or all of user, group and permission"},
        {"a misspelt unit setting",
         "mkdir conf/systemd && printf '[Service]\\nExecStrat=/bin/true\\n' >conf/systemd/counterd.service",
         "conf/systemd/counterd.service:2: [Service] ExecStrat is no setting that the install's check of a "
         "unit "
         "knows: check its spelling, or leave it out"},
        {"a unit setting that no unit may use",
         "mkdir conf/systemd && printf "
         "'[Unit]\\nAfter=network.target\\n[Service]\\nPermissionsStartOnly=yes\\n' "
         ">conf/systemd/counterd.service",
         "conf/systemd/counterd.service:4: [Service] PermissionsStartOnly would run the unit's commands but "
         "ExecStart= as root"},
        {"dependencies as JSON", "echo '{\"greeter\": {}}' >conf/PKG_DEPS",
         "conf/PKG_DEPS: names no package: give each one a [NAME] section"},
        {"a misspelt dependency key", "printf '[greeter]\\npkg_min_version=1.0-1\\n' >conf/PKG_DEPS",
         "conf/PKG_DEPS:2: 'pkg_min_version=1.0-1' is not read: a section holds only pkg_min_ver, "
         "pkg_max_ver"},
        {"a dependency of a bad version", "printf '[greeter]\\npkg_min_ver=\"1.0 beta\"\\n' >conf/PKG_CONX",
         "conf/PKG_CONX:2: pkg_min_ver '1.0 beta' must be numbers"},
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
    // The names are bound by position, so they must keep the order of the struct's members.
    for (const auto& [fault, breakIt, message] : cases) {
        // The checks sit in ExpectOneFault, so a failure is reported at a line there; the trace
        // adds which case was running.
        SCOPED_TRACE(fault);
        // Without --stranger the maker's own rules apply. That is why a tool rule here may give a
        // file to root and still count as one fault for its missing payload file or missing mode.
        ExpectOneFault(PackBroken(breakIt), message);
    }
    // The version that the third argument sets is held to the same rule.
    ExpectOneFault(PackBroken("", "", "abc"), "VERSION: 'abc' must be numbers joined by up to five '.'");
}

// With --stranger a maker learns of what the install refuses in an archive that the maker's key does not
// sign, before anything is packed; the maker's own archive may have each of these.
TEST(PackChecker, NamesWhatAStrangersArchiveMayNotHave)
{
    // Each edit must break a rule for strangers while the maker's check accepts it, because the
    // loop packs it both ways. Cases that rewrite conf/privilege for some other rule keep
    // "run-as": "package" in it, since its absence would be a second fault.
    const struct {
        const char* fault;
        // Several values sit just outside a rule. The share counter-data begins with the package's
        // name yet is refused, while counter passes below. The folder /var/packages/counter/../x
        // begins with the package's folder but leads to /var/packages/x, so comparing the start of
        // the path would not be enough.
        std::string breakIt;
        // Some messages begin with the section or the setting rather than the file, which works
        // because they are searched for as a part of the output.
        const char* message;
    } cases[] = {
        {"scripts run as root", "echo '{\"defaults\": {\"run-as\": \"root\"}}' >conf/privilege",
         "conf/privilege: a stranger's package must have \"defaults\": {\"run-as\": \"package\"}"},
        {"a file given to root",
         "echo '{\"defaults\": {\"run-as\": \"package\"}, \"tool\": [{\"relpath\": \"bin/counterd\", "
         "\"user\": \"package\", \"group\": \"root\", \"permission\": \"0755\"}]}' >conf/privilege",
         "conf/privilege: \"tool\"[0] gives the file to group root: a stranger's may name only \"package\""},
        {"an executable rule",
         "echo '{\"defaults\": {\"run-as\": \"package\"}, \"executable\": [{\"relpath\": "
         "\"bin/counterd\", \"run-as\": \"package\"}]}' >conf/privilege",
         "conf/privilege: a stranger's package may not have \"executable\""},
        {"the administrators' group",
         "echo '{\"defaults\": {\"run-as\": \"package\"}, \"join-groupname\": \"administrators\"}' "
         ">conf/privilege",
         "conf/privilege: join-groupname 'administrators': a stranger's package joins only its own group"},
        {"another package's group",
         "echo '{\"defaults\": {\"run-as\": \"package\"}, \"join-pkg-groupnames\": [{\"packagename\": "
         "\"guestbook\"}]}' >conf/privilege",
         "conf/privilege: join-pkg-groupnames names guestbook"},
        {"an internal worker", "echo '{\"pgsql-db\": {}}' >conf/resource",
         "conf/resource: the resource \"pgsql-db\" is served only to the maker's packages"},
        {"a share named after another package",
         "echo '{\"data-share\": {\"shares\": [{\"name\": \"counter-data\"}]}}' >conf/resource",
         "conf/resource: the share 'counter-data': a stranger's package names a share after itself "
         "(counter)"},
        {"a share of the system",
         "echo '{\"data-share\": {\"shares\": [{\"name\": \"Homes\"}]}}' >conf/resource",
         "conf/resource: the share 'Homes'"},
        {"a unit run as root",
         "mkdir conf/systemd && printf '[Service]\\nUser=root\\nExecStart=/bin/true\\n' "
         ">conf/systemd/pkg-counter.service",
         "conf/systemd/pkg-counter.service:2: User should be the package's, counter"},
        {"a unit setting of another type",
         "mkdir conf/systemd && printf '[Timer]\\nOnActiveSec=1h\\n' >conf/systemd/pkg-counter.service",
         "[Timer] OnActiveSec is not among the settings"},
        {"a value that is not listed",
         "mkdir conf/systemd && printf '[Service]\\nKillMode=none\\n' >conf/systemd/pkg-counter.service",
         "[Service] KillMode should be one of: control-group mixed"},
        {"a timer that fires each millisecond",
         "mkdir conf/systemd && printf '[Timer]\\nOnActiveSec=1h\\nAccuracySec=1ms\\n' "
         ">conf/systemd/pkg-counter.timer",
         "conf/systemd/pkg-counter.timer:3: AccuracySec should be a time span of at least a second"},
        {"a command that regains root",
         "mkdir conf/systemd && printf '[Service]\\nExecStart=+/bin/true\\n' "
         ">conf/systemd/pkg-counter.service",
         "conf/systemd/pkg-counter.service:2: ExecStart should not run with root's privileges"},
        {"a start that waits a day",
         "mkdir conf/systemd && printf '[Service]\\nTimeoutStartSec=1d\\n' >conf/systemd/pkg-counter.service",
         "TimeoutStartSec should be a time span of at most an hour"},
        {"a unit wanted by another's",
         "mkdir conf/systemd && printf '[Install]\\nWantedBy=multi-user.target\\n' "
         ">conf/systemd/pkg-counter.service",
         "WantedBy should name only units of the package or quor-low-priority-packages.target"},
        {"a folder outside the package",
         "mkdir conf/systemd && printf '[Service]\\nWorkingDirectory=/var/packages/counter/../x\\n' "
         ">conf/systemd/pkg-counter.service",
         "WorkingDirectory should be a plain path within /var/packages/counter"},
        {"a unit of another name",
         "mkdir conf/systemd && printf '[Service]\\n' >conf/systemd/counterd.service",
         "conf/systemd/counterd.service: a stranger's unit is named pkg-counter.service, pkg-counter.timer"},
    };
    // Every case runs twice, first as a stranger's and then as the maker's. The first run shows
    // that the rule is applied, the second that it is applied to strangers alone.
    for (const auto& [fault, breakIt, message] : cases) {
        SCOPED_TRACE(fault);
        // PackBroken puts the option ahead of the folder and the archive, as the usage line orders
        // them.
        ExpectOneFault(PackBroken(breakIt, "--stranger"), message);
        // This call copies the example afresh and repeats the edit, so it doesn't meet what the
        // first run left, such as the conf/systemd folder that several edits create with mkdir.
        const Outcome maker = PackBroken(breakIt);
        // Just the status is compared, and not that the error output is empty: a warning goes to
        // the same stream and still ends in status 0.
        EXPECT_EQ(maker.status, 0) << maker.errors;
    }
    // The stranger's own share and unit, as PACKAGES.md shows them, pass.
    const Outcome own =
        PackBroken("echo '{\"data-share\": {\"shares\": [{\"name\": \"counter\"}]}}' "
                   ">conf/resource\nmkdir conf/systemd\n"
                   "printf '[Timer]\\nOnActiveSec=1h\\nUnit=pkg-counter.service\\n' "
                   ">conf/systemd/pkg-counter.timer\n"
                   "printf '[Service]\\nUser=counter\\nGroup=counter\\nExecStart=-/bin/true\\n"
                   "TimeoutStartSec=5min 20s\\nWorkingDirectory=/var/packages/counter/target\\n"
                   "[Install]\\nWantedBy=quor-low-priority-packages.target\\n' "
                   ">conf/systemd/pkg-counter.service",
                   "--stranger");
    // The accepted values lie close to refused ones: ExecStart=- is taken where ExecStart=+ is
    // not, as the minus merely tells systemd to ignore a failure, and 5min 20s stays below the
    // hour that 1d exceeds.
    EXPECT_EQ(own.status, 0) << own.errors;
    // An empty error output means that there is no warning either, so a maker who follows the
    // rules for strangers has nothing to look into.
    EXPECT_EQ(own.errors, "");
}

// What the checker names, the install refuses too: the same folder, packed without the checks and not signed,
// is not installed, where the unbroken one is.
TEST(PackChecker, NamesWhatTheInstallRefuses)
{
    // The first entry has no edit and is the control: if the archive packed by hand were refused
    // for some other reason, the refusals of the other entries would prove nothing.
    const struct {
        // The loop compares this text with "none" to tell the control from the broken cases, so
        // here the wording of that one entry matters.
        const char* fault;
        // The archive ends up unsigned whatever the options say, so an edit should hold no second
        // reason for refusal. The tool rule therefore gives its missing file to package, where the
        // first table gives it to root.
        std::string breakIt;
        // Says in which mode pack has to name the fault. It has no effect on the archive that is
        // installed, which tar makes without pack.
        const char* options;
    } cases[] = {
        {"none", "", ""},
        {"a key given twice", "echo 'version=\"1.1-1\"' >>INFO", ""},
        {"a line without a key", "echo '=yes' >>INFO", ""},
        {"a version of letters", "sed -i 's/^version=.*/version=\"1.x\"/' INFO", ""},
        {"a name with a space", "sed -i 's/^package=.*/package=\"my pkg\"/' INFO", ""},
        {"a name of root's entries", "sed -i 's/^package=.*/package=feeds/' INFO", ""},
        {"a NUL byte", "printf 'summary=\"a\\0b\"\\n' >>INFO", ""},
        {"a tool rule naming a file that the payload lacks",
         "echo '{\"defaults\": {\"run-as\": \"package\"}, \"tool\": [{\"relpath\": \"bin/missing\", "
         "\"user\": \"package\", \"group\": \"package\", \"permission\": \"0755\"}]}' >conf/privilege",
         ""},
        {"scripts run as root", "echo '{\"defaults\": {\"run-as\": \"root\"}}' >conf/privilege",
         "--stranger"},
        {"an internal worker", "echo '{\"pgsql-db\": {}}' >conf/resource", "--stranger"},
        {"a share named after another package",
         "echo '{\"data-share\": {\"shares\": [{\"name\": \"counter-data\"}]}}' >conf/resource",
         "--stranger"},
        {"a unit run as root",
         "mkdir conf/systemd && printf '[Service]\\nUser=root\\nExecStart=/bin/true\\n' "
         ">conf/systemd/pkg-counter.service && echo '{\"systemd-unit\": {}}' >conf/resource",
         "--stranger"},
    };
    // The archives made by tar carry no signature. The install is told not to demand one, so that
    // a refusal comes from the content and the unbroken folder can be installed.
    QUORPackageCore::PackageInstallParam strangers;
    strangers.signatureRequired = false;
    for (const auto& [fault, breakIt, options] : cases) {
        SCOPED_TRACE(fault);
        // The fault is a const char*, so it is made a std::string first; a bare comparison with
        // "none" would compare addresses.
        const bool broken = std::string(fault) != "none";
        // Apart from checking the status, this call leaves the edited folder in /tmp/broken for
        // the next command, also when pack has refused it.
        EXPECT_EQ(PackBroken(breakIt, options).status, broken ? 1 : 0);
        // Builds an archive of the same shape as pack does: the payload folder becomes package.tgz
        // and is then removed, so that the outer archive holds the payload once. The star keeps
        // "./" off the names of the entries, and the owner is set to root whoever runs the test.
        Shell("cd /tmp/broken && tar czf package.tgz -C package . && rm -r package && "
              "tar cf /tmp/bypassed.qbx --owner=root --group=root *");
        const Json::Value installed = TryInstall("/tmp/bypassed.qbx", strangers);
        // Installed exactly when not broken: the control must succeed and the others must fail.
        // The whole answer is printed on a mismatch, as it tells why.
        EXPECT_EQ(installed["success"].asBool(), !broken) << installed;
        // Takes the control off again, so that the next case meets no installed counter and isn't
        // handled as an upgrade. After a refused install there may be nothing to remove, so the
        // result isn't looked at.
        TryUninstall("counter");
    }
}

// The examples, and what only deserves a word, pack as before; a wrong call says how to call it.
TEST(PackChecker, PacksTheExamplesAndSaysHowToCallIt)
{
    // These are packed straight from the checkout, with no copy and no edit, so a rule that is too
    // strict for the project's own examples shows up here.
    for (const char* example : {"counter", "greeter", "guestbook"}) {
        SCOPED_TRACE(example);
        // The && chain hands on the status of pack if it fails. After that sort ends the pipe and
        // sets the status, so it is the search for package.tgz below that shows a readable
        // archive.
        const Outcome packed =
            TryShell("cd / && " CHECKOUT "/examples/pack " CHECKOUT "/examples/" + std::string(example) +
                     " /tmp/" + example + ".qbx && tar -tf /tmp/" + example + ".qbx | sort");
        EXPECT_EQ(packed.status, 0) << packed.errors;
        // The examples must not draw even a warning, since makers start from them.
        EXPECT_EQ(packed.errors, "");
        EXPECT_NE(packed.output.find("package.tgz"), std::string::npos) << packed.output;
    }
    // The install takes an unquoted value, and a dependency file of sections.
    const Outcome warned = PackBroken(
        "chmod -x scripts/preupgrade\nrm scripts/postupgrade\n"
        "sed -i 's/^maintainer=.*/maintainer = Quorvane Labs/' INFO\n"
        "printf '# needs\\n[greeter]\\npkg_min_ver=\"1.0-1\"\\nqvx_min_ver=7.0-40000\\n' >conf/PKG_DEPS\n"
        "echo '{\"thirdparty-worker\": {\"any\": 1}, \"selfcheck\": {\"support\": "
        "\"{{wizard_support}}\"}}' >conf/resource");
    // The edits above mix accepted oddities with three that earn a warning. None may count as a
    // fault, so the status stays 0.
    EXPECT_EQ(warned.status, 0) << warned.errors;
    EXPECT_NE(warned.errors.find("scripts/postupgrade: warning: is missing, so an install over an installed "
                                 "version, an upgrade, is refused"),
              std::string::npos)
        << warned.errors;
    EXPECT_NE(warned.errors.find("scripts/preupgrade: warning: is not executable, so it is not run"),
              std::string::npos)
        << warned.errors;
    EXPECT_NE(warned.errors.find("conf/resource:1: warning: no built-in worker serves the resource "
                                 "\"thirdparty-worker\""),
              std::string::npos)
        << warned.errors;
    // Warnings don't hold back the archive, in contrast to faults: ls finds the file and prints
    // its path.
    EXPECT_EQ(Shell("ls /tmp/broken.qbx"), "/tmp/broken.qbx");
    // The version that the third argument names replaces the line that the install reads, however it is
    // spaced.
    const Outcome versioned = PackBroken("sed -i 's/^version=.*/  version = \"1.0-1\"/' INFO", "", "2.0-1");
    // The version line was rewritten with blanks before the key and around the equals sign, so a
    // replacement that looked for version= at the start of a line would miss it.
    EXPECT_EQ(versioned.status, 0) << versioned.errors;
    // The whole output of grep is compared, so the archive's INFO must hold a single version line.
    // If the new line were added beside the old one, two lines would come out, and the key would
    // be given twice.
    EXPECT_EQ(Shell("tar -xOf /tmp/broken.qbx INFO | grep version"), "version=\"2.0-1\"");

    // Shared by the help and the wrong calls, which must show the same line though on different
    // streams.
    const std::string usage = "usage: examples/pack [--stranger] FOLDER ARCHIVE [VERSION]";
    // Asking for help is no error: the text goes to the standard output and the status is 0.
    const Outcome help = TryShell(CHECKOUT "/examples/pack --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with(usage + "\n  --stranger")) << help.output;
    // In turn: no arguments, a folder without an archive, a folder that doesn't exist, and four
    // arguments where the usage allows three.
    for (const char* call : {"", " /tmp", " /nowhere /tmp/x.qbx", " a b c d"}) {
        SCOPED_TRACE(call);
        const Outcome wrong = TryShell(CHECKOUT "/examples/pack" + std::string(call));
        // Status 2 sets a wrong call apart from a folder with faults, which gives 1, so a calling
        // script can tell them from each other.
        EXPECT_EQ(wrong.status, 2);
        EXPECT_NE(wrong.errors.find(usage), std::string::npos) << wrong.errors;
    }
}

// A key that the worker does not read, or a value of a type that it does not take, is refused at the install
// with the path of the key, rather than installed as if it were absent or failing later.
TEST(PackChecker, AnInstallRefusesAKeyThatTheWorkerDoesNotRead)
{
    // Unlike the tables above, these texts go to the installer directly, in a package built by
    // TestPackage, so neither the example nor examples/pack takes part.
    const struct {
        const char* resource;
        // Gives the path of the key from the top of the file, with list entries counted from 0: in
        // ["bin/counterd", 7] the number is "bin"[1].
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
        // The same package name serves all cases, so anything left behind by one refused install
        // could disturb the next.
        const Json::Value refused = TryInstall(TestPackage("spelt").Conf("resource", resource).Pack());
        // The code and the description are the same for all these causes; what tells the cases
        // apart is the cause below.
        EXPECT_EQ(CodeOf(refused), 261) << refused;
        EXPECT_EQ(refused["error"]["description"], "invalid package resource content") << refused;
        // Compared from the start, so the file and the path must come first, while an entry may
        // leave out the end, as the one for "mode" leaves out the list of keys.
        EXPECT_TRUE(refused["error"]["cause"].asString().starts_with(cause)) << refused;
        // No folder at all may be left, which shows that the refusal leaves no half-installed
        // package.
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
