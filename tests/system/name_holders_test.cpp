#include "support/lifecycle.h"
#include "support/processes.h"
#include "support/resources.h"

#include <gtest/gtest.h>

namespace test {
namespace {

const std::string kHolders = "/usr/quor/etc/packages/<name_holders>";
const std::string kHelperUnit = "/usr/local/lib/systemd/system/pkg-maker1-helper.service";

TestPackage WithHelperUnit(const std::string& name, const std::string& execStart)
{
    return TestPackage(name)
        .Conf("privilege", R"({"defaults": {"run-as": "package"}})")
        .Conf("systemd/pkg-maker1-helper.service", "[Service]\nExecStart=" + execStart + "\n");
}

// A package that lists another one's unit, whoever signed it, fails to install, and its rollback leaves that
// unit alone: also for a unit installed before the holders of units were recorded.
TEST(NameHolders, AFailedInstallRemovesNoUnitOfAnotherPackage)
{
    Install(WithHelperUnit("maker1", "/bin/true"));
    const std::string helper = ReadText(kHelperUnit);
    ASSERT_EQ(helper, "[Service]\nExecStart=/bin/true\n");

    const struct {
        Signer signer;
        bool recorded;
    } cases[] = {{Signer::kStranger, true}, {Signer::kMaker, true}, {Signer::kStranger, false}};
    for (const auto& [signer, recorded] : cases) {
        SCOPED_TRACE(testing::Message()
                     << "stranger " << (signer == Signer::kStranger) << ", recorded " << recorded);
        if (!recorded) {
            Shell("rm -f '" + kHolders + "'");
        }
        QUORPackageCore::PackageInstallParam param = Unbooted();
        param.signatureRequired = false;
        const Json::Value outcome =
            TryInstall(WithHelperUnit("intruder", "/bin/sh -c 'id >/tmp/ran'").Pack(signer), param);
        EXPECT_NE(outcome["success"], true);
        EXPECT_EQ(ReadText(kHelperUnit), helper);
    }

    // What the failed install left goes without the unit, and then the holder removes it.
    TryUninstall("intruder");
    EXPECT_EQ(ReadText(kHelperUnit), helper);
    EXPECT_EQ(TryUninstall("maker1")["success"], true);
    EXPECT_FALSE(Exists(kHelperUnit));
}

} // namespace
} // namespace test
