/*
 * Walks the stable and then the beta channel of a keyed list as one sequence, with a single
 * integer as the position. The begin iterator copies the names of both channels, while the end
 * iterator holds just their total.
 */
#include "quorpkg/server_list.h"

#include "util/json.h"

#include <stdexcept>
#include <utility>

namespace QUORPackageCore {
namespace {

const Json::Value& Channel(const Json::Value& list, const char* channel)
{
    // JsonCpp lists member names only for an object or null, so a channel of another type must not
    // reach getMemberNames().
    return util::IfObject(util::Member(list, channel));
}

} // namespace

PackageEntryIterator::PackageEntryIterator(Json::Value& list, bool begin) : list_(list)
{
    const Json::Value& stable = Channel(list, kStableChannel);
    const Json::Value& beta = Channel(list, kBetaChannel);
    if (begin) {
        stableNames_ = stable.getMemberNames();
        betaNames_ = beta.getMemberNames();
    } else {
        position_ = static_cast<int>(stable.size() + beta.size());
    }
}

std::pair<std::string, Json::Value&> PackageEntryIterator::operator*() const
{
    const std::string& name = GetName();
    const char* channel = std::cmp_less(position_, stableNames_.size()) ? kStableChannel : kBetaChannel;
    // JsonCpp's operator[] adds a null member for an absent name, so do not dereference a position
    // whose entry was removed.
    return {channel, list_[channel][name]};
}

const std::string& PackageEntryIterator::GetName() const
{
    if (position_ >= 0) {
        const auto index = static_cast<std::size_t>(position_);
        if (index < stableNames_.size()) {
            return stableNames_[index];
        }
        // With two stable names and one beta name, position 2 gives beta index 0, and position 3
        // throws.
        if (const std::size_t betaIndex = index - stableNames_.size(); betaIndex < betaNames_.size()) {
            return betaNames_[betaIndex];
        }
    }
    throw std::out_of_range("access pkglist out of range");
}

PackageEntryIterator& PackageEntryIterator::operator++()
{
    ++position_;
    return *this;
}

bool PackageEntryIterator::operator==(const PackageEntryIterator& other) const
{
    // Only positions are compared, so both iterators must come from the same list.
    return position_ == other.position_;
}

} // namespace QUORPackageCore
