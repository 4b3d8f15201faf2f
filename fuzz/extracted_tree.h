#pragma once

#include "fuzz_support.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

namespace fuzz {

/// Walks what an extraction left below `root`, giving `check` each entry as lstat sees it, and then checks
/// that every name of each file lies inside, so that no hard link leads out.
inline void
CheckExtractedTree(const std::filesystem::path& root,
                   const std::function<void(const std::filesystem::path&, const struct stat&)>& check)
{
    std::map<ino_t, nlink_t> links;
    std::map<ino_t, nlink_t> seen;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::recursive_directory_iterator(root)) {
        struct stat status {};
        FUZZ_CHECK(lstat(entry.path().c_str(), &status) == 0);
        check(entry.path(), status);
        if (!S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode)) {
            links[status.st_ino] = status.st_nlink;
            ++seen[status.st_ino];
        }
    }
    FUZZ_CHECK(links == seen);
}

} // namespace fuzz
