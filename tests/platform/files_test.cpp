/*
 * Checks the platform's helpers for key=value files, for making chains of folders and for Base64.
 * Each is called directly, and the files and folders it leaves are read back for content, owner
 * and mode as well as the returned value.
 */
#include "support/processes.h"

#include <quor/base64.h>
#include <quor/fileop.h>
#include <quor/key_value.h>

#include <gtest/gtest.h>

namespace test {
namespace {

using Values = std::map<std::string, std::string>;

TEST(KeyValueFile, IsReadWithLinesOfAnyLength)
{
    const std::string icon(1 << 20, 'i');
    // One line for each rule: a comment is skipped, blanks, quotes and the carriage return are
    // stripped, a value may contain "=", a line without "=" is ignored, and the first "a" wins
    // over the second. The last line is over a megabyte long and has no newline.
    WriteFile("/tmp/conf", "# a=comment\n a = \"x=1\" \r\nb=\nnoise\na=second\nicon=\"" + icon + "\"");
    Values values;
    EXPECT_EQ(QLIBCFileGetKeys("/tmp/conf", values), 3);
    EXPECT_EQ(values, (Values{{"a", "x=1"}, {"b", ""}, {"icon", icon}}));
    std::string value;
    // A missing key gives 0 and a missing file -1, so callers can tell them apart.
    EXPECT_EQ(QLIBCFileGetKeyValue("/tmp/conf", "absent", value), 0);
    EXPECT_EQ(QLIBCFileGetKeyValue("/tmp/missing", "a", value), -1);
}

TEST(KeyValueFile, ChangesOneKeyAndRefusesToAddLines)
{
    WriteFile("/tmp/conf", "# keep\na=1\nb=2\na=3", 0600);
    EXPECT_GT(QLIBCFileSetKeyValue("/tmp/conf", "a", "new"), 0);
    // Written as it stands, this value would close its quotes and add a line for "d". It is
    // refused, and the comparison below shows that the file did not change.
    EXPECT_LT(QLIBCFileSetKeyValue("/tmp/conf", "c", "x\"\nd=\"y"), 0);
    // Setting "a" rewrote its first line and dropped the later duplicate, leaving the comment and
    // "b" alone.
    EXPECT_EQ(ReadText("/tmp/conf"), "# keep\na=\"new\"\nb=2\n");
    EXPECT_EQ(ModeOf("/tmp/conf"), 0600U);
}

TEST(MkdirP, GivesOnlyNewFoldersTheExactMode)
{
    // /volume1 keeps its own owner and mode. The new folders get the full 0777, which a usual
    // umask of 022 would cut to 0755.
    ASSERT_EQ(QUORFSMkdirP("/volume1/a//b/", 65534, kKeepGroup, 0777), 0);
    EXPECT_EQ(Shell("stat -c %a:%U /volume1 /volume1/a /volume1/a/b | xargs"),
              "755:root 777:nobody 777:nobody");
    EXPECT_EQ(QUORFSMkdirP("/etc/passwd", kKeepOwner, kKeepGroup, 0755), -1);
}

TEST(Base64, KeepsEveryLengthAndRefusesOtherText)
{
    using namespace std::string_literals;
    // The suffix s keeps the leading zero byte, where a plain literal would end as an empty
    // string.
    const std::pair<std::string, std::string> known[] = {
        {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
        {"abc", "YWJj"}, {"\xfb\xff", "+/8="}, {"\0\xff\x10"s, "AP8Q"},
    };
    for (const auto& [bytes, text] : known) {
        EXPECT_EQ(QLIBCBase64SzEncodeFull(bytes), text);
        EXPECT_EQ(QLIBCBase64Decode(" " + text + "\n"), bytes);
    }
    std::string every;
    for (int byte = 0; byte < 256; ++byte) {
        every += static_cast<char>(byte);
    }
    // Lengths 250 to 256 cover every remainder of a division by three, and so each form of
    // padding; the last holds all byte values.
    for (std::size_t length = 250; length <= every.size(); ++length) {
        EXPECT_EQ(QLIBCBase64Decode(QLIBCBase64SzEncodeFull(every.substr(0, length))),
                  every.substr(0, length));
    }
    for (const char* text : {"YQ", "Y*==", "=", "YQ==YQ==", "Y===", "YQ=a", "YWJ\x80"}) {
        EXPECT_EQ(QLIBCBase64Decode(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace test
