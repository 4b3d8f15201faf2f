/*
 * Exercises the table of known units from both sides: a list of names becomes a set of dependable
 * units and two bit masks, and a mask becomes names again. The last test asks for unit states and
 * expects an answer for one unit only. No test touches a package.
 */
#include "quorpkg/package_manager.h"
#include "quorpkg/services.h"
#include "support/files.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

TEST(ServiceTable, ReadsListsOfExactUnitNames)
{
    const struct {
        const char* list;
        std::set<std::string> dependable;
        unsigned int serviceMask;
        unsigned int restartMask;
    } cases[] = {
        {nullptr, {}, 0, 0},
        {" pgsql  nginx.service ", {"nginx.service", "pgsql-adapter.service"}, 0x42, 1},
        {"pgsql-adapter", {"pgsql-adapter.service"}, 0x2, 0},
        {"firewall sshd.service nginx.service", {"nginx.service", "sshd.service"}, 0x41, 65},
        {"getty.target ssh-shell", {"getty.target", "ssh-shell"}, 0x12000, 0},
        {"nginx.service,avahi.service sshd SSHD.SERVICE \tcrond.service", {}, 0, 0},
    };
    // The masks number units independently: pgsql-adapter sets 0x2 in the service mask and nothing
    // in the restart mask. The last row yields nothing, since a comma joins two names into one
    // unknown name and case counts.
    for (const auto& [list, dependable, serviceMask, restartMask] : cases) {
        SCOPED_TRACE(list ? list : "null");
        EXPECT_EQ(PackageManager::getServiceSetFromString(list), dependable);
        EXPECT_EQ(PackageManager::PMSExplodeServiceString(list), serviceMask);
        EXPECT_EQ(PMSConvMapRestartService(list), restartMask);
    }
}

TEST(ServiceTable, TurnsAMaskBackIntoNames)
{
    Json::Value names = J(R"(["earlier"])");
    // 0x10000 is ssh-shell and 0x1 is sshd.service, while 0x100 adds no name. The entry already in
    // the array must survive.
    PackageManager::parseService(0x10101, names);
    EXPECT_EQ(names, J(R"(["earlier", "ssh-shell", "sshd.service"])"));

    // No two services share a bit.
    for (const auto& [unit, property] : gmapServiceProperty) {
        // A fresh value for each unit, so that its size counts the names behind a single bit.
        Json::Value alone;
        PackageManager::parseService(property.serviceBit, alone);
        EXPECT_EQ(alone.size(), property.dependable ? 1U : 0U) << unit;
    }
}

TEST(ServiceChecks, ReportAnUnreadableStateOnlyForServicesThatTheSystemStarts)
{
    const std::map<std::string, std::string> expected = {{"network.target", "error"}};
    EXPECT_EQ(PackageManager::GetUnstartedSystemServiceStates(
                  {"network.target", "getty.target", "quorcontentextractd.service", "firewall", "other"}),
              expected);
}

} // namespace
} // namespace test
