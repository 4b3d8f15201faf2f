#include "quorpkg/info_mask.h"
#include "quorpkg/installed.h"
#include "quorpkg/modules.h"
#include "support/lifecycle.h"
#include "support/store.h"

#include <gtest/gtest.h>

#include <cstdlib>

// What callers, a store and its feeds send shapes only what is theirs, within bounds of work, memory and
// time.
namespace test {
namespace {

using namespace QUORPackageTool::InfoMask;

TEST(InstalledList, ShowsEachCallerTheLinksAndPagesMadeForHim)
{
    Install(TestPackage("app")
                .Info("adminport", "81")
                .Info("adminprotocol", "http")
                .Member("WIZARD_UIFILES/uninstall_uifile.sh",
                        "#!/bin/sh\necho \"[\\\"$QUORPKG_USERNAME\\\"]\" >\"$QUORPKG_TEMP_LOGFILE\"\n",
                        0755));
    struct Caller {
        const char* user;
        const char* host;
    };
    // The last caller is the one before him again, whom the cached list serves.
    std::vector<Json::Value> madeAt;
    for (const auto& [user, host] : {Caller{"guest", "evil.example"}, Caller{"admin", "nas"},
                                     Caller{"guest", "nas"}, Caller{"guest", "nas"}}) {
        SCOPED_TRACE(std::string(user) + "@" + host);
        setenv("HTTP_HOST", host, 1);
        Json::Value list;
        ASSERT_TRUE(QUORPackageCore::Modules::getInstalledListService().GetAll(false, user, "enu",
                                                                               kUrl | kUninstallPages, list));
        const Json::Value& entry = list["packages"]["app"];
        EXPECT_EQ(entry["additional"]["url"], J(R"(["http://)" + std::string(host) + R"(:81"])"));
        EXPECT_EQ(entry["additional"]["uninstall_pages"], "%5B%22" + std::string(user) + "%22%5D");
        EXPECT_FALSE(list.isMember("made_for"));
        madeAt.push_back(entry["timestamp"]);
    }
    unsetenv("HTTP_HOST");
    EXPECT_EQ(madeAt[3], madeAt[2]);
    EXPECT_NE(madeAt[2], madeAt[1]);
}

} // namespace
} // namespace test
