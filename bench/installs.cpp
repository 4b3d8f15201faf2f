/*
 * Times package installs against dpkg and tar unpacking the same files, and checks the peak memory
 * of a large install and of a store list at its limits. The timing functions prepare a payload,
 * its fingerprint and a deb once, then hand closures to Medians, which calls them in turn. In the
 * comparisons with dpkg and tar, a closure times only the command or host process, then checks the
 * unpacked files, and an install also removes its package. The timing functions share one work
 * folder, so they must run one after the other.
 */
#include "measure.h"

#include "server/pkgcurltool.h"

#include "support/processes.h"
#include "support/store.h"
#include "util/text.h"

namespace bench {
namespace {

using namespace test;

// The references unpack onto the volume that packages are installed on.
constexpr char kReferenceTarget[] = "/volume1/reference";
constexpr char kDebDatabase[] = "/var/lib/reference-dpkg";
constexpr char kWorkFolder[] = "/tmp/bench";

// Each run gets a name of its own, so that it also has to make the package's user and folders.
std::string NewName()
{
    // The count runs on through all groups of one process, so no name comes back: fresh1, fresh2
    // and so on.
    static int count = 0;
    return "fresh" + std::to_string(++count);
}

std::string TargetOfPackage(const std::string& name)
{
    return "/volume1/@appstore/" + name;
}

// The name and size of every file, as a checksum.
std::string Fingerprint(const std::string& folder)
{
    // The paths are relative to the folder, so that a payload and its installed copy give the same
    // lines, such as `./README 14`. The sort is needed because find follows the order of the
    // directory, which may differ between copies. Folders and links are not counted.
    return Shell("cd " + folder + " && find . -type f -printf '%p %s\\n' | sort | cksum");
}

void RequireFiles(const std::string& folder, const std::string& fingerprint)
{
    Require(Fingerprint(folder) == fingerprint, folder + " does not hold the payload");
}

void Uninstall(const std::string& name)
{
    // This has to be asked before the uninstall, while the package's folder can still show how the
    // install ended.
    Require(!Exists("/var/packages/" + name + "/installing"), name + " is not installed completely");
    TimeCommand({kPackageCommand, "uninstall", name});
}

// A deb of the payload's files, compressed like a qbx's, with the two scripts that an install runs.
std::string PackDeb(const std::string& payload)
{
    const std::string tree = std::string(kWorkFolder) + "/deb";
    std::string deb = tree + ".deb";
    // The tree must not exist yet: cp then makes it the copy itself, but would put the payload one
    // level deeper in an existing folder.
    Shell("cp -R " + payload + " " + tree);
    WriteFile(tree + "/DEBIAN/control", "Package: reference\nVersion: 1.0-1\nArchitecture: all\n"
                                        "Maintainer: Tests\nDescription: A package\n");
    WriteScript(tree + "/DEBIAN/preinst", "exit 0");
    WriteScript(tree + "/DEBIAN/postinst", "exit 0");
    // dpkg-deb takes DEBIAN as control data and not as files to unpack, so the unpacked deb still
    // matches the payload's fingerprint.
    Shell("dpkg-deb --build -Zgzip -z6 " + tree + " " + deb + " && rm -r " + tree);
    return deb;
}

// dpkg gets an empty database, as QVX has no package installed either.
double TimeDpkg(const std::string& deb, const std::string& fingerprint)
{
    // The folders are made before the clock starts. A database kept from an earlier round would
    // have the package on record and turn the install into a reinstall.
    MakeFolder(kReferenceTarget);
    MakeFolder(kDebDatabase);
    const util::TempDir target(kReferenceTarget);
    const util::TempDir database(kDebDatabase);
    // With --instdir alone, dpkg would chroot into the target to run preinst and postinst, where
    // there is no shell. --force-script-chrootless runs them from outside.
    const CommandRun run = TimeCommand({"/usr/bin/dpkg", "--admindir", kDebDatabase, "--instdir",
                                        kReferenceTarget, "--force-script-chrootless", "-i", deb});
    RequireFiles(kReferenceTarget, fingerprint);
    return run.seconds;
}

double TimeTar(const std::string& packed, const std::string& fingerprint)
{
    MakeFolder(kReferenceTarget);
    const util::TempDir target(kReferenceTarget);
    const CommandRun run = TimeCommand({"/bin/tar", "xf", packed, "-C", kReferenceTarget});
    RequireFiles(kReferenceTarget, fingerprint);
    return run.seconds;
}

// The peer that, like an install, leaves the files on the disk when it ends.
double TimeDurableTar(const std::string& packed, const std::string& fingerprint)
{
    MakeFolder(kReferenceTarget);
    const util::TempDir target(kReferenceTarget);
    // The shell takes the first argument after its script as $0 and the next as $1, here the
    // archive and the target. `sync -f` flushes the file system that holds the target, and a
    // failure of tar becomes the exit status, which TimeCommand refuses.
    const CommandRun run = TimeCommand(
        {"/bin/sh", "-c", "/bin/tar xf \"$0\" -C \"$1\" && /bin/sync -f \"$1\"", packed, kReferenceTarget});
    RequireFiles(kReferenceTarget, fingerprint);
    return run.seconds;
}

/// An ext4 file system on a loop device in place of the tmpfs of /volume1, holding what that held, so that
/// a flush has a disk to reach. The sandbox makes no device nodes of its own.
class Ext4Volume {
public:
    explicit Ext4Volume(const std::string& folder) : image_(folder + "/ext4.img")
    {
        // losetup asks this control device for a free loop device, so it has to exist before the
        // first call of Mounting.
        Shell("test -e /dev/loop-control || mknod /dev/loop-control c 10 237");
        Shell("truncate -s 1G " + image_ + " && mkfs.ext4 -q " + image_);
        const std::string staging = folder + "/staging";
        MakeFolder(staging);
        // The files are copied through a second mount point, because the image mounted on /volume1
        // would hide the very files to copy. cp -a keeps their owners and modes.
        Shell(Mounting(staging) + " && cp -a /volume1/. " + staging + " && umount " + staging);
        Shell(Mounting("/volume1"));
    }
    Ext4Volume(const Ext4Volume&) = delete;
    Ext4Volume& operator=(const Ext4Volume&) = delete;
    // Brings the tmpfs back with what it held, as the mount only covered it.
    ~Ext4Volume() { TryShell("umount /volume1"); }

private:
    // A loop device that the mount releases when it ends.
    std::string Mounting(const std::string& target) const
    {
        // losetup runs here, but the returned text only later in the caller's Shell, and nothing
        // reserves the device until that mount. For /dev/loop3 the number is 3, and the node is
        // made as block device 7:3.
        const std::string device = Shell("losetup -f");
        const std::string number = device.substr(std::string_view("/dev/loop").size());
        return "{ test -b " + device + " || mknod " + device + " b 7 " + number +
               "; } && mount -o loop=" + device + " " + image_ + " " + target;
    }

