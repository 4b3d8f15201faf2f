/*
 * Describes a package in memory, as INFO values, members and payload files, and turns it into
 * either a signed archive or the folders of an installed package. The describing methods only
 * change these maps and return the package so that calls chain; the disk is touched by Pack, Place
 * and WriteMembers. Keys and archives share one folder below /tmp.
 */
#include "support/package.h"

#include "support/processes.h"

#include <fstream>

namespace test {
namespace {

constexpr const char* kArchiveFolder = "/tmp/archives";

std::string KeyOf(Signer signer)
{
    std::string key =
        std::string(kArchiveFolder) + (signer == Signer::kMaker ? "/maker.key" : "/stranger.key");
    // An existing key is reused, so archives signed at different times have the same signer. The
    // maker's public half is exported only when its key is made.
    if (!Exists(key)) {
        MakeFolder(kArchiveFolder);
        Shell("openssl genpkey -algorithm ed25519 -out " + key);
        if (signer == Signer::kMaker) {
            Shell("openssl pkey -pubout -in " + key + " -out /usr/quor/etc/keys/maker.pub");
        }
    }
    return key;
}

} // namespace

void Sign(const std::string& archive, Signer signer)
{
    if (signer != Signer::kNobody) {
        Shell("/usr/quor/sbin/quorarchive --sign " + KeyOf(signer) + " " + archive);
    }
}

void Tamper(const std::string& archive)
{
    // A header would be caught by the tar format's own checksum.
    constexpr int kFirstContentByte = 512;
    std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
    // Reading moves the file position, so it is set again before the write. Flipping the lowest
    // bit changes any byte: 97 becomes 96.
    const int byte = file.seekg(kFirstContentByte).get();
    file.seekp(kFirstContentByte).put(static_cast<char>(byte ^ 1));
}

TestPackage::TestPackage(const std::string& name, const std::string& version)
    : name_(name), info_{{"package", name},           {"version", version},    {"arch", "noarch"},
                         {"os_min_ver", "7.0-40000"}, {"maintainer", "Tests"}, {"description", "A package"}}
{
    Conf("privilege", R"({"defaults": {"run-as": "package"}})");
    for (const char* script : {"preinst", "postinst", "preuninst", "postuninst", "preupgrade", "postupgrade",
                               "start-stop-status"}) {
        Script(script, "exit 0");
    }
    // The text tells versions apart once installed, such as "demo 1.0-1".
    Payload("README", name + " " + version);
}

TestPackage& TestPackage::Info(const std::string& key, const std::string& value)
{
    info_[key] = value;
    return *this;
}

TestPackage& TestPackage::WithoutInfo(const std::string& key)
{
    info_.erase(key);
    return *this;
}

TestPackage& TestPackage::Script(const std::string& name, const std::string& shellCommands)
{
    return Member("scripts/" + name, "#!/bin/sh\n" + shellCommands + "\n", 0755);
}

TestPackage& TestPackage::Conf(const std::string& name, const std::string& content)
{
    return Member("conf/" + name, content);
}

TestPackage& TestPackage::Member(const std::string& path, const std::string& content, mode_t mode)
{
    // A second call for the same path replaces the first, which is how a test overrides a default
    // script or privilege file.
    members_[path] = {content, mode};
    return *this;
}

TestPackage& TestPackage::Without(const std::string& memberPath)
{
    members_.erase(memberPath);
    return *this;
}

TestPackage& TestPackage::Payload(const std::string& path, const std::string& content, mode_t mode)
{
    payload_[path] = {content, mode};
    return *this;
}

TestPackage& TestPackage::BeforePacking(const std::string& shellCommands)
{
    // The string starts as "true", so each addition can begin with "&&". A command that fails
    // keeps the later ones and the final tar from running.
    beforePacking_ += " && " + shellCommands;
    return *this;
}

std::string TestPackage::Pack(Signer signer) const
{
    // The number of entries present names the next archive: with "0", "0.qbx" and "maker.key"
    // there, it is 3. Names stay unique as long as nothing is removed from the folder.
    std::string work = std::string(kArchiveFolder) + "/" + std::to_string(List(kArchiveFolder).size());
    std::string archive = work + ".qbx";
    WriteMembers(work + "/members");
    WriteFiles(payload_, work + "/payload");
    // The payload is packed before the extra commands run, so they can still alter package.tgz.
    // The C locale fixes the order of members, with INFO ahead of the lower-case names.
    Shell("cd " + work + "/members && tar czf package.tgz -C ../payload . && " + beforePacking_ +
          " && tar cf " + archive + " $(LC_ALL=C ls -A)");
    Sign(archive, signer);
    return archive;
}

void TestPackage::WriteMembers(const std::string& folder) const
{
    std::string info;
    for (const auto& [key, value] : info_) {
        // Gives lines such as version="1.0-1", sorted by key; values are written as they are,
        // without escaping.
        info.append(key).append("=\"").append(value).append("\"\n");
    }
    WriteFile(folder + "/INFO", info);
    WriteFiles(members_, folder);
}

std::string TestPackage::Place() const
{
    std::string root = "/var/packages/" + name_;
    WriteMembers(root);
    for (const auto& [link, store] : {std::pair{"/target", "/volume1/@appstore/"},
                                      {"/var", "/volume1/@appdata/"},
                                      {"/tmp", "/volume1/@apptemp/"},
                                      {"/home", "/volume1/@apphome/"},
                                      {"/etc", "/usr/quor/etc/packages/"}}) {
        MakeFolder(store + name_);
        MakeLink(store + name_, root + link);
    }
    // This has to follow the links: the files go through "target" into the store on /volume1.
    WriteFiles(payload_, root + "/target");
    return root;
}

void TestPackage::WriteFiles(const Files& files, const std::string& folder)
{
    for (const auto& [path, file] : files) {
        WriteFile(std::string(folder).append("/").append(path), file.content, file.mode);
    }
}

QUORPackageTool::PackageInfo RecordOf(const TestPackage& package)
{
    const util::TempDir folder(Shell("mktemp -d"));
    package.WriteMembers(folder.Path());
    QUORPackageTool::PackageInfo info;
    // Throwing here keeps a test from comparing a record that was not loaded.
    if (!PMSLoadPKGInfoFile(folder.Path(), info, nullptr, QUORPackageTool::InfoMask::kAll)) {
        throw std::runtime_error("the INFO does not load");
    }
    return info;
}

} // namespace test
