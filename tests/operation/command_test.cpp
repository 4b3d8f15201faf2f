/*
 * Runs the quorpkg command through a shell and checks its exit status and both of its output
 * streams. A wrong call ends with 2 and explains itself among the errors, an operation that fails
 * ends with 1, and success gives 0. Answers are JSON unless text is asked for. Packages are placed
 * on the system and a Store plays the server where a command needs them.
 */
#include "support/processes.h"
#include "support/store.h"

#include <gtest/gtest.h>

namespace test {
namespace {

TEST(PackageCommand, NamesWhatIsWrongWithACallAndHelpsOnStandardOutput)
{
    // Options are set apart before the names are counted, so "stop --json" still names no package.
    // Help on one command can be asked for in either form, "help start" or "start --help".
    const struct {
        const char* arguments;
        int status;
        const char* said; ///< in the errors for a wrong call, else in the output
    } cases[] = {
        {"", 2, "quorpkg: names no command\nusage: quorpkg COMMAND"},
        {"dance", 2, "quorpkg: knows no command \"dance\"\nusage: quorpkg COMMAND"},
        {"install", 2, "quorpkg: install names no archive\nusage: quorpkg install ARCHIVE..."},
        {"start", 2, "quorpkg: start names no package\nusage: quorpkg start NAME..."},
        {"stop --json", 2, "quorpkg: stop names no package"},
        {"uninstall a b", 2, "quorpkg: uninstall takes one package's name\nusage: quorpkg uninstall NAME"},
        {"serverlist x", 2, "quorpkg: serverlist takes no arguments"},
        {"install --force /a.qbx", 2, "quorpkg: knows no option \"--force\""},
        {"help dance", 2, "quorpkg: knows no command \"dance\""},
        {"--help", 0, "usage: quorpkg COMMAND"},
        {"help", 0, "usage: quorpkg COMMAND"},
        {"help uninstall", 0, "usage: quorpkg uninstall NAME\n\nStops the package"},
        {"start --help", 0, "usage: quorpkg start NAME..."},
        {"help info", 0, "usage: quorpkg info NAME\n\nShows an installed package's version"},
        {"restart", 2, "quorpkg: restart names no package\nusage: quorpkg restart NAME..."},
    };
    for (const auto& [arguments, status, said] : cases) {
        SCOPED_TRACE(arguments);
        const Outcome outcome = TryShell(std::string("quorpkg ") + arguments);
        EXPECT_EQ(outcome.status, status);
        // Only the beginning is compared, so the rest of a usage text can change freely.
        EXPECT_TRUE((status == 0 ? outcome.output : outcome.errors).starts_with(said))
            << outcome.output << outcome.errors;
        // The stream that is not meant must stay empty, so that a script reading the output never
        // gets an error text.
        EXPECT_EQ(status == 0 ? outcome.errors : outcome.output, "");
    }
}

// JSON goes to programs, and text to people; each word asks for one.
TEST(PackageCommand, SpeaksToPeopleInTextAndToProgramsInJson)
{
    TestPackage("demo").Place();
    TestPackage("other", "2.0-1").Place();
    // A word after "list" names a further field, here shown as the fourth column. Each column is
    // as wide as its longest entry.
    EXPECT_EQ(Shell("quorpkg --text list maintainer"), "NAME   VERSION  TITLE  MAINTAINER\n"
                                                       "demo   1.0-1    demo   Tests\n"
                                                       "other  2.0-1    other  Tests");
    // Of two contradicting options the last one wins, since the output parses as JSON.
    EXPECT_EQ(J(Shell("quorpkg list --text --json"))["total"], 2);

    // In text mode a failure goes to the errors and leaves the output empty, while JSON failures,
    // as in the next test, go to the output.
    const Outcome refused = TryShell("quorpkg install --text /missing.qbx");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(refused.errors, "quorpkg: cannot read /missing.qbx: No such file or directory\n"
                              "  what to do: check that the file exists and is a qbx archive\n");
    const Outcome missing = TryShell("quorpkg start --text missing");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.errors, "missing is not installed\n");
}

TEST(PackageCommand, PrintsAListOrElseTheFailure)
{
    Store store;
    store.Offer(J(R"({"package": "offered", "version": "1.0"})"));
    TestPackage("demo").Place();
    // Fields asked for by name appear under "additional", apart from the fixed ones.
    EXPECT_EQ(J(Shell("quorpkg list maintainer"))["packages"][0]["additional"]["maintainer"], "Tests");
    EXPECT_EQ(Each(J(Shell("quorpkg serverlist"))["packages"], "id"), Strings{"offered"});
    EXPECT_EQ(J(Shell("quorpkg chkupgradepkg"))["success"], true);

    // Only "serverlist" fails because of this; the other three calls fail by their own arguments.
    store.Stop();
    for (const char* arguments : {"serverlist", "install /missing.qbx", "start missing", "uninstall .."}) {
        const Outcome outcome = TryShell(std::string("quorpkg ") + arguments);
        // These calls are well formed, so they end with 1 and not with the 2 of a wrong call.
        EXPECT_EQ(outcome.status, 1) << arguments;
        EXPECT_EQ(J(outcome.output)["success"], false);
    }
}

} // namespace
} // namespace test
