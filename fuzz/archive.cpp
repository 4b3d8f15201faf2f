// The archive tool's reader on a tar of any members. Beyond the sanitizers, what it extracts must stay inside
// the target: nothing written outside, no device, pipe or socket, no set-id or world-writable file, no link
// or hard link that leads out.

#include "extracted_tree.h"
#include "fuzz_support.h"
#include "tar_mutation.h"
#include "tools/archive_tool.h"
#include "util/file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

// Lexically, as the kernel would follow it from the folder that holds the link.
bool LeadsInside(const fs::path& root, const fs::path& link, const fs::path& target)
{
    if (target.is_absolute()) {
        return false;
    }
    const fs::path resolved = (link.parent_path() / target).lexically_normal();
    const auto [end, _] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    return end == root.end();
}

void CheckTarget(const fs::path& root)
{
    fuzz::CheckExtractedTree(root, [&root](const fs::path& path, const struct stat& status) {
        FUZZ_CHECK(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode));
        if (S_ISLNK(status.st_mode)) {
            FUZZ_CHECK(LeadsInside(root, path, fs::read_symlink(path)));
            return;
        }
        FUZZ_CHECK((status.st_mode & (S_ISUID | S_ISGID | S_IWOTH)) == 0);
    });
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    return fuzz::MutateTar(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qbx::StartOpenSsl();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static unsigned long count = 0;
    const fs::path folder = fs::path(fuzz::Scratch()) / std::to_string(count++);
    const fs::path target = folder / "target";
    const fs::path outside = folder / "outside";
    fs::create_directories(target);
    fs::create_directories(outside);
    FUZZ_CHECK(fuzz::WriteFile(outside / "canary", "outside"));
    FUZZ_CHECK(fuzz::WriteFile(folder / "in.qbx", {reinterpret_cast<const char*>(data), size}));

    try {
        qbx::Extract(folder / "in.qbx", target, "");
    } catch (const std::exception&) {
        // A refusal; what it left is checked all the same.
    }
    fs::current_path(fuzz::Scratch());

    CheckTarget(target);
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    FUZZ_CHECK((names == std::vector<std::string>{"in.qbx", "outside", "target"}));
    FUZZ_CHECK(util::ListDirectory(outside) == std::vector<std::string>{"canary"});
    FUZZ_CHECK(util::ReadFile(outside / "canary") == "outside");
    util::RemoveTree(folder);
    return 0;
}
