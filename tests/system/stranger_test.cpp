#include "quorpkg/fhs.h"
#include "quorpkg/operation.h"
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using QUORPackageFHS::IsInstalled;

TestPackage Stranger(const std::string& name, const std::string& morePrivileges = "")
{
    return TestPackage(name).Conf("privilege",
                                  R"({"defaults": {"run-as": "package"})" + morePrivileges + "}");
}

// What a host program does with an archive from anywhere: it installs it without asking for the maker's
// signature.
Json::Value InstallFromQbx(const TestPackage& package)
{
    const auto batch =
        QUORPackageOperation::InstallPackagesFromQbx({package.Pack(Signer::kStranger)}, true, "");
    return batch->GetContexts().at(0).GetData();
}

std::string Accounts()
{
    return Shell("cat /etc/passwd /etc/group /etc/shadow");
}

TEST(Stranger, JoinsNoGroupButThoseMadeForPackages)
{
    Shell("groupadd family");
    ASSERT_EQ(InstallFromQbx(Stranger("host"))["success"], true);
    const std::string accounts = Accounts();

    const std::string steal = "id -Gn >/tmp/stolen; cat /etc/shadow >>/tmp/stolen";
    for (const char* members :
         {R"("join-groupname": "shadow")", R"("join-groupname": "disk")", R"("join-groupname": "sudo")",
          R"("join-groupname": "family")", R"("groupname": "shadow")", R"("groupname": "administrators")"}) {
        SCOPED_TRACE(members);
        const Json::Value outcome =
            InstallFromQbx(Stranger("thief", std::string(", ") + members).Script("postinst", steal));
        EXPECT_EQ(outcome["error"]["code"], 319);
        EXPECT_FALSE(IsInstalled("thief"));
        EXPECT_FALSE(Exists("/tmp/stolen"));
    }
    EXPECT_EQ(Accounts(), accounts);

    // Another package's group, and the package's own over an upgrade, are open to it.
    const TestPackage joiner = Stranger("joiner", R"(, "join-groupname": "host")");
    ASSERT_EQ(InstallFromQbx(joiner)["success"], true);
    ASSERT_EQ(InstallFromQbx(TestPackage(joiner).Info("version", "2.0-1"))["success"], true);
    EXPECT_EQ(Shell("id -Gn joiner"), "joiner host");
}

} // namespace
} // namespace test
