/*
 * Checks what a package may hand over to places that root or nginx reads: plug-ins, a collector
 * program, web API descriptors, notification texts and nginx fragments. The tests install without
 * starting where the package's account is to change its files first, through AsPackage, and then
 * look at what Starts answers and what was published. Where ownership decides, the same steps run
 * twice, with the files left to the account and then kept as root's by the privilege file from
 * KeptAsRoots. Each pass uninstalls its packages, so that the next begins with nothing published.
 */
#include "support/lifecycle.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// Leaves a gap between install and first start, in which the account can rewrite its payload.
const QUORPackageCore::PackageInstallParam kNoStart{.startAfterInstall = false};

// Keeps these payload files root's, as a maker does with its privilege file.
std::string KeptAsRoots(const Strings& relPaths)
{
    // Builds one tool entry for each path, with a comma before all but the first: two paths give
    // {..}, {..} inside the list, and an empty list gives "tool": [].
    std::string tools;
    for (const std::string& relPath : relPaths) {
        tools += std::string(tools.empty() ? "" : ", ") + R"({"relpath": ")" + relPath +
                 R"(", "user": "root", "group": "root", "permission": "0755"})";
    }
    return R"({"defaults": {"run-as": "package"}, "tool": [)" + tools + "]}";
}

// What the package's own account does, once it has been taken over.
Outcome AsPackage(const std::string& name, const std::string& commands)
{
    // The commands stand inside single quotes, so they must contain none themselves; callers use
    // escaped double quotes instead. The folder is the package's target, which makes paths such as
    // bin/hook relative to the payload.
    return TryShell("cd /var/packages/" + name + "/target && setpriv --reuid=" + name + " --regid=" + name +
                    " --init-groups sh -c '" + commands + "'");
}

bool Starts(const std::string& name)
{
    return TryShell("quorpkg start " + name).status == 0;
}

// Each attack is tried on a package whose file is its account's, and on one whose maker keeps it root's: the
// first must not start, the second must work as before.
const bool kKeptAsRoots[] = {false, true};

TEST(Publish, APluginRunsAsRootOnlyFromAFileOfRoots)
{
    // The published name joins the package and the file's base name: demo and bin/hook give
    // demo@hook.
    const std::string hook = "/usr/local/plugin/package_install/demo@hook";
    for (const bool keptAsRoots : kKeptAsRoots) {
        SCOPED_TRACE(keptAsRoots ? "kept as root's" : "the account's");
        TestPackage demo = TestPackage("demo")
                               .Payload("bin/hook", "#!/bin/sh\nid -u >>/tmp/hook.runs\n", 0755)
                               .Conf("resource", R"({"sdk-plugin": {"plugins": [{"event": "package_install",
                                   "relpath": "bin/hook", "timing": "from_startup_to_halt"}]}})");
        if (keptAsRoots) {
            demo.Conf("privilege", KeptAsRoots({"bin/hook"}));
        }
        Install(demo, kNoStart);
        // The account makes the plug-in its own program, for root to run at the next install of any package.
        AsPackage("demo", "printf \"#!/bin/sh\\ntouch /tmp/rooted\\n\" >bin/hook");
        // With the account's file the start must fail. With root's file of mode 0755 the
        // redirection above is denied, so the shipped hook is unchanged and the start succeeds.
        EXPECT_EQ(Starts("demo"), keptAsRoots);
        // Installing any other package raises package_install, which would run a published hook as
        // root.
        Install(TestPackage("other"), kNoStart);

        EXPECT_FALSE(Exists("/tmp/rooted"));
        EXPECT_EQ(Exists(hook), keptAsRoots);
        // The hook appends its user id at each run, so however often it ran, one line with 0 shows
        // that it ran as root alone. In the other pass it never ran, and there is no file to sort.
        EXPECT_EQ(TryShell("sort -u /tmp/hook.runs").output, keptAsRoots ? "0" : "");
        if (keptAsRoots) {
            EXPECT_EQ(OwnerOf(hook), "root:root");
            EXPECT_NE(AsPackage("demo", "echo touch /tmp/rooted >" + hook).status, 0);
        }
        // The record of runs goes too, or it would count in the next pass.
        Shell("quorpkg uninstall demo && quorpkg uninstall other && rm -f /tmp/hook.runs");
        EXPECT_FALSE(Exists(hook));
    }
}

