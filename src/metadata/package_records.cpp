#include "quorpkg/package_info.h"

#include <memory>
#include <utility>

namespace QUORPackageTool {
namespace {

// The copy is made before the old part goes, so that a copy that fails leaves the record as it was.
template <typename Extra, typename Private>
void AssignPart(Extra& self, const Extra& other, Private*& part)
{
    auto fresh = std::make_unique<Private>();
    Private* copied = fresh.get();
    self.copy(other, &copied);
    delete std::exchange(part, fresh.release());
}

} // namespace

PackageBasicInfoExtra::PackageBasicInfoExtra() : d_(new PackageBasicInfoExtraPrivate()) {}

PackageBasicInfoExtra::PackageBasicInfoExtra(PackageBasicInfoExtra& other)
    : PackageBasicInfoExtra(std::as_const(other))
{
}

PackageBasicInfoExtra::PackageBasicInfoExtra(const PackageBasicInfoExtra& other) : PackageBasicInfoExtra()
{
    copy(other, &d_);
}

PackageBasicInfoExtra& PackageBasicInfoExtra::operator=(const PackageBasicInfoExtra& other)
{
    if (this != &other) {
        AssignPart(*this, other, d_);
    }
    return *this;
}

PackageBasicInfoExtra& PackageBasicInfoExtra::operator=(PackageBasicInfoExtra& other)
{
    if (this != &other) {
        *this = std::as_const(other);
    }
    return *this;
}

PackageBasicInfoExtra::~PackageBasicInfoExtra()
{
    delete d_;
}

void PackageBasicInfoExtra::copy(const PackageBasicInfoExtra& from, PackageBasicInfoExtraPrivate** to)
{
    (*to)->max_version = from->max_version;
}

PackageBasicInfo::PackageBasicInfo() = default;

PackageBasicInfo::PackageBasicInfo(std::string name, std::string version)
    : name(std::move(name)), version(std::move(version))
{
}

PackageBasicInfo::PackageBasicInfo(const std::string& name, const std::string& version,
                                   const std::string& maxVersion, PKG_VERSION_COMPOP op)
    : name(name), version(version), op(op)
{
    extra->max_version = maxVersion;
}

PackageBasicInfo::PackageBasicInfo(const PackageBasicInfo& other) = default;
PackageBasicInfo& PackageBasicInfo::operator=(const PackageBasicInfo& other) = default;
PackageBasicInfo::~PackageBasicInfo() = default;

PackageInfoExtra::PackageInfoExtra() : d_(new PackageInfoExtraPrivate()) {}

PackageInfoExtra::PackageInfoExtra(PackageInfoExtra& other) : PackageInfoExtra(std::as_const(other)) {}

PackageInfoExtra::PackageInfoExtra(const PackageInfoExtra& other) : PackageInfoExtra()
{
    copy(other, &d_);
}

PackageInfoExtra& PackageInfoExtra::operator=(const PackageInfoExtra& other)
{
    if (this != &other) {
        AssignPart(*this, other, d_);
    }
    return *this;
}

PackageInfoExtra& PackageInfoExtra::operator=(PackageInfoExtra& other)
{
    if (this != &other) {
        *this = std::as_const(other);
    }
    return *this;
}

PackageInfoExtra::~PackageInfoExtra()
{
    delete d_;
}

void PackageInfoExtra::copy(const PackageInfoExtra& from, PackageInfoExtraPrivate** to)
{
    **to = *from.d_;
}

PackageInfo::PackageInfo() = default;
PackageInfo::PackageInfo(const PackageInfo& other) = default;
PackageInfo& PackageInfo::operator=(const PackageInfo& other) = default;
PackageInfo::~PackageInfo() = default;

} // namespace QUORPackageTool
