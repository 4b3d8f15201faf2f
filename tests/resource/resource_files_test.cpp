#include "quorpkg/resource.h"
#include "support/processes.h"

#include <quor/error.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace test {
namespace {

using namespace QUORPackageTool::Resource;

const std::string kRecord = "/var/packages/demo/conf/resource.own";
const std::string kRestored = "/tmp/new/conf/resource.own";

std::string BackupPath()
{
    return "/var/tmp/resource.demo." + std::to_string(getpid());
}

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

TEST(RecordBackup, CarriesTheRecordOverAlsoAcrossFileSystems)
{
    for (const char* setUp : {"rm -rf /var/tmp", "mount -t tmpfs tmp /var/tmp"}) {
        SCOPED_TRACE(setUp);
        Shell(setUp + std::string(" && rm -rf /tmp/new && mkdir /tmp/new"));
        WriteFile(kRecord, R"({"x": 1})", 0600);

        ASSERT_TRUE(BackupResourceFile("demo"));
        EXPECT_FALSE(Exists(kRecord));
        EXPECT_EQ(ModeOf("/var/tmp"), 01777U);
        EXPECT_EQ(ModeOf(BackupPath()), 0600U);
        ASSERT_TRUE(RestoreResourceFile("demo", "/tmp/new"));
        EXPECT_EQ(ReadJson(kRestored), J(R"({"x": 1})"));

        // The next upgrade has no record, and must not get this one.
        EXPECT_TRUE(BackupResourceFile("demo"));
        EXPECT_FALSE(Exists(BackupPath()));
    }
}

TEST(RecordBackup, IgnoresWhatOthersPlantUnderItsName)
{
    MakeFolder("/tmp/new");
    WriteFile("/tmp/victim", "{}");
    for (const char* plant : {"ln -s /tmp/victim $b", "mkfifo $b", "echo {} >$b && chown nobody $b"}) {
        SCOPED_TRACE(plant);
        Shell("b=" + BackupPath() + " && rm -f $b && " + plant);
        EXPECT_TRUE(RestoreResourceFile("demo", "/tmp/new"));
        EXPECT_FALSE(Exists(kRestored));
    }

    for (const char* plant : {"ln -s /tmp/victim $b", "mkdir -p $b/sub && chown -R nobody $b"}) {
        SCOPED_TRACE(plant);
        Shell("b=" + BackupPath() + " && rm -rf $b && " + plant);
        WriteFile(kRecord, R"({"x": 1})");
        ASSERT_TRUE(BackupResourceFile("demo"));
        EXPECT_EQ(ReadText("/tmp/victim"), "{}");
        EXPECT_TRUE(RestoreResourceFile("demo", "/tmp/new"));
        EXPECT_EQ(ReadJson(kRestored), J(R"({"x": 1})"));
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
