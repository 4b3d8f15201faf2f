#pragma once

#include <ctime>
#include <string>

namespace QUORPackageCore {

/// The moment at which a view of the registry begins to be read, on the clock that stamps the registry's
/// changes.
timespec RegistryReadMoment();

/// Dates a cache file back to the moment at which its view began to be read, so that a change made while it
/// was read leaves the file stale.
void StampCacheFile(const std::string& path, const timespec& readAt);

/// Whether a cache file holds a view read after the registry last changed. An eviction that could not
/// delete the file, from a read-only cache folder say, leaves one that this refuses.
bool IsCacheFileCurrent(const std::string& path);

} // namespace QUORPackageCore
