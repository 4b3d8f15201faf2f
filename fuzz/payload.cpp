// The unpacker of a stranger's payload on a tar of any members, given to an account as it writes them. Beyond
// the sanitizers: nothing is written outside the folder, no device is made, no file keeps a set-user-id bit,
// every name of a file lies inside, and all is the account's.

#include "extracted_tree.h"
#include "fuzz_support.h"
#include "lifecycle/payload_unpack.h"
#include "tar_mutation.h"
#include "util/file.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kAccount = 4242;

// The account's only once all is unpacked: a refused payload is removed.
void CheckPayload(const fs::path& root, bool unpacked)
{
    fuzz::CheckExtractedTree(root, [unpacked](const fs::path& /*path*/, const struct stat& status) {
        FUZZ_CHECK(!S_ISBLK(status.st_mode) && !S_ISCHR(status.st_mode));
        FUZZ_CHECK(!unpacked || (status.st_uid == kAccount && status.st_gid == kAccount));
        if (!S_ISDIR(status.st_mode)) {
            FUZZ_CHECK((status.st_mode & S_ISUID) == 0);
        }
    });
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    return fuzz::MutateTar(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static unsigned long count = 0;
    const fs::path folder = fs::path(fuzz::Scratch()) / std::to_string(count++);
    const fs::path payload = folder / "payload";
    const fs::path outside = folder / "outside";
    fs::create_directories(payload);
    fs::create_directories(outside);
    FUZZ_CHECK(fuzz::WriteFile(outside / "canary", "outside"));
    FUZZ_CHECK(fuzz::WriteFile(folder / "package.tgz", {reinterpret_cast<const char*>(data), size}));

    // A refusal leaves what it wrote, which is checked all the same.
    std::string cause;
    const bool unpacked =
        QUORPackageCore::UnpackTarball(folder / "package.tgz", payload, {false, kAccount, kAccount, true},
                                       cause) == QUORPackageCore::Unpacked::kAll;

    CheckPayload(payload, unpacked);
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    FUZZ_CHECK((names == std::vector<std::string>{"outside", "package.tgz", "payload"}));
    FUZZ_CHECK(util::ListDirectory(outside) == std::vector<std::string>{"canary"});
    FUZZ_CHECK(util::ReadFile(outside / "canary") == "outside");
    util::RemoveTree(folder);
    return 0;
}
