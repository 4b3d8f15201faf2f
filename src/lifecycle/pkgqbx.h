#pragma once

#include "quorpkg/qbx_service.h"

namespace QUORPackageCore {

class PackageSettingService;

class PackageQbxServiceImpl : public PackageQbxService {
public:
    /// No setting bears on the verdict: whether a stranger's archive will do is the caller's decision.
    explicit PackageQbxServiceImpl(PackageSettingService&) {}

    int ExtractFile(const std::string& archive, const std::string& dir, const std::string& member) override;
    int VerifyFile(const std::string& archive, const std::string& dir, const std::string& member) override;
};

} // namespace QUORPackageCore
