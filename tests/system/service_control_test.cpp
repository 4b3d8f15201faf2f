#include "quorpkg/locks.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_manager.h"
#include "support/processes.h"
#include "support/units.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using QUORPackageTool::PackageManager;

void StartPair(PackageManager& manager)
{
    PlaceWithUnits(Controlled("base"));
    PlaceWithUnits(Controlled("top").Info("install_dep_packages", "base"));
    ASSERT_TRUE(manager.serviceControl("top", true, nullptr));
    ASSERT_EQ(TakeControlJournal(), (Strings{"start base", "start top"}));
}

std::string PrintedBy(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

TEST(ServiceControl, RestartsAPackageWithItsDependers)
{
    PackageManager manager;
    StartPair(manager);

    EXPECT_TRUE(manager.serviceControlRestart("base"));
    EXPECT_EQ(TakeControlJournal(), (Strings{"stop top", "stop base", "start base", "start top"}));
}

TEST(ServiceControl, PausesAndResumesWithoutChangingTheUsersChoice)
{
    PackageManager manager;
    StartPair(manager);

    EXPECT_EQ(manager.PackageServiceResume("top"), 2);
    EXPECT_EQ(manager.PackageServicePause("top"), 0);
    EXPECT_EQ(manager.PackageServicePause("top"), 1);
    EXPECT_EQ(manager.PackageServiceResume("top"), 0);
    EXPECT_TRUE(manager.serviceControl("top", false, nullptr));
    EXPECT_EQ(manager.PackageServiceResume("top"), -1);
    EXPECT_EQ(TakeControlJournal(), (Strings{"stop top", "start top", "stop top"}));
}

TEST(ServiceControl, ReportsAPauseOrResumeThatDidNotHappen)
{
    PackageManager manager;
    StartPair(manager);
    ASSERT_EQ(manager.PackageServicePause("top"), 0);

    const Holder otherOperation([] { return PackageManager::ExLock(1); });
    EXPECT_EQ(manager.PackageServicePause("base"), -1);
    EXPECT_EQ(manager.PackageServiceResume("top"), -1);
}

TEST(ServiceControl, HandsOnTheDetailsOfAFailure)
{
    PlaceWithUnits(Controlled("needy").Info("start_dep_services", "crond.service"));
    PlaceWithUnits(Controlled("demo"));
    PackageManager manager;

    EXPECT_FALSE(manager.serviceControl("needy", true, nullptr));
    EXPECT_EQ(manager.getResult(), 260);
    EXPECT_EQ(manager.getMapParam("description"), "Failed to contact dependee system services");
    EXPECT_EQ(manager.getJsonParam("serviceNoStarted"), J(R"({"crond.service": "inactive"})"));

    // The unit starts but cannot be enabled, for which there is no code of its own.
    WriteFile("/etc/systemd/system/quor-low-priority-packages.target.wants", "");
    EXPECT_FALSE(manager.serviceControl("demo", true, nullptr));
    EXPECT_EQ(manager.getResult(), 263);

    const Holder other([] { return QUORPackageCore::Modules::getGlobalLock().Lock(); });
    EXPECT_FALSE(manager.serviceControlOnOff({"demo"}, false, false));
    EXPECT_EQ(manager.getResult(), 275);
}

TEST(ServiceControl, GoesOnAfterAFailureAndPrintsItsProgress)
{
    PlaceWithUnits(Controlled("demo"));

    EXPECT_EQ(PrintedBy([] {
                  EXPECT_FALSE(PackageManager().serviceControlOnOff({"absent", "demo"}, true, true));
              }),
              R"({"action":"start","id":"absent","status":"begin"})"
              "\n"
              R"({"action":"start","id":"demo","status":"begin"})"
              "\n"
              R"({"action":"start","id":"demo","status":"end"})"
              "\nBegin:\tReload relative services\nEnd:\tReload relative services\n");
    EXPECT_TRUE(IsPackageActive("demo"));
    EXPECT_FALSE(IsPackageEnabled("demo"));
}

TEST(ServiceControl, StopsThePackagesThatNeedAService)
{
    PlaceWithUnits(Controlled("needy").Info("start_dep_services", "quor-share.target"));
    PlaceWithUnits(Controlled("other"));
    PackageManager manager;
    ASSERT_TRUE(manager.serviceControlOnOff({"needy", "other"}, true, false));

    const std::set<std::string> services = {"quor-share.target"};
    EXPECT_EQ(PrintedBy([&] { EXPECT_TRUE(manager.serviceControlByService(services, false, true)); }),
              "Stop needy successfully (1/1)\n");
    EXPECT_FALSE(IsPackageActive("needy"));
    EXPECT_TRUE(IsPackageActive("other"));
}

TEST(ServiceControl, SkipsDisabledAndUnconcernedPackagesInARunOverAll)
{
    PackageManager manager;
    StartPair(manager);
    PlaceWithUnits(Controlled("disabled"));
    PlaceWithUnits(Controlled("elsewhere"));
    PlaceWithUnits(Controlled("forced").Info("startable", "no"));
    ASSERT_TRUE(manager.serviceControlOnOff({"disabled", "elsewhere", "forced"}, true, false));
    Shell("systemctl enable pkgctl-elsewhere");
    // top has nothing on the volume itself, but needs a package that has.
    for (const auto& [name, volumes] : {std::pair<std::string, const char*>{"base", R"(["/volume2"])"},
                                        {"top", R"(["/volume3"])"},
                                        {"elsewhere", R"(["/volume3"])"}}) {
        WriteFile("/var/packages/" + name + "/etc/quorpkg_conf/reg_volume", volumes);
    }

    EXPECT_TRUE(manager.serviceControlOnOffALL(false, false, "volume", "/volume1,/volume2"));
    EXPECT_EQ(List("/run/up"), (Strings{"disabled", "elsewhere"}));

    EXPECT_TRUE(manager.serviceControlOnOffALL(true, false, "volume", "/volume1,/volume2"));
    EXPECT_EQ(List("/run/up").size(), 5U);
}

} // namespace
} // namespace test
