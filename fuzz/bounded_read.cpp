// The reader that root uses on files that a package's account could have arranged: a tree of files, folders
// and links is made from the input, and one path of it is read.

#include "fuzz_support.h"
#include "util/file.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::array kNames{"a", "b", "a/a", "a/b", "b/a", "a/a/a"};
// Read from root, so "../outside/secret" names a real file outside it, while "a/../b" stays inside
// unless a is a link that leads elsewhere.
constexpr std::array kReads{
    "a", "b", "a/a", "b/a", "a/a/a", "./a", "a/../b", "../outside/secret", "a/../../outside/secret"};
// Taken from the folder that holds the link: "../outside/secret" reaches the secret from root/a,
// but not from root/a/a when a is a plain folder. "../root/b" leaves root and comes back.
constexpr std::array kLinkTargets{"a",          "b",       "a/a",      ".", "..", "../outside/secret",
                                  "../outside", "a/../..", "../root/b"};

// Empty when the path doesn't resolve, which then fails the prefix check below.
std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    static unsigned long count = 0;
    const std::string folder = fuzz::Scratch() + '/' + std::to_string(count++);
    const std::string root = folder + "/root";
    FUZZ_CHECK(mkdir(folder.c_str(), 0755) == 0 && mkdir(root.c_str(), 0755) == 0 &&
               mkdir((folder + "/outside").c_str(), 0755) == 0);
    FUZZ_CHECK(fuzz::WriteFile(folder + "/outside/secret", "not the package's"));

    // At most 31, while a file below may hold 39 bytes, so some files exceed the limit.
    const std::size_t limit = data[0] % 32;
    const char* wanted = kReads[data[1] % kReads.size()];
    // Three bytes a step: kind, name, argument. An incomplete last step is dropped: with size 7
    // only the step at 2 runs.
    for (std::size_t i = 2; i + 2 < size; i += 3) {
        const std::string path = root + '/' + kNames[data[i + 1] % kNames.size()];
        switch (data[i] % 3) {
        case 0:
            // Steps may fail, as when the parent is missing or the name is taken; the tree is then
            // just smaller.
            fuzz::WriteFile(path, std::string(data[i + 2] % 40, 'x'));
            break;
        case 1:
            mkdir(path.c_str(), 0755);
            break;
        default:
            symlink(kLinkTargets[data[i + 2] % kLinkTargets.size()], path.c_str());
        }
    }

    if (const std::optional<std::string> content = util::ReadFileWithin(root, root + '/' + wanted, limit)) {
        FUZZ_CHECK(content->size() <= limit);
        const std::string resolved = RealPath(root + '/' + wanted);
        // The slash keeps a sibling whose name merely begins like root's from passing.
        FUZZ_CHECK(resolved.starts_with(RealPath(root) + '/'));
        FUZZ_CHECK(util::ReadFile(resolved) == content);
    }
    util::RemoveTree(folder);
    return 0;
}
