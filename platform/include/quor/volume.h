#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A volume is a file system mounted at /volume<N>. None of them is cold storage here.

struct QUORMountVolInfo {
    std::string path; ///< such as /volume1
    std::uint64_t freeBytes = 0;
    bool mounted = false;
    bool writable = false;
};

/// The volume part of `path`, mounted or not: /volume1 for /volume1/a/b. 0, or -1 when it has none.
int VolumePathParseEx(const std::string& path, std::string& volume);
/// Whether `path` has a volume part.
bool VolumePathParse(const std::string& path);

/// Describes the volume that holds `path`. 0, or -1 with the core error 0x0600 when there is none mounted.
int QUORMountVolInfoGet(const std::string& path, QUORMountVolInfo& info);

inline constexpr int kVolumeKindAll = 3;
/// As a flag of QUORMountVolAllEnum or the mode of VolumeAvailGet: cold-storage volumes count too.
inline constexpr int kVolumeWithColdStorage = 2;

/// The mounted volumes, by rising number.
std::vector<QUORMountVolInfo> QUORMountVolAllEnum(int kind, int flags);

/// Why VolumeAvailGet found no volume.
inline constexpr unsigned kVolumeStatusNotReady = 0x1; ///< `info` is one with room that may not be writable
inline constexpr unsigned kVolumeStatusNoSpace = 0x4;

/// Chooses the first writable volume with `bytes` free. 1 with `info`, 0 with `status`, or -1.
int VolumeAvailGet(std::uint64_t bytes, QUORMountVolInfo& info, unsigned& status, int mode);

/// The temporary folder of a volume, <volume>/@tmp, which it does not create. 0 or -1.
int QUORShareTmpPathGet(const std::string& volume, std::string& path);

inline constexpr unsigned kVolumeAttributeGeneric = 0x1; ///< packages may be installed on it

/// 0, or -1 when `volume` is not mounted.
int QUORVolumeAttributeGet(const std::string& volume, unsigned& attributes);

inline constexpr unsigned kFSFlagReadOnly = 0x2;

struct FSInfo {
    unsigned flags = 0;
};

/// Describes the file system of a volume. 1, or -1 when it is not mounted.
int FSInfoGet(const std::string& volume, FSInfo& info);
