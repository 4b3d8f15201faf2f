/*
 * Feeds altered archives to the installer and checks the error code, its cause and what is left on
 * disk. Most inputs come from TestPackage, whose shell steps change the members before packing;
 * other tests replace the archive tool with a script that fails on demand or records its calls.
 * The checks follow an archive through its whole course, from reading INFO and judging the
 * signature to unpacking the payload, setting owners and clearing up after a refusal. Files
 * outside the package's folder serve as witnesses that nothing escaped.
 */
#include "quorpkg/context.h"
#include "quorpkg/modules.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <utility>

namespace test {
namespace {

using namespace QUORPackageCore;

TEST(Extraction, RefusesArchivesThatCannotBeUnpacked)
{
    // Each row spoils one thing in an otherwise ordinary package. The long extractsize is above
    // the largest unsigned 64-bit number, 18446744073709551615, and must end as lack of space
    // (279), not as a negative or small size that would pass.
    const struct {
        TestPackage package;
        int code;
        const char* description;
        const char* cause; ///< the start of the cause
    } cases[] = {
        {TestPackage("demo").BeforePacking("rm package.tgz"), 261, "cannot get package.tgz",
         "package.tgz: the archive holds no payload by this name"},
        {TestPackage("demo").BeforePacking("truncate -s 60 package.tgz"), 261,
         "failed to extract package.tgz", "package.tgz: truncated gzip input"},
        {TestPackage("demo").Info("package", "../demo"), 261, "cannot get package info", "INFO: "},
        {TestPackage("demo").Info("extractsize", "-1"), 263,
         "failed to get qbx size, extractsize is negative", "INFO: extractsize=[-1] is negative"},
        {TestPackage("demo").Info("extractsize", "99999999999999999999"), 279,
         "failed to get enough space for installation", "path=[/volume1"},
        {TestPackage("demo").Conf("privilege", "{"), 313, "failed to revise file attributes",
         "conf/privilege"},
        {TestPackage("demo").Conf("resource", "{"), 261, "invalid package resource content", "conf/resource"},
    };
    for (const auto& [package, code, description, cause] : cases) {
        const Json::Value outcome = TryInstall(package.Pack(), Unbooted());
        EXPECT_EQ(CodeOf(outcome), code) << description;
        EXPECT_EQ(outcome["error"]["description"], description);
        EXPECT_TRUE(outcome["error"]["cause"].asString().starts_with(cause)) << outcome["error"];
        EXPECT_EQ(outcome["stage"], "install_failed");
    }
    // No row may leave a registered package behind, and the work folder keeps only its
    // empty-handed frame, the extract folder, with no leftovers beside it.
    EXPECT_EQ(List("/var/packages"), Strings{});
    EXPECT_EQ(List("/volume1/@tmp/pkginstall"), Strings{"extract"});
}

TEST(Extraction, NamesWhyAPayloadCannotBeUnpacked)
{
    // Sixty bytes keep the start of the gzip stream but not its end, so the form is recognised and
    // the reader fails on running out of input.
    const Json::Value outcome =
        TryInstall(TestPackage("demo").BeforePacking("truncate -s 60 package.tgz").Pack(), Unbooted());
    EXPECT_EQ(outcome["error"]["description"], "failed to extract package.tgz");
    const std::string cause = outcome["error"]["cause"].asString();
    // The cause is compared whole here, not by its start as in the table above, so nothing may
    // follow the reason.
    EXPECT_EQ(cause, "package.tgz: truncated gzip input");
}

TEST(Extraction, JudgesTheVerdictOfTheArchiveTool)
{
    // The archive tool gives INFO alone, but not all of the archive.
    const std::string archive = TestPackage("demo").Pack();
    // The same status means different things depending on signatureRequired: 2 gives 292 when a
    // signature is needed and 150 when it is not, and 3 gives 293 or 150.
    const struct {
        int status;
        bool signatureRequired;
        int code;
        const char* cause; ///< after the archive's name
    } cases[] = {
        {1, true, 289, "bears no signature of the maker's key"},
        {2, true, 292, "Its signature does not match its content"},
        {3, true, 293, "The archive tool could not extract it (status 3: said so)"},
        {2, false, 150, "The archive tool could not extract it (status 2: said so)"},
        {3, false, 150, "The archive tool could not extract it (status 3: said so)"},
    };
    for (const auto& [status, signatureRequired, code, cause] : cases) {
        SCOPED_TRACE(status);
        // The status is written into the script, so it is made anew for each row. A call whose
        // fifth argument is INFO exits 0; any other prints "said so" and fails, and finding those
        // words in the cause shows that the tool's error output is passed on.
        WriteScript("/usr/quor/sbin/quorarchive",
                    "[ \"$5\" = INFO ] || { echo said so >&2; exit " + std::to_string(status) + "; }");
        const Json::Value outcome = TryInstall(archive, {.signatureRequired = signatureRequired});
        EXPECT_EQ(CodeOf(outcome), code);
        EXPECT_TRUE(outcome["error"]["cause"].asString().starts_with("qbx=[" + archive + "] " + cause))
            << outcome["error"];
    }
}

TEST(Extraction, RefusesLinksAndSpecialFilesAmongTheMembers)
{
    WriteFile("/victim/file", "kept");
    // These two stay inside the archive and get past the archive tool, so the installer itself has
    // to refuse them. The second gives conf/privilege a link count of 2, and the cause names that
    // member, not the one added in scripts.
    for (const auto& [oddity, member] : {
             std::pair{"mv INFO real && ln -s real INFO", "INFO"},
             {"ln conf/privilege scripts/second-name", "conf/privilege"},
         }) {
        const Json::Value outcome = TryInstall(TestPackage("demo").BeforePacking(oddity).Pack(), Unbooted());
        EXPECT_EQ(CodeOf(outcome), 261) << oddity;
        EXPECT_TRUE(outcome["error"]["cause"].asString().starts_with(
            std::string(member) + ": the archive holds a link, a special file or a file with a second name"))
            << outcome["error"];
    }
    // The archive tool refuses to extract a link that leads out, or a pipe, at all, as it does a device.
    for (const char* oddity : {
             "ln -s /victim package",
             "ln -sf /victim/file package.tgz",
             "ln -s /victim/file PACKAGE_ICON.PNG",
             "rm -r conf && ln -s /victim conf",
             "ln -s /victim/file conf/resource",
             "ln -sf ../../victim/file conf/privilege",
             "rm -r scripts && ln -s /victim scripts",
             "ln -s /victim WIZARD_UIFILES",
             "mkfifo PACKAGE_ICON_256.PNG",
         }) {
        // 293 is the code for a failure of the archive tool itself, unlike the 261 above, so it
        // shows which of the two refused.
        EXPECT_EQ(CodeOf(TryInstall(TestPackage("demo").BeforePacking(oddity).Pack(), Unbooted())), 293)
            << oddity;
    }
    EXPECT_EQ(List("/victim"), Strings{"file"});
    EXPECT_EQ(ReadText("/victim/file"), "kept");

    Install(TestPackage("demo")
                .BeforePacking("ln -sf preinst scripts/postinst")
                .Conf("resource.own", R"({"forged": {}})"),
            Unbooted());
    // An archive can bring its own conf/resource.own, but its content must not end up in the
    // installed package's file of that name.
    EXPECT_FALSE(ReadJson("/var/packages/demo/conf/resource.own").isMember("forged"));
}

TEST(Extraction, DoesNotUnpackAStrangersPayloadThroughItsLinks)
{
    MakeFolder("/victim");
    // The payload holds out/file, while the archive itself brings package/out as a link to
    // /victim. Unpacking into that package folder would put the file at /victim/file.
    const auto package = TestPackage("demo")
                             .Payload("out/file", "")
                             .BeforePacking("tar czf package.tgz -C ../payload out/file")
                             .BeforePacking("mkdir package && ln -s /victim package/out");
    // The archive tool already refuses the link that leads out.
    EXPECT_EQ(InstallAsStranger(package)["success"], false);
    EXPECT_EQ(List("/victim"), Strings{});
}

TEST(Extraction, KeepsAHostilePayloadInsideItsFolder)
{
    // The witness lies on the same volume as the installed packages, because a hard link cannot
    // cross file systems and those rows would otherwise prove nothing.
    WriteFile("/volume1/victim/file", "kept");
    // The transforms build members that cannot be packed directly. In the first row the link a
    // comes first and INFO is then stored as a/file, so writing it through the link would hit
    // /volume1/victim/file. The flags RS leave regular names and symlink targets alone, so only
    // the target of the hard link b is renamed to point outside.
    for (const char* payload : {
             "ln -s /volume1/victim a && tar cf p a && tar rf p INFO --xform s,INFO,a/file,",
             "ln -s ../../../../victim a && tar cf p a && tar rf p INFO --xform s,INFO,a/file,",
             "tar cPf p INFO --xform s,INFO,/volume1/victim/file,",
             "tar cPf p INFO --xform s,INFO,../../../../victim/file,",
             "touch a && ln a b && tar cPf p a b --xform s,^a$,/volume1/victim/file,RS",
             "touch a && ln a b && tar cPf p a b --xform s,^a$,../../../../victim/file,RS",
             // A link in the payload alone, which the archive tool does not see.
             "mkdir t && ln -s /volume1/victim t/l && tar cf p -C t l && rm -r t && "
             "tar rf p INFO --xform s,INFO,l/file,",
             "mkdir t && ln -s /volume1/victim t/l && touch t/a && ln t/a t/b && "
             "tar cf p -C t l a b --xform s,^a$,l/file,RS && rm -r t",
             "touch a && chmod 6755 a && tar cf p a",
         }) {
        SCOPED_TRACE(payload);
        // The outcome is not checked, since a payload may be refused or unpacked harmlessly; what
        // counts is the state of the volume afterwards.
        InstallAsStranger(TestPackage("demo").BeforePacking(payload).BeforePacking("mv p package.tgz"));
        // One line covers three kinds of damage: changed content, a changed owner, and a link
        // count above 1 that would betray a hard link made to the file.
        EXPECT_EQ(Shell("cd /volume1/victim && cat file && stat -c ' %U %h' file"), "kept root 1");
        // The mask /6000 matches a file with either set-id bit, so the 6755 of the last payload
        // must have been reduced.
        EXPECT_EQ(Shell("find /volume1 -perm /6000"), "");
    }
    // The last payload holds just the file a, so this shows that it was installed and handed to
    // the package's account, not merely refused.
    EXPECT_EQ(OwnerOf("/volume1/@appstore/demo/a"), "demo:demo");
}

TEST(Extraction, GivesNothingToAStrangerWhoAsksTooMuch)
{
    const auto greedy = TestPackage("greedy").Conf(
        "privilege", R"({"defaults": {"run-as": "package"}, "join-groupname": "administrators"})");
    EXPECT_EQ(CodeOf(InstallAsStranger(greedy)), 319);
    // The name must not exist as a user either: the refusal has to come before an account is made,
    // or undo it.
    EXPECT_NE(TryShell("id greedy").status, 0);
}

TEST(Extraction, GivesAStrangerNoDevice)
{
    // tar stores /dev/zero as a device node and does not read from it, so the payload holds a
    // character device.
    const auto package = TestPackage("demo").BeforePacking("tar czf package.tgz -C /dev zero");
    EXPECT_EQ(CodeOf(InstallAsStranger(package)), 313);
}

TEST(Extraction, KeepsAStrangerFromRewritingItsPrivileges)
{
    // The expansion cuts the path at /scripts/, so /x/demo/scripts/preinst gives /x/demo. A failed
    // cd exits 2, so a wrong folder cannot pass for a refusal. The negated group gives 0 only when
    // all five attempts fail.
    const std::string attack = R"sh(cd "${0%/scripts/*}" || exit 2
        ! { echo >>INFO || echo >>conf/privilege || touch conf/new || mv conf gone || mv INFO gone; })sh";
    // Running the attempts both before and after the files are put in place covers both moments,
    // and a single successful write would fail the install.
    const Json::Value outcome =
        InstallAsStranger(TestPackage("demo").Script("preinst", attack).Script("postinst", attack));
    EXPECT_EQ(outcome["success"], true) << outcome;
}

TEST(Extraction, StaysClosedUntilTheFilesHaveTheirOwners)
{
    // The payload is unpacked in the folder that the archive tool extracts the whole archive into.
    Shell("mv /usr/quor/sbin/quorarchive /usr/quor/sbin/real-quorarchive");
    // With exactly four arguments the fourth is the folder to extract into. Its mode is noted
    // before the real tool starts, so the folder must already be closed when the first file
    // arrives.
    WriteScript("/usr/quor/sbin/quorarchive",
                R"([ $# != 4 ] || stat -c %a "$4" >/tmp/mode; exec /usr/quor/sbin/real-quorarchive "$@")");
    Install(TestPackage("demo"), Unbooted());
    EXPECT_EQ(ReadText("/tmp/mode"), "700\n");
}

// One pass of the archive tool reads the archive, and the payload is unpacked, with its owners, by no other
// program: neither tar nor gzip is there to do it.
TEST(Extraction, ReadsTheArchiveOnceAndUnpacksItsPayloadItself)
{
    const std::string kTools = "/usr/bin/tar /usr/bin/gzip /usr/quor/sbin/quorarchive";
    const struct {
        const char* privilege;
        const char* owner;
        // A change of owner takes the set-id bits away.
        const char* mode;
        // Of the folders that no member names, which root's tar makes as root's.
        const char* madeOnTheWay;
    } cases[] = {
        {R"({"defaults": {"run-as": "package"}})", "demo:demo", "755", "demo:demo"},
        {R"({"defaults": {"run-as": "root"}})", "nobody:nogroup", "6755", "root:root"},
    };
    for (const auto& [privilege, owner, mode, madeOnTheWay] : cases) {
        SCOPED_TRACE(privilege);
        // The first tar leaves out lib and the second adds lib/deep/file alone, so no member names
        // lib or lib/deep and the unpacking has to create them. The hard link bin/second makes
        // both names share one file.
        const std::string archive =
            TestPackage("demo")
                .Conf("privilege", privilege)
                .Payload("bin/tool", "#!/bin/sh\n", 06755)
                .BeforePacking("cd ../payload && ln -s tool bin/link && ln bin/tool bin/second && cd -")
                .Payload("lib/deep/file", "")
                .BeforePacking("tar cf p --owner=nobody --group=nogroup -C ../payload --exclude ./lib . && "
                               "tar rf p --owner=nobody --group=nogroup -C ../payload ./lib/deep/file && "
                               "gzip -c p >package.tgz && rm p")
                .Pack();
        // The tools are moved away only after packing, which needs them itself.
        Shell("rm -f /tmp/passes && for tool in " + kTools + "; do mv $tool $tool.away; done");
        WriteScript("/usr/quor/sbin/quorarchive", R"(echo "$5" >>/tmp/passes; exec "$0.away" "$@")");
        const Json::Value outcome = TryInstall(archive, Unbooted());
        // They go back before any check, so that the next row can pack its archive.
        Shell("for tool in " + kTools + "; do mv $tool.away $tool; done");
        EXPECT_EQ(CodeOf(outcome), 0) << outcome;
        // The stub writes one line per call, holding its fifth argument, so a single blank line
        // means one pass that asked for no single member.
        EXPECT_EQ(ReadLines("/tmp/passes"), Strings{""});

        // For the confined row this expects "demo:demo 755 2" for both names of the tool. The
        // count 2 shows that the hard link was kept and not copied, and stat reports bin/link as
        // the link itself, not its target.
        EXPECT_EQ(Shell("cd /volume1/@appstore/demo && stat -c '%U:%G %a %h' bin/tool bin/second && "
                        "stat -c %U:%G bin bin/link lib lib/deep"),
                  util::Format("%s %s 2\n%s %s 2\n%s\n%s\n%s\n%s", owner, mode, owner, mode, owner, owner,
                               madeOnTheWay, madeOnTheWay));
    }
}

// The payload is inflated beside the unpacking; what gzip and tar themselves take is taken, and no other
// form.
TEST(Extraction, UnpacksAPayloadOfGzipMembersOrNoneAndNoOtherForm)
{
    // Leaves an uncompressed tar named p for the other forms to work on; the plain form packs
    // directly and skips it.
    const std::string kTar = "tar cf p -C ../payload . && ";
    // The two members join without gap or overlap: the first holds bytes 1 to 7000 and the second
    // starts at byte 7001. In the damaged form dd overwrites eight bytes at offset 40, past the
    // gzip header, and conv=notrunc keeps the rest of the file.
    const struct {
        const char* form;
        const char* packing;
        const char* cause; // empty where the install succeeds
    } cases[] = {
        {"plain", "tar cf package.tgz -C ../payload .", ""},
        {"two members", "head -c 7000 p | gzip >package.tgz && tail -c +7001 p | gzip >>package.tgz", ""},
        {"zeros after the end", "gzip -c p >package.tgz && head -c 4096 /dev/zero >>package.tgz", ""},
        {"damaged", "gzip -c p >package.tgz && printf XXXXXXXX | dd of=package.tgz bs=1 seek=40 conv=notrunc",
         "package.tgz: gzip decompression failed"},
        {"cut short", "gzip -c p | head -c 300 >package.tgz", "package.tgz: truncated gzip input"},
        {"bzip2", "bzip2 -c p >package.tgz", "package.tgz: Unrecognized archive format"},
    };
    // Each line adds 16 characters to its number, so the text exceeds 32000 bytes and the split at
    // 7000 falls well inside it. The changing numbers keep it from compressing so far that a cut
    // at 300 bytes would miss.
    std::string content;
    for (int line = 0; line < 2000; ++line) {
        content += std::to_string(line * 7919) + " of the payload\n";
    }
    int count = 0;
    for (const auto& [form, packing, cause] : cases) {
        SCOPED_TRACE(form);
        // Each form gets its own name, demo1 to demo6, so a package installed by an earlier row
        // cannot hide a failure or spoil the check that nothing was registered.
        const std::string name = "demo" + std::to_string(++count);
        const std::string archive =
            TestPackage(name)
                .Payload("text", content)
                .BeforePacking(std::string(form) == "plain" ? packing : kTar + packing + " && rm p")
                .Pack();
        const Json::Value outcome = TryInstall(archive, Unbooted());
        if (std::string_view(cause).empty()) {
            EXPECT_EQ(CodeOf(outcome), 0) << outcome;
            // Comparing the full text shows that the second gzip member was read too, since
            // stopping after the first would cut it short.
            EXPECT_EQ(ReadText("/volume1/@appstore/" + name + "/text"), content);
        } else {
            EXPECT_EQ(outcome["error"]["cause"], cause) << outcome;
            EXPECT_FALSE(Exists("/var/packages/" + name));
        }
    }
}

TEST(Extraction, MovesAsideAWorkFolderThatIsNotRoots)
{
    // Both the work folder and its extract folder belong to nobody beforehand; the install must
    // still succeed and end with both owned by root.
    Shell("mkdir -p /volume1/@tmp/pkginstall/extract && chown -R nobody /volume1/@tmp/pkginstall");
    EXPECT_EQ(CodeOf(TryInstall(TestPackage("demo").Pack(), Unbooted())), 0);
    EXPECT_EQ(OwnerOf("/volume1/@tmp/pkginstall"), "root:root");
    EXPECT_EQ(OwnerOf("/volume1/@tmp/pkginstall/extract"), "root:root");
}

TEST(Extraction, VerifyJudgesAnArchiveAndChangesNothing)
{
    for (const auto& [signer, code] : {std::pair{Signer::kMaker, 0}, {Signer::kNobody, 289}}) {
        PackageExtractResult result;
        PackageVerifyResult verdict;
        QUORPackageOperation::OperationContext context;
        // Verify returns true only for the signed archive, yet the result and verdict are filled
        // in either way: the package name and target volume below are expected for the refused one
        // as well.
        EXPECT_EQ(Modules::getPackageInstallService().Verify("", "enu", TestPackage("demo").Pack(signer), {},
                                                             result, verdict, context),
                  code == 0);
        EXPECT_EQ(context.GetErrorCode(), code);
        EXPECT_EQ(result.archiveInfo.package, "demo");
        EXPECT_EQ(result.extractDir, "");
        EXPECT_EQ(verdict.targetVolume, "/volume1");
    }
    // Neither verdict may leave an unpacked archive or an account, even though the signed archive
    // could have been installed.
    EXPECT_EQ(List("/volume1/@tmp/pkginstall"), Strings{"extract"});
    EXPECT_NE(TryShell("id demo").status, 0);
}

// A constraint that does not parse is refused as a dependency that is not there, and says which it is, and
// where.
TEST(Extraction, NamesTheDependencyThatDoesNotParse)
{
    // The cause is null for the plain dependency on absent: it parses, so it is refused with the
    // same code but without a cause. In "absent:dee=<2" the colon separates two entries, and the
    // cause quotes only the one that does not parse.
    const struct {
        TestPackage package;
        const char* cause;
    } cases[] = {
        {TestPackage("demo").Info("install_dep_packages", "dee>>1"),
         "\"dee>>1\" in install_dep_packages of INFO"},
        {TestPackage("demo").Info("install_dep_packages", "absent:dee=<2"),
         "\"dee=<2\" in install_dep_packages of INFO"},
        {TestPackage("demo").Conf("PKG_DEPS", "[dee>>1]\n"), "\"dee>>1\" in conf/PKG_DEPS"},
        {TestPackage("demo").Info("install_dep_packages", "absent"), nullptr},
    };
    for (const auto& [package, cause] : cases) {
        SCOPED_TRACE(package.InfoValue("install_dep_packages"));
        PackageInstallParam param = Unbooted();
        param.signatureRequired = false;
        const Json::Value refused = TryInstall(package.Pack(), param);
        EXPECT_EQ(refused["error"]["code"], 268) << refused;
        EXPECT_EQ(refused["error"]["description"], "dependent packages are not ready");
        const std::string given = refused["error"]["cause"].asString();
        // Without a cause in the row, the given one has to be empty, so a mere absence is never
        // reported as a parse error.
        EXPECT_TRUE(cause ? util::Contains(given, cause) : given.empty()) << refused;
    }
}

TEST(Extraction, ARefusedArchiveLeavesNoAccountAndNoFiles)
{
    // The names with odd bytes cover separate ground: \xFF never occurs in UTF-8, \xC3 opens a
    // sequence that does not follow, \x7F is a control character, and \xC2\xA0 is valid UTF-8 for
    // a no-break space. A package that depends on itself fails with 268, like one whose dependency
    // is absent.
    const struct {
        TestPackage package;
        Signer signer;
        int code;
    } cases[] = {
        {TestPackage("demo", "abc"), Signer::kMaker, 261},
        {TestPackage("demo", "1..2"), Signer::kMaker, 261},
        {TestPackage("demo").Info("install_dep_packages", "demo"), Signer::kMaker, 268},
        {TestPackage("demo").Info("install_dep_packages", "absent"), Signer::kMaker, 268},
        {TestPackage("demo").Info("install_dep_packages", "absent"), Signer::kStranger, 268},
        {TestPackage("ev\xFFil"), Signer::kMaker, 261},
        {TestPackage("ev\xC3"), Signer::kMaker, 261},
        {TestPackage("ev il"), Signer::kMaker, 261},
        {TestPackage("ev\til"), Signer::kMaker, 261},
        {TestPackage("ev\x7Fil"), Signer::kMaker, 261},
        {TestPackage("ev\xC2\xA0il"), Signer::kMaker, 261},
    };
    // The listing is sorted because find promises no order, and the work area is pruned because an
    // attempt may use it; its leftovers are checked at the end.
    const auto state = [] {
        return Shell(
            "cat /etc/passwd /etc/group && find /var/packages /volume1 -path /volume1/@tmp -prune -o "
            "-print | sort");
    };
    const std::string before = state();
    for (const auto& [package, signer, code] : cases) {
        // PrintToString escapes the bytes that are not valid text before they reach the trace.
        SCOPED_TRACE(
            testing::PrintToString(package.InfoValue("package") + " " + package.InfoValue("version")));
        PackageInstallParam param = Unbooted();
        // The stranger's archive is let past the signature check, so that its refusal comes from
        // the dependency (268).
        param.signatureRequired = signer == Signer::kMaker;
        EXPECT_EQ(CodeOf(TryInstall(package.Pack(signer), param)), code);
        EXPECT_EQ(state(), before);
    }
    EXPECT_NE(TryShell("id demo").status, 0);
    EXPECT_EQ(List("/volume1/@tmp/pkginstall"), Strings{"extract"});
}

} // namespace
} // namespace test