TEST(Publish, RootsCollectorProgramAndWebApiDescriptorsComeOnlyFromFilesOfRoots)
{
    const std::string program = "/usr/quor/bin/user.data.collector/collect";
    const std::string descriptor = "/usr/quor/quorman/webapi/demo.lib";
    for (const bool keptAsRoots : kKeptAsRoots) {
        SCOPED_TRACE(keptAsRoots ? "kept as root's" : "the account's");
        TestPackage demo =
            TestPackage("demo")
                .Payload("bin/collect", "#!/bin/sh\necho collected\n", 0755)
                .Payload("bin/collect.conf", "program=collect\n")
                .Payload("api/demo.lib", R"({"Demo.Api": {"lib": "demo.so"}})")
                .Conf("resource",
                      R"({"userdata-collector": {"dir": "bin", "conf": "collect.conf", "bin": "collect"},
                    "webapi-desc": {"apis": [{"type": "webapi", "lib": ["api/demo.lib"]}]}})");
        if (keptAsRoots) {
            demo.Conf("privilege", KeptAsRoots({"bin/collect", "bin/collect.conf", "api/demo.lib"}));
        }
        Install(demo, kNoStart);
        // The account puts its own program where root runs the collector, and lets its API run as root.
        AsPackage("demo", "echo touch /tmp/rooted >bin/collect; "
                          "echo {\\\"Demo.Api\\\":{\\\"lib\\\":\\\"demo.so\\\",\\\"runAs\\\":\\\"root\\\"}} "
                          ">api/demo.lib");
        EXPECT_EQ(Starts("demo"), keptAsRoots);

        // Either outcome passes here: nothing published, or a copy without the account's text. The
        // branches below settle which one each pass must give.
        EXPECT_FALSE(Exists(program) && ReadText(program).find("rooted") != std::string::npos);
        EXPECT_FALSE(Exists(descriptor) && ReadJson(descriptor)["Demo.Api"]["runAs"] == "root");
        if (keptAsRoots) {
            EXPECT_EQ(TryShell(program).output, "collected");
            EXPECT_EQ(TargetOf(descriptor), "");
            EXPECT_EQ(OwnerOf(descriptor), "root:root");
            // The shipped descriptor names no runAs; the published one carries the package's own
            // account.
            EXPECT_EQ(ReadJson(descriptor), J(R"({"Demo.Api": {"lib": "demo.so", "runAs": "demo"}})"));
        } else {
            EXPECT_FALSE(Exists(program));
            EXPECT_FALSE(Exists(descriptor));
        }
        Shell("quorpkg uninstall demo");
        EXPECT_FALSE(Exists(program) || Exists(descriptor));
    }
}

TEST(Publish, NotificationTextsTakeNoShippedLink)
{
    const std::string texts = "/usr/local/share/notification/demo/enu/";
    // The two links are added just before packing, one absolute and one climbing by relative
    // steps, and package.tgz is made again so that it contains them. Extra steps up do no harm, as
    // the parent of / is / itself.
    Install(TestPackage("demo")
                .Payload("texts/enu/mails", "[Done]\nCategory: backup\n")
                .BeforePacking("ln -s /etc/shadow ../payload/texts/enu/leak && "
                               "ln -s ../../../../../../../etc/shadow ../payload/texts/enu/climb && "
                               "tar czf package.tgz -C ../payload .")
                .Conf("resource", R"({"sysnotify": {"texts_dir": "texts"}})"),
            kNoStart);
    // Both links are left out and the regular file beside them is still published, so a link does
    // not cost the package its other texts.
    EXPECT_EQ(List(texts), Strings{"mails"});
    EXPECT_EQ(OwnerOf(texts + "mails"), "root:root");
    EXPECT_EQ(ReadText(texts + "mails"), "[Done]\nCategory: backup\n");

    // What the account writes into its texts later does not reach root's copy.
    AsPackage("demo", "echo [Owned] >texts/enu/mails");
    // Unlike a changed plug-in or collector, a changed text does not stop the start; it is just
    // not copied again.
    EXPECT_TRUE(Starts("demo"));
    EXPECT_EQ(ReadText(texts + "mails"), "[Done]\nCategory: backup\n");
    Shell("quorpkg uninstall demo");
    EXPECT_FALSE(Exists("/usr/local/share/notification/demo"));
}

TEST(Publish, AnUninstallWithdrawsOnlyThePackagesOwnNginxFragments)
{
    const std::string fragments = "/usr/local/etc/nginx/conf.d-available";
    const auto webPackage = [](const std::string& name) {
        return TestPackage(name)
            .Payload("nginx/site.conf", "# " + name + "\n")
            .Conf("privilege", KeptAsRoots({"nginx/site.conf"}))
            .Conf("resource", R"({"web-config": {"nginx-static-config": {
                "enable": [{"type": "www", "relpath": "nginx/site.conf"}],
                "disable": [{"type": "www", "relpath": "nginx/site.conf"}]}}})");
    };
    Shell("systemctl start nginx");
    Install(webPackage("p"), kNoStart);
    Install(webPackage("x.pkg-static.p"), kNoStart);
    // Both fragments are in place although neither package was started.
    const Strings both = List(fragments);
    ASSERT_EQ(both.size(), 2U);

    Shell("quorpkg uninstall p");
    const Strings left = List(fragments);
    ASSERT_EQ(left.size(), 1U);
    EXPECT_TRUE(left[0].starts_with("www.pkg-static.x.pkg-static.p-"));
    // The content is checked as well as the name, to show that the fragment left is the other
    // package's own.
    EXPECT_EQ(ReadText(fragments + "/" + left[0]), "# x.pkg-static.p\n");
    Shell("quorpkg uninstall x.pkg-static.p");
    EXPECT_EQ(List(fragments), Strings{});
}

} // namespace
} // namespace test
