/*
 * Runs the quorarchive tool on archives made for each test and checks its exit status, its words
 * and the files it leaves. For a whole archive, 0 means signed by the expected key, 1 sound but
 * not signed by it, 2 a signature that does not match the content, and 3 that the work could not
 * be done. Extraction goes through one helper that empties /tmp/out first, so what lies there
 * afterwards comes from that call alone.
 */
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

namespace test {
namespace {

// An empty member adds nothing to the command line and so extracts the whole archive. The status
// is returned and not checked, since many callers expect a failure.
int Extract(const std::string& archive, const std::string& member = "")
{
    Shell("rm -rf /tmp/out && mkdir /tmp/out");
    return TryShell("quorarchive -xf " + archive + " -C /tmp/out " + member).status;
}

TEST(ArchiveTool, TellsTheMakersArchivesFromOthers)
{
    for (const auto& [signer, status] :
         {std::pair{Signer::kMaker, 0}, {Signer::kStranger, 1}, {Signer::kNobody, 1}}) {
        // An archive by a stranger or by nobody is still extracted; only the status tells. The
        // tool's mode of 06777 loses its setuid and setgid bits and the write permission for
        // others.
        EXPECT_EQ(Extract(TestPackage("demo").Member("tool", "", 06777).Pack(signer)), status);
        EXPECT_EQ(List("/tmp/out"), (Strings{"INFO", "conf", "package.tgz", "scripts", "tool"}));
        EXPECT_EQ(ModeOf("/tmp/out/tool"), 0755U);
    }
}

TEST(ArchiveTool, ExtractsNothingOfATamperedArchive)
{
    const std::string archive = TestPackage("demo").Pack();
    Tamper(archive);
    // Even a member that is not there gives 2 and not 3: the signature is checked before the
    // member is looked for and before anything is written.
    for (const char* member : {"", "conf", "absent"}) {
        EXPECT_EQ(Extract(archive, member), 2) << member;
        EXPECT_EQ(List("/tmp/out"), Strings());
    }
}

TEST(ArchiveTool, ExtractsOneMemberWithItsContent)
{
    // The name "config" begins with "conf", so the member asked for has to match as a whole name
    // and not as a prefix. A folder brings along what is in it.
    const std::string archive = TestPackage("demo").Member("config", "").Pack();
    EXPECT_EQ(Extract(archive, "conf"), 0);
    EXPECT_EQ(Shell("cd /tmp/out && find . | sort | xargs"), ". ./conf ./conf/privilege");
    EXPECT_EQ(Extract(archive, "LICENSE"), 3);
}

TEST(ArchiveTool, RefusesWhatIsBrokenOrReachesOutside)
{
    // Many of these put a harmless file first, so the empty folder afterwards shows that the whole
    // archive is checked before the first write. In the case with "e", the link is fine as e/up,
    // but the same link at the top as "up" points to ../file, outside. The last case removes the
    // archive that the ones before it left.
    for (const char* pack : {
             "tar cPf ../bad.qbx --transform s,^,/tmp/outside/, file",
             "tar cPf ../bad.qbx --transform s,^,../../outside/, file",
             "ln -s /tmp/outside link && tar cf ../bad.qbx link --transform s,^file,link/file, file",
             "ln -s /tmp/outside/x abs && tar cf ../bad.qbx file abs",
             "mkdir d && ln -s ../../outside/x d/up && tar cf ../bad.qbx file d",
             "mkdir e && ln -s ../file e/up && ln -P e/up up && tar cf ../bad.qbx file e up",
             "ln file hard && tar cPf ../bad.qbx --transform s,^file,/etc/shadow,RSh file hard",
             "mknod disk b 8 0 && tar cf ../bad.qbx disk",
             "mknod tty c 5 0 && tar cf ../bad.qbx file tty",
             "mkfifo pipe && tar cf ../bad.qbx file pipe",
             "tar czf ../bad.qbx file",
             "seq 9999 >file && tar c file | head -c 9999 >../bad.qbx",
             "rm ../bad.qbx",
         }) {
        SCOPED_TRACE(pack);
        // /tmp/in is kept from case to case, so each one needs names of its own for what it
        // creates; only "file" is written anew.
        Shell(std::string("mkdir -p /tmp/outside /tmp/in && cd /tmp/in && echo x >file && ") + pack);
        EXPECT_EQ(Extract("/tmp/bad.qbx"), 3);
        EXPECT_EQ(List("/tmp/out"), Strings());
        EXPECT_EQ(List("/tmp/outside"), Strings());
    }
}

TEST(ArchiveTool, ExtractsFilesFoldersAndLinksThatStayInside)
{
    Shell("rm -rf /tmp/in && mkdir -p /tmp/in/dir && cd /tmp/in && echo x >dir/file && ln dir/file hard && "
          "ln -s dir/file soft && tar cf ../good.qbx dir hard soft");
    // Sound but unsigned, hence 1.
    EXPECT_EQ(Extract("/tmp/good.qbx"), 1);
    EXPECT_EQ(Shell("cd /tmp/out && find . -printf '%y %p\\n' | sort | xargs"),
              "d . d ./dir f ./dir/file f ./hard l ./soft");
    EXPECT_EQ(ReadText("/tmp/out/hard"), "x\n");
}

TEST(ArchiveTool, ReachesMembersBeyondTwoGibibytes)
{
    // A sparse file: the header of a huge first member, a hole for its content, and a last member.
    Shell("cd /tmp && truncate -s 2049M huge && echo last >INFO && tar c huge | head -c 512 >big.qbx && "
          "truncate -s +2049M big.qbx && tar c INFO >>big.qbx");
    // 2049 MiB are 2148532224 bytes, more than a signed 32-bit offset can hold (2147483647). The
    // size is a multiple of tar's 512-byte blocks, so the header of INFO follows the hole without
    // padding.
    EXPECT_EQ(Extract("/tmp/big.qbx", "INFO"), 1);
    EXPECT_EQ(ReadText("/tmp/out/INFO"), "last\n");
}

// A maker checks a signature before shipping, against the maker's key or one that it names, and learns what
// is wrong in words.
TEST(ArchiveTool, VerifiesWhoSignedAnArchive)
{
    const std::string maker = TestPackage("demo").Pack(Signer::kMaker);
    const std::string stranger = TestPackage("other").Pack(Signer::kStranger);
    const std::string unsigned_ = TestPackage("bare").Pack(Signer::kNobody);
    const std::string tampered = TestPackage("changed").Pack(Signer::kMaker);
    Tamper(tampered);
    // Verifying needs only the public half of the stranger's key.
    Shell("openssl pkey -pubout -in /tmp/archives/stranger.key -out /tmp/stranger.pub");
    // A key named in the call takes the place of the maker's: the stranger's archive then passes
    // and the maker's own does not. The verdict is expected on standard output whether the check
    // succeeds or fails.
    const struct {
        std::string call;
        int status;
        std::string output;
    } cases[] = {
        {maker, 0, maker + ": signed by /usr/quor/etc/keys/maker.pub"},
        {stranger, 1, stranger + ": signed by another key than /usr/quor/etc/keys/maker.pub"},
        {stranger + " /tmp/stranger.pub", 0, stranger + ": signed by /tmp/stranger.pub"},
        {maker + " /tmp/stranger.pub", 1, maker + ": signed by another key than /tmp/stranger.pub"},
        {unsigned_, 1, unsigned_ + ": not signed; sign it with quorarchive --sign KEY " + unsigned_},
        {tampered, 2, tampered + ": its signature does not match its content: sign it again"},
    };
    for (const auto& [call, status, output] : cases) {
        SCOPED_TRACE(call);
        const Outcome verified = TryShell("cd /tmp && quorarchive --verify " + call);
        EXPECT_EQ(verified.status, status) << verified.errors;
        EXPECT_EQ(verified.output, output);
    }
}

// A call for help is answered on standard output with success; a key file that is not there is named as
// missing, not as a key of the wrong kind.
TEST(ArchiveTool, AnswersHelpAndNamesAMissingKey)
{
    const Outcome help = TryShell("quorarchive --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("quorarchive --verify ARCHIVE [PUBLIC-KEY]"), std::string::npos)
        << help.output;
    const std::string archive = TestPackage("demo").Pack(Signer::kNobody);
    // The archive is there in both calls, so the key is the only thing that can be missing. Its
    // place differs: before the archive for --sign and after it for --verify.
    for (const std::string& call : {"--sign /tmp/nokey " + archive, "--verify " + archive + " /tmp/nokey"}) {
        SCOPED_TRACE(call);
        const Outcome missing = TryShell("quorarchive " + call);
        // 3 and not 1, which would say that the archive was checked and is not signed by that key.
        EXPECT_EQ(missing.status, 3);
        EXPECT_EQ(missing.errors, "quorarchive: cannot read /tmp/nokey: No such file or directory\n");
    }
    // Without an archive the usage goes to the error stream with status 3, unlike the help that
    // was asked for.
    const Outcome wrong = TryShell("quorarchive --verify");
    EXPECT_EQ(wrong.status, 3);
    EXPECT_NE(wrong.errors.find("usage: quorarchive"), std::string::npos);
}

} // namespace
} // namespace test
