/*
 * Feeds the same key and value texts to the library's parser and to the system's and expects equal
 * maps, then checks the messages about lines that the reader skips.
 */
#include "support/files.h"
#include "util/ini.h"

#include <quor/key_value.h>

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace std::string_literals;

// The library reads the keys of a text that it has checked; they must be those that the system's library
// reads from the same file.
TEST(KeyValues, AreReadAsTheSystemReadsTheFile)
{
    // The s suffix keeps the null byte and what follows it, which a plain literal would lose on
    // becoming a string.
    const std::string texts[] = {
        "",
        "a=1\nb=\"2\"\n",
        " a = \" spaced \" \r\nb=2",
        "# a=comment\na=first\na=second\n",
        "=no key\nno separator\n\n  \n",
        "a=\"\nb=\"\"\nc=\"x\"y\"\n",
        "a=x=y\n",
        "[section]\na=1\n[other]\na=2\nb=3\n",
        "b=before\n[s=x]\n[\n]\n[]\nc=after",
        "a=cut\0here\nb=2\n"s,
        "k\0ey=1\n"s,
        "\ta\t=\t1\t\n\vb=\f2",
    };
    for (const std::string& text : texts) {
        // The printed form makes control characters and null bytes visible in a failure message.
        SCOPED_TRACE(testing::PrintToString(text));
        WriteFile("/tmp/keys", text);
        std::map<std::string, std::string> system;
        ASSERT_GE(QLIBCFileGetKeys("/tmp/keys", system), 0);
        EXPECT_EQ(util::ParseKeyValues(text), system);
    }
}

TEST(KeyValues, FaultsAreWhatTheReaderPassesOverWithoutAWord)
{
    const struct {
        const char* text;
        std::vector<std::string> faults;
    } cases[] = {
        {"a=\"1\"\n\n# note\n[section]\nb = 2\n", {}},
        {"a=\"1\"\nnonsense\n=\"2\"\n",
         {"line 2 is no key=\"value\" line", "line 3 is no key=\"value\" line"}},
        {"package=\"a\"\nversion=\"1\"\n[other]\n package = \"b\"\n",
         {"line 4 gives the key package again, which line 1 gave"}},
    };
    for (const auto& [text, faults] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(util::KeyValueFaults(text), faults);
    }
}

} // namespace
} // namespace test
