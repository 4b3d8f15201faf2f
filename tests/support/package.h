#pragma once

#include "quorpkg/package_info.h"
#include "support/files.h"

#include <map>

namespace test {

enum class Signer {
    kMaker,
    kStranger,
    kNobody
};

/// Signs with a key that is made on first use; the maker's is then installed as the system's.
void Sign(const std::string& archive, Signer signer);
/// Changes one byte of a signed archive.
void Tamper(const std::string& archive);

/// A package that a test describes and then packs or places. It starts out valid: an INFO, a privilege file
/// that runs it as its own user, scripts that succeed, and a payload with a README.
class TestPackage {
public:
    explicit TestPackage(const std::string& name, const std::string& version = "1.0-1");

    TestPackage& Info(const std::string& key, const std::string& value);
    TestPackage& WithoutInfo(const std::string& key);
    /// scripts/<name>, made of these shell commands.
    TestPackage& Script(const std::string& name, const std::string& shellCommands);
    /// conf/<name>
    TestPackage& Conf(const std::string& name, const std::string& content);
    /// Any member of the archive beside INFO and the payload, such as "LICENSE".
    TestPackage& Member(const std::string& path, const std::string& content, mode_t mode = 0644);
    TestPackage& Without(const std::string& memberPath);
    /// A file below the package's target.
    TestPackage& Payload(const std::string& path, const std::string& content, mode_t mode = 0644);
    /// Shell commands that Pack runs in the folder of the members, for links and other oddities.
    TestPackage& BeforePacking(const std::string& shellCommands);

    /// Empty for a key that is not set.
    std::string InfoValue(const std::string& key) const { return info_.contains(key) ? info_.at(key) : ""; }

    /// Writes the archive and gives its path.
    std::string Pack(Signer signer = Signer::kMaker) const;
    /// Writes INFO and the other members, without the payload, into a folder.
    void WriteMembers(const std::string& folder) const;
    /// Lays the package out as an installed one on /volume1, without the library: all is root's, no user is
    /// made and no event is sent. Gives /var/packages/<name>.
    std::string Place() const;

private:
    struct File {
        std::string content;
        mode_t mode;
    };
    using Files = std::map<std::string, File>;

    static void WriteFiles(const Files& files, const std::string& folder);

    std::string name_;
    std::map<std::string, std::string> info_;
    Files members_;
    Files payload_;
    std::string beforePacking_ = "true";
};

/// What the library reads from the package's INFO, with every field.
QUORPackageTool::PackageInfo RecordOf(const TestPackage& package);

/// The package names of a sequence of records.
template <typename Records>
Strings NamesOf(const Records& records)
{
    Strings names;
    names.reserve(records.size());
    for (const auto& record : records) {
        names.push_back(record.package);
    }
    return names;
}

} // namespace test
