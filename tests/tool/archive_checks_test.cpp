#include "quorpkg/archive_checks.h"

#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/qbx_service.h"
#include "quorpkg/wizard.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

constexpr char kReportingWizard[] = R"sh(#!/bin/sh
echo '[{"items": [], "user": "'$(id -un)'"}]' >"$QUORPKG_TEMP_LOGFILE")sh";

TEST(ArchiveChecks, TellWhoSigned)
{
    const std::string archive = TestPackage("demo").Pack();
    EXPECT_EQ(PackageManager::verifyPackageSignature(archive.c_str()), 287);
    EXPECT_EQ(PackageManager::verifyPackageSignature(TestPackage("demo").Pack(Signer::kNobody).c_str()), 289);
    EXPECT_EQ(PackageManager::verifyPackageSignature("/missing"), 293);
    Tamper(archive);
    EXPECT_EQ(PackageManager::verifyPackageSignature(archive.c_str()), 292);
}

TEST(ArchiveService, TakesAToolThatFailsInAnyWayForAnError)
{
    auto& archives = QUORPackageCore::Modules::getPackageQbxService();
    for (const char* tool : {"#!/bin/sh\nexit 7", "#!/bin/sh\nkill -9 $$", "#!/missing"}) {
        WriteFile("/usr/quor/sbin/quorarchive", tool, 0755);
        EXPECT_EQ(archives.ExtractFile("a.qbx", "/tmp", ""), 3) << tool;
        EXPECT_EQ(archives.VerifyFile("a.qbx", "/tmp", ""), 3) << tool;
    }
}

TEST(ArchiveService, ReadsTheBuildNumberOfAVersion)
{
    for (const auto& [version, build] :
         {std::pair{"1.2-3-4", 3}, {"42", 42}, {"", 0}, {"1.2", -1}, {"12a", -1}}) {
        EXPECT_EQ(QUORPackageCore::GetBuildNumber(version), build) << version;
    }
}

TEST(ArchiveChecks, CompareDigestsWhateverTheFileIsCalled)
{
    constexpr char kDigestOfAbc[] = "900150983cd24fb0d6963f7d28e17f72";
    WriteFile("/tmp/a= b", "abc");
    EXPECT_TRUE(PMSCompareCheckSum("/tmp/a= b", kDigestOfAbc));
    const std::string archive = TestPackage("demo").BeforePacking("printf abc >package.tgz").Pack();
    EXPECT_TRUE(PackageManager::verifyPackageTgzFile(archive, kDigestOfAbc));
    EXPECT_FALSE(PackageManager::verifyPackageTgzFile(TestPackage("demo").Pack(), kDigestOfAbc));
}

TEST(WizardQuery, LoadsTheLicenceAndRunsTheFittingWizardAsThePackage)
{
    const TestPackage package = TestPackage("demo")
                                    .Member("LICENSE", std::string(2 << 20, 'L'))
                                    .Member("WIZARD_UIFILES/install_uifile.sh", kReportingWizard, 0755)
                                    .Member("WIZARD_UIFILES/upgrade_uifile", R"([{"items": []}])");
    const std::string archive = package.Pack(Signer::kNobody);
    PackageInfo info;
    info.package = "demo";
    ASSERT_TRUE(PackageManager::queryPackageWizard(archive, info, kTypeNone, nullptr, nullptr));
    EXPECT_EQ(info.license.size(), 1U << 20);
    EXPECT_EQ(info.wizard, J(R"([{"items": [], "user": "demo"}])"));

    package.Place();
    ASSERT_TRUE(PackageManager::queryPackageWizard(archive, info, kTypeNone, "enu", "admin"));
    EXPECT_EQ(info.wizard, J(R"([{"items": []}])"));
}

TEST(WizardQuery, RunsAndRevealsNothingForAHostileArchive)
{
    const TestPackage package =
        TestPackage("demo").Member("WIZARD_UIFILES/install_uifile.sh", "#!/bin/sh\ntouch /tmp/ran", 0755);
    for (const char* trick :
         {"rm conf/privilege", "ln -s /etc/shadow LICENSE", "ln -s /etc/shadow conf/resource"}) {
        SCOPED_TRACE(trick);
        PackageInfo info;
        info.package = "demo";
        const std::string archive = TestPackage(package).BeforePacking(trick).Pack(Signer::kStranger);
        // Refused by the checks, or by the archive tool, which extracts no link that leads out.
        PackageManager::queryPackageWizard(archive, info, kTypeInstall, "enu", "");
        EXPECT_TRUE(info.wizard.empty());
        EXPECT_EQ(info.license, "");
        EXPECT_FALSE(Exists("/tmp/ran"));
        EXPECT_NE(TryShell("id demo").status, 0);
    }
}

TEST(Wizard, GivesItsDefaultsAsText)
{
    WriteFile("/tmp/wizard", R"([{"items": [{"a": {"key": "k", "defaultValue": "first"},
                                             "b": [{"key": "k", "defaultValue": true}]},
                                            {"key": "odd", "defaultValue": []}, {"key": "none"}]}])");
    Json::Value steps;
    Json::Value defaults;
    ASSERT_TRUE(PMReadUIFileContent("/tmp/wizard", steps));
    getUIDefaultValues(steps, defaults);
    EXPECT_EQ(defaults, J(R"({"k": "true"})"));

    for (const char* malformed : {"{", "{}", R"([{"items": []}, 1])"}) {
        WriteFile("/tmp/wizard", malformed);
        EXPECT_FALSE(PMReadUIFileContent("/tmp/wizard", steps)) << malformed;
    }
}

TEST(PackageTexts, ComeFromTheFirstFolderThatHasThem)
{
    TestPackage("demo")
        .Info("qvxuidir", "a:one b:two")
        .Payload("one/texts/ger/strings", "[app]\ntitle=\"Eins\"")
        .Payload("two/texts/ger/strings", "[app]\ntitle=\"Zwei\"\nhint=\"Hinweis\"")
        .Payload("two/texts/strings", "[app]\ntitle=\"Two\"")
        .Place();
    EXPECT_EQ(PMSGetText("demo", "ger", "app", "title"), "Eins");
    EXPECT_EQ(PMSGetText("demo", "ger", "app", "hint"), "Hinweis");
    EXPECT_EQ(PMSGetText("demo", "ger", "other", "title"), "");
    EXPECT_EQ(PMSGetText("demo", "", "app", "title"), "Two");
    EXPECT_EQ(PMSGetText("demo", "../texts/ger", "app", "title"), "");
}

TEST(PackageTexts, AreReadOnlyFromInsideThePackageAndWithinALimit)
{
    const std::string tree = TestPackage("demo")
                                 .Info("qvxuidir", "a:one b:two")
                                 .Payload("two/texts/ger/strings", "[app]\ntitle=\"Zwei\"")
                                 .Place();
    // The package's account links its file to root's own.
    WriteFile("/etc/strings", "[app]\ntitle=\"Secret\"", 0600);
    MakeFolder(tree + "/target/one/texts/ger");
    Shell("ln -s /etc/strings " + tree + "/target/one/texts/ger/strings");
    EXPECT_EQ(PMSGetText("demo", "ger", "app", "title"), "Zwei");

    Shell("truncate -s 3G " + tree + "/target/two/texts/ger/strings");
    EXPECT_EQ(PMSGetText("demo", "ger", "app", "title"), "");
}

} // namespace
} // namespace test
