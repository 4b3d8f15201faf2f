#pragma once

#include "quorpkg/export.h"

#include <string>

namespace QUORPackageCore {

/// Looks into qbx archives through the operating system's archive tool.
class QUORPKG_API PackageQbxService {
public:
    /// Unpacked, and for `VerifyFile` also signed by the maker of the operating system.
    static constexpr int kOk = 0;
    /// Unpacked and intact, but not the maker's.
    static constexpr int kNotMakers = 1;
    static constexpr int kBrokenSignature = 2;
    static constexpr int kError = 3;

    virtual ~PackageQbxService();

    /// Unpacks one member, or all when `member` is empty, whoever signed them: never gives `kNotMakers`.
    virtual int ExtractFile(const std::string& archive, const std::string& dir,
                            const std::string& member) = 0;
    /// Unpacks in the same way and tells who signed.
    virtual int VerifyFile(const std::string& archive, const std::string& dir, const std::string& member) = 0;
};

class PackageSettingService;

/// The archive service over the operating system's archive tool; the locator builds the one that the system
/// uses.
class QUORPKG_API PackageQbxServiceImpl : public PackageQbxService {
public:
    explicit PackageQbxServiceImpl(PackageSettingService& settings);
    ~PackageQbxServiceImpl() override;

    int ExtractFile(const std::string& archive, const std::string& dir, const std::string& member) override;
    int VerifyFile(const std::string& archive, const std::string& dir, const std::string& member) override;

private:
    /// No setting bears on the verdict: whether a stranger's archive will do is the caller's decision.
    [[maybe_unused]] PackageSettingService& settings_;
};

/// The number after the dash of a version, or a version that is only a number; else -1.
QUORPKG_API int GetBuildNumber(const std::string& version);

} // namespace QUORPackageCore
