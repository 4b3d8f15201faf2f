#include "quorpkg/resource.h"
#include "support/processes.h"

#include <quor/error.h>

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool::Resource;

const std::string kRecord = "/var/packages/demo/conf/resource.own";
const std::string kRestored = "/tmp/new/conf/resource.own";

const std::string kBackups = "/usr/quor/etc/packages/<resource_records>";
const std::string kBackup = kBackups + "/demo";
const std::string kQuotedBackups = "'" + kBackups + "'";

TEST(RequiredFields, AreAddedOnceAndNeverToADamagedRequest)
{
    const std::string path = "/tmp/new/conf/resource";
    MakeFolder("/tmp/new");
    EXPECT_TRUE(InitRequiredFields("demo", "/tmp/new"));
    EXPECT_EQ(ReadJson(path), J(R"({"systemd-unit": {}})"));

    WriteFile(path, R"({"x": 1})");
    EXPECT_TRUE(InitRequiredFields("demo", "/tmp/new"));
    EXPECT_EQ(ReadJson(path), J(R"({"systemd-unit": {}, "x": 1})"));

    for (const auto& [text, accepted] :
         {std::pair{R"({ "systemd-unit": 0 })", true}, {"{", false}, {"[1]", false}}) {
        WriteFile(path, text);
        QLIBC_SET_ERROR(CoreError::kFileNotFound);
        EXPECT_EQ(InitRequiredFields("demo", "/tmp/new"), accepted) << text;
        EXPECT_EQ(ReadText(path), text);
    }
}

TEST(ResourceMembers, TellMissingFromBroken)
{
    Json::Value member;
    const auto errorOf = [&member](const char* pkg, const char* id) {
        return GetOwnObject(pkg, id, member) ? CoreError::kNone : QLIBCErrGet();
    };
    EXPECT_EQ(errorOf("demo", "x"), CoreError::kFileNotFound);
    WriteFile(kRecord, "{");
    EXPECT_EQ(errorOf("demo", "x"), CoreError::kReadFailed);
    WriteFile(kRecord, R"({"x": [1]})");
    EXPECT_EQ(errorOf("demo", "y"), CoreError::kKeyNotFound);
    EXPECT_EQ(errorOf("demo/.", "x"), CoreError::kBadArgument);
    EXPECT_EQ(errorOf("demo", "x"), CoreError::kNone);
    EXPECT_EQ(member, J("[1]"));
}

TEST(RecordBackup, CarriesTheRecordOverAndKeepsItForTheRepeatOfAKilledUpgrade)
{
    for (const std::string& setUp :
         {std::string("true"), "mkdir -p " + kQuotedBackups + " && mount -t tmpfs tmp " + kQuotedBackups}) {
        SCOPED_TRACE(setUp);
        Shell(setUp + std::string(" && rm -rf /tmp/new && mkdir /tmp/new"));
        WriteFile(kRecord, R"({"x": 1})", 0600);

        ASSERT_TRUE(BackupResourceFile("demo"));
        EXPECT_FALSE(Exists(kRecord));
        EXPECT_EQ(ModeOf(kBackup), 0600U);
        // A repeat in another process finds no record in the registry, and takes the one set aside.
        ASSERT_TRUE(ChildProcess([] { return BackupResourceFile("demo") ? 0 : 1; }).Wait() == 0);
        ASSERT_TRUE(RestoreResourceFile("demo", "/tmp/new"));
        EXPECT_EQ(ReadJson(kRestored), J(R"({"x": 1})"));

        // A record in the registry is newer than what was set aside.
        WriteFile(kRecord, R"({"x": 2})", 0600);
        ASSERT_TRUE(BackupResourceFile("demo"));
        ASSERT_TRUE(RestoreResourceFile("demo", "/tmp/new"));
        EXPECT_EQ(ReadJson(kRestored), J(R"({"x": 2})"));
        Shell("umount " + kQuotedBackups + " 2>/dev/null; rm -rf " + kQuotedBackups);
    }
}

TEST(RecordBackup, GoesNowhereButIntoAFolderOfRoot)
{
    MakeFolder("/tmp/new");
    for (const std::string plant : {"ln -s /tmp $b", "mkdir $b && chown nobody $b", "touch $b"}) {
        SCOPED_TRACE(plant);
        Shell("b=" + kQuotedBackups + " && rm -rf $b && mkdir -p $(dirname $b) && " + plant);
        WriteFile(kRecord, R"({"x": 1})", 0600);
        EXPECT_FALSE(BackupResourceFile("demo"));
        EXPECT_EQ(ReadJson(kRecord), J(R"({"x": 1})"));
        EXPECT_FALSE(RestoreResourceFile("demo", "/tmp/new"));
        EXPECT_FALSE(Exists(kRestored));
    }
}

TEST(Variables, AreFilledInOrTakeTheirMemberAway)
{
    const Json::Value variables = J(R"({"name": "web", "port": 8080, "on": true, "off": false, "list": [],
                                        "early": "{{port}}", "zlate": "{{name}}"})");
    const std::pair<const char*, const char*> cases[] = {
        {R"(["{{name}}:{{port}}:{{name}}", "{{port}}", "plain", 1.5, false])",
         R"(["web:8080:web", "8080", "plain", 1.5, false])"},
        {R"(["{{on}}", "{{off}}", "x{{on}}"])", "[true, false]"},
        {R"(["{{ name }}", "{{Name}}", "{{list}}", "a}}", "{{", null])", "[]"},
        {R"(["{{early}}", "{{zlate}}"])", R"(["8080"])"},
        {R"({"{{name}}": {"a": null, "b": [{"c": "{{x}}"}]}})", R"({"{{name}}": {"b": [{}]}})"},
    };
    for (const auto& [before, after] : cases) {
        Json::Value target = J(before);
        EXPECT_TRUE(QUORPackageTool::Util::ReplaceVariables(variables, target));
        EXPECT_EQ(target, J(after));
    }
}

} // namespace
} // namespace test
