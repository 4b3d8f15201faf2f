#include "quorpkg/server_list.h"

#include "util/json.h"

#include <stdexcept>

namespace QUORPackageCore {

PackageEntryIterator::PackageEntryIterator(Json::Value& list, bool begin) : list_(&list)
{
    const Json::Value& stable = util::IfObject(util::Member(list, kStableChannel));
    const Json::Value& beta = util::IfObject(util::Member(list, kBetaChannel));
    if (!begin) {
        position_ = std::size_t{stable.size()} + beta.size();
        return;
    }
    names_ = stable.getMemberNames();
    stableCount_ = names_.size();
    for (std::string& name : beta.getMemberNames()) {
        names_.push_back(std::move(name));
    }
}

std::pair<std::string, Json::Value&> PackageEntryIterator::operator*() const
{
    const std::string& name = GetName();
    const char* channel = position_ < stableCount_ ? kStableChannel : kBetaChannel;
    return {channel, (*list_)[channel][name]};
}

const std::string& PackageEntryIterator::GetName() const
{
    if (position_ >= names_.size()) {
        throw std::out_of_range("access pkglist out of range");
    }
    return names_[position_];
}

PackageEntryIterator& PackageEntryIterator::operator++()
{
    ++position_;
    return *this;
}

bool PackageEntryIterator::operator==(const PackageEntryIterator& other) const
{
    return position_ == other.position_;
}

} // namespace QUORPackageCore
