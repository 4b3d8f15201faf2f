#pragma once

#include "quorpkg/export.h"

#include <string>

// Sizes are in bytes. A failure leaves its reason in the core error: 0x2900 not enough space, 0x8300 no
// usable volume, 0x8400 the volume is read-only, 0xDD00 the volume is being built.

namespace QUORPackageTool {

/// True when `path` lies on a mounted, writable volume with at least `size` free.
QUORPKG_API bool PMSCheckVolStatus(const char* path, unsigned long long size);

/// The number of writable volumes of a kind (3: all), with or without the cold-storage ones.
QUORPKG_API int VolumeCountGet(int kind, bool withColdStorage);
QUORPKG_API bool IsAnyVolumeExists();
/// Cold-storage volumes don't count here.
QUORPKG_API bool IsAnyGenericVolumeExists();

/// Gives the temporary folder of a volume with room for `size`, creating it when missing: that of `volume`
/// (may be null) when it fits, else the system's choice. With `fallback`, cold storage is the last resort.
/// The folder is shared: make your own inside it.
QUORPKG_API bool PMSGetTmpDir(unsigned long long size, const char* volume, std::string& path, bool fallback);
QUORPKG_API bool PMSGetTmpDir(unsigned long long size, const char* volume, std::string& path);
QUORPKG_API bool PMSGetTmpDir(unsigned long long size, std::string& path);

/// Gives /var/tmp when the root file system has room for `size` and 200 MiB more.
QUORPKG_API bool CanUploadtoRoot(unsigned long long size, std::string& path);
/// Gives a folder of root's in /tmp, whose name nobody knew before it was made, when /tmp has room for `size`
/// and 10 MiB more, else the answer of CanUploadtoRoot.
QUORPKG_API bool PMSGetSystemTmpDir(unsigned long long size, std::string& path);

} // namespace QUORPackageTool
