/*
 * Checks the escaping of markup and the test for words that can be printed as they are.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace test {
namespace {

TEST(EscapeMarkup, LeavesNoCharacterThatMarkupReads)
{
    // An entity already in the text is escaped again, so &amp; becomes &amp;amp; and shows as it
    // was written.
    EXPECT_EQ(util::EscapeMarkup(R"(<a href="x" id='y'>&amp;</a> café)"),
              "&lt;a href=&quot;x&quot; id=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt; café");
}

TEST(PrintableWord, IsValidUtf8WithoutControlsOrSpaces)
{
    for (const std::string word : {"demo", "Demo_2-x.y", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                   "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF"}) {
        EXPECT_TRUE(util::IsPrintableWord(word)) << word;
    }
    // Besides broken sequences this holds overlong forms such as C0 AF for a slash, the surrogate
    // ED A0 80, and F4 90 80 80, one past the last code point U+10FFFF accepted above. Spaces
    // beyond ASCII, such as U+00A0 and U+3000, are refused too.
    for (const std::string word : {
             "",
             "ev\xFFil",
             "\x80",
             "\xC3",
             "\xC3(",
             "\xC0\xAF",
             "\xE0\x80\xAF",
             "\xF0\x80\x80\xAF",
             "\xED\xA0\x80",
             "\xF4\x90\x80\x80",
             "\xF8\x88\x80\x80\x80",
             "a b",
             "a\tb",
             "a\nb",
             "a\x7F",
             "a\xC2\x85",
             "a\xC2\x9B",
             "a\xC2\xA0",
             "a\xE2\x80\x82",
             "a\xE2\x80\xA8",
             "a\xE3\x80\x80",
         }) {
        EXPECT_FALSE(util::IsPrintableWord(word)) << testing::PrintToString(word);
    }
    EXPECT_FALSE(util::IsPrintableWord(std::string("a\0b", 3)));
}

} // namespace
} // namespace test
