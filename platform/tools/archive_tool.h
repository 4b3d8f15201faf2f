#pragma once

#include <filesystem>
#include <string>

// The archive tool's work, apart from its command line so that a fuzz target reaches the same reader.
namespace qbx {

enum ExitStatus {
    kMakers = 0,
    kNotMakers = 1,
    kBrokenSignature = 2,
    kError = 3
};

/// Loads only what signing and checking need of OpenSSL. Comes first.
void StartOpenSsl();
/// Seals the archive with the Ed25519 key, over an earlier seal. Throws on failure.
void Sign(const std::string& keyPath, const std::string& archivePath);
/// Extracts the member, or all when it is empty, into `target` through a private folder there, and tells who
/// signed it. Throws std::runtime_error on an archive that it refuses; a broken signature extracts nothing.
ExitStatus Extract(const std::string& archivePath, const std::filesystem::path& target,
                   const std::string& member);
/// Tells whether the archive bears a sound seal of the Ed25519 public key at `keyPath`, extracting nothing,
/// and in `sealed` whether it bears one at all. Throws on a key or an archive that cannot be read.
ExitStatus Verify(const std::string& archivePath, const std::string& keyPath, bool& sealed);
/// The maker's public key, whose seal makes an archive the maker's.
inline constexpr char kMakerKeyPath[] = "/usr/quor/etc/keys/maker.pub";

} // namespace qbx