    std::string image_;
};

} // namespace

void MeasureLargeInstall()
{
    constexpr int kRounds = 7;
    const util::TempDir work(kWorkFolder);
    const std::string payload = work.Path() + "/payload";
    const std::string packed = work.Path() + "/package.tgz";
    MakeFolder(payload);
    Shell("cp -R /usr/include/boost " + payload + " && tar czf " + packed + " -C " + payload + " .");
    const std::string fingerprint = Fingerprint(payload);
    const std::string deb = PackDeb(payload);

    // The payload was compressed once above and is only copied into each new package. Packing, the
    // check and the uninstall all stay outside the time.
    const auto install = [&] {
        const std::string name = NewName();
        const std::string archive = TestPackage(name).BeforePacking("cp " + packed + " .").Pack();
        const CommandRun run = TimeCommand({kPackageCommand, "install", archive});
        RequireFiles(TargetOfPackage(name), fingerprint);
        Uninstall(name);
        return run.seconds;
    };
    const auto tar = [&] { return TimeTar(packed, fingerprint); };
    const std::vector<double> medians =
        Medians(kRounds, {install, tar, [&] { return TimeDpkg(deb, fingerprint); }});

    const std::string files = Shell("find " + payload + " -type f | wc -l");
    // The later --block-size overrides the block size of 1 that -b implies, so du counts apparent
    // sizes in decimal megabytes, rounded up.
    const std::string megabytes = Shell("du -sb --block-size=1000000 " + payload + " | cut -f 1");
    PrintTimes("`quorpkg install`, signed, " + files + " files, " + megabytes + " MB", medians[0], "`tar xf`",
               medians[1], 1.15);
    PrintTimes("the same", medians[0], "`dpkg -i`", medians[2], 1);

    // Declared after the work folder, so that it is unmounted first, while its image still exists.
    // From here on the same closures install and unpack onto ext4.
    const Ext4Volume disk(work.Path());
    const std::vector<double> onDisk =
        Medians(kRounds, {install, tar, [&] { return TimeDurableTar(packed, fingerprint); }});
    PrintTimes("the same on ext4", onDisk[0], "`tar xf && sync -f`", onDisk[2], 1);
    PrintPart("the same on ext4", onDisk[0], "`tar xf`", onDisk[1]);
}

void MeasureSmallInstall()
{
    constexpr int kRounds = 31;
    const util::TempDir work(kWorkFolder);
    const std::string payload = work.Path() + "/payload";
    const std::string content = "The only file\n";
    WriteFile(payload + "/README", content);
    const std::string fingerprint = Fingerprint(payload);
    const std::string deb = PackDeb(payload);

    const auto archiveOf = [&](const std::string& name, Signer signer) {
        TestPackage package(name);
        // The deb has no scripts for uninstalls and upgrades either, so both sides carry the same
        // load.
        for (const char* script : {"preuninst", "postuninst", "preupgrade", "postupgrade"}) {
            package.Without(std::string("scripts/") + script);
        }
        return package.Payload("README", content).Pack(signer);
    };
    // In the process, or the whole process from exec to exit.
    const auto install = [&](Signer signer, const char* figure) {
        // The host takes "seconds" around the library call alone, while RunHost adds
        // "process_seconds" around the whole process, so the second figure contains the first.
        const std::string name = NewName();
        const Json::Value report = RunHost("install", archiveOf(name, signer));
        RequireFiles(TargetOfPackage(name), fingerprint);
        Uninstall(name);
        return report[figure].asDouble();
    };
    const auto command = [&] {
        const std::string name = NewName();
        // The archive is packed while the argument list is built, before TimeCommand starts its
        // clock.
        const CommandRun run = TimeCommand({kPackageCommand, "install", archiveOf(name, Signer::kMaker)});
        RequireFiles(TargetOfPackage(name), fingerprint);
        Uninstall(name);
        return run.seconds;
    };
    const std::vector<double> medians =
        Medians(kRounds, {[&] { return TimeDpkg(deb, fingerprint); },
                          [&] { return install(Signer::kNobody, "seconds"); },
                          [&] { return install(Signer::kMaker, "seconds"); },
                          [&] { return install(Signer::kNobody, "process_seconds"); },
                          [&] { return install(Signer::kMaker, "process_seconds"); }, command});

    PrintTimes("`InstallPackagesFromQbx`, one file, unsigned", medians[1], "`dpkg -i`", medians[0], 2);
    PrintTimes("the same, signed", medians[2], "`dpkg -i`", medians[0], 2);
    PrintTimes("the same as a whole host process from exec to exit, unsigned", medians[3], "`dpkg -i`",
               medians[0], 1);
    PrintTimes("the same as a whole host process, signed", medians[4], "`dpkg -i`", medians[0], 1);
    PrintTimes("`quorpkg install`, one file, signed", medians[5], "`dpkg -i`", medians[0], 1.5);

    // What the floor of the install is made of, each alone.
    const std::string packed = work.Path() + "/payload.tgz";
    Shell("tar czf " + packed + " -C " + payload + " .");
    const std::string script = work.Path() + "/script";
    WriteScript(script, "exit 0");
    const std::vector<double> parts = Medians(
        kRounds,
        {[] { return RunHost("nothing")["process_seconds"].asDouble(); },
         [&] {
             MakeFolder(kReferenceTarget);
             const util::TempDir target(kReferenceTarget);
             return TimeCommand({"/bin/tar", "xzf", packed, "-C", kReferenceTarget}).seconds;
         },
         [&] {
             return TimeCommand({"/bin/sh", script}).seconds + TimeCommand({"/bin/sh", script}).seconds;
         }});
    PrintPart("a process start, the library loaded", parts[0]);
    PrintPart("the payload unpacked alone", parts[1]);
    PrintPart("the two scripts alone", parts[2]);
}

namespace {

// A list that reaches every bound of a store's reply at once: its size, its values and its depth.
std::string ListAtTheBounds()
{
    using QUORPackageTool::kReplyDepth;
    using QUORPackageTool::kReplyElements;
    using QUORPackageTool::kReplyLimit;
    // Numbers are padded to six digits, so all entries with the same description are equally long,
    // and the size of entry 0 can stand for any of them below.
    const auto entry = [](std::size_t number, const std::string& description) {
        return util::Format(R"({"package": "package%06zu", "version": "2.0-1", "dname": "A package", )"
                            R"("deppkgs": "", "link": "https://store.example/package%06zu.qbx", )"
                            R"("size": 1048576, "md5": "d41d8cd98f00b204e9800998ecf8427e", "desc": "%s"}, )",
                            number, number, description.c_str());
    };
    // The object itself and its eight members.
    constexpr std::size_t kEntryValues = 9;
    // The root and its two arrays; the last element of "packages" nests as deep as a reply may.
    constexpr std::size_t kOuterValues = 3;
    // The root object and the "packages" array already take two levels.
    const std::size_t nesting = kReplyDepth - 2;
    // With limits of 1000 values and 10 levels, for example, nesting is 8, and 1000 - 3 - 8 = 989
    // values remain. They make 109 entries of 9 values, and the 8 left over become zeros in the
    // innermost array.
    const std::size_t entries = (kReplyElements - kOuterValues - nesting) / kEntryValues;
    const std::size_t zeros = kReplyElements - kOuterValues - nesting - entries * kEntryValues;
    std::string deep(nesting, '[');
    for (std::size_t zero = 0; zero < zeros; ++zero) {
        deep += zero == 0 ? "0" : ", 0";
    }
    deep += std::string(nesting, ']');
    const std::string head = R"({"beta_packages": [], "packages": [)";
    const std::string tail = "]}";

    // What the limit leaves for descriptions once all else is counted. The sizes are unsigned, so
    // the limit must exceed the sum of the rest.
    const std::size_t room =
        kReplyLimit - head.size() - deep.size() - tail.size() - entries * entry(0, "").size();
    // The division rounds down, so the list ends fewer bytes below the limit than it has entries:
    // a room of 1000 for 109 entries gives 9 characters each and leaves 19 bytes.
    const std::string description(room / entries, 'x');
    std::string list = head;
    for (std::size_t number = 0; number < entries; ++number) {
        list += entry(number, description);
    }
    // Each entry ends with a comma, so the nested arrays can follow directly as the last element.
    return list + deep + tail;
}

} // namespace

void MeasurePeakMemory()
{
    constexpr double kLimitMebibytes = 48;
    const std::string name = NewName();
    Store store;
    // Left uncompressed, or the zeros would make a small archive.
    store.Offer(TestPackage(name).BeforePacking("truncate -s 1G ../payload/data && "
                                                "tar cf package.tgz -C ../payload ."));
    Shell("rm /tmp/archives/*/members/package.tgz");

    const double peak = RunHost("install-from-store", name)["peak_kib"].asDouble() / 1024;
    // 1 << 30 is the 1G that truncate gave the file.
    Require(Shell("stat -c %s " + TargetOfPackage(name) + "/data") == std::to_string(1 << 30),
            "the payload is not installed");
    Uninstall(name);
    PrintPeak("peak memory while 1 GiB is downloaded and installed", peak, kLimitMebibytes);

    const std::string list = ListAtTheBounds();
    Require(list.size() <= QUORPackageTool::kReplyLimit, "the list is larger than a reply may be");
    store.Serve(Store::kListPath, {.body = list, .contentType = "application/json"});
    const Json::Value report = RunHost("store-list");
    // A refused list would need little memory and reach the target without having been read.
    Require(report["answer"]["packages"].size() > 0, "the list at the bounds was refused");
    const double listPeak = report["peak_kib"].asDouble() / 1024;
    PrintPeak(util::Format("peak memory while a list of %.0f MiB and %zu values is read",
                           static_cast<double>(list.size()) / (1 << 20), QUORPackageTool::kReplyElements),
              listPeak, kLimitMebibytes);
}

} // namespace bench
