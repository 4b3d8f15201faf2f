// The archive tool's reader on a tar of any members. Beyond the sanitizers, what it extracts must stay inside
// the target: nothing written outside, no device, pipe or socket, no set-id or world-writable file, no link
// or hard link that leads out.

#include "fuzz_support.h"
#include "tools/archive_tool.h"
#include "util/file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kSizeField = 124;
constexpr std::size_t kChecksumField = 148;
constexpr std::size_t kTypeField = 156;
constexpr std::size_t kLinkField = 157;
constexpr std::size_t kModeField = 100;

std::size_t MemberSize(const std::uint8_t* header)
{
    std::size_t size = 0;
    for (std::size_t i = kSizeField; i < kSizeField + 11 && header[i] >= '0' && header[i] <= '7'; ++i) {
        size = size * 8 + (header[i] - '0');
    }
    return size;
}

// Each header with the checksum of its bytes, so that a mutation reaches what the reader makes of it.
void FixChecksums(std::uint8_t* data, std::size_t size)
{
    for (std::size_t at = 0; at + kBlock <= size;) {
        std::uint8_t* header = data + at;
        if (std::all_of(header, header + kBlock, [](std::uint8_t byte) { return byte == 0; })) {
            break;
        }
        std::memset(header + kChecksumField, ' ', 8);
        unsigned sum = 0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            sum += header[i];
        }
        std::snprintf(reinterpret_cast<char*>(header + kChecksumField), 8, "%06o", sum);
        header[kChecksumField + 7] = ' ';
        at += kBlock + (MemberSize(header) + kBlock - 1) / kBlock * kBlock;
    }
}

void SetField(std::uint8_t* header, std::size_t field, std::size_t length, const std::string& text)
{
    std::memset(header + field, 0, length);
    std::memcpy(header + field, text.data(), std::min(text.size(), length));
}

// Tries first what a hostile archive would hold.
void MutateHeader(std::uint8_t* header, std::minstd_rand& random)
{
    static const std::array<const char*, 8> kNames{"a", "b/c", "../a", "/tmp/a", "b/../../a", "b", ".", "a/"};
    static const std::array<const char*, 7> kLinks{"a",  "b/c",     "../outside/canary", "/etc/passwd",
                                                   "..", "b/../..", "../../outside"};
    static const std::array<const char*, 7> kModes{"0000644", "0004755", "0002755", "0000777",
                                                   "0001777", "0000666", "0007777"};
    static const char kTypes[] = "0123456LKxgS7V";
    switch (random() % 4) {
    case 0:
        header[kTypeField] = kTypes[random() % (sizeof kTypes - 1)];
        break;
    case 1:
        SetField(header, 0, 100, kNames[random() % kNames.size()]);
        break;
    case 2:
        SetField(header, kLinkField, 100, kLinks[random() % kLinks.size()]);
        break;
    default:
        SetField(header, kModeField, 8, kModes[random() % kModes.size()]);
    }
}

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
    std::map<ino_t, nlink_t> links;
    std::map<ino_t, nlink_t> seen;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        FUZZ_CHECK(lstat(entry.path().c_str(), &status) == 0);
        FUZZ_CHECK(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode));
        if (S_ISLNK(status.st_mode)) {
            FUZZ_CHECK(LeadsInside(root, entry.path(), fs::read_symlink(entry.path())));
            continue;
        }
        FUZZ_CHECK((status.st_mode & (S_ISUID | S_ISGID | S_IWOTH)) == 0);
        if (S_ISREG(status.st_mode)) {
            links[status.st_ino] = status.st_nlink;
            ++seen[status.st_ino];
        }
    }
    // Every name of a file lies inside.
    FUZZ_CHECK(links == seen);
}

} // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    std::minstd_rand random(seed);
    if (size >= kBlock && random() % 2 == 0) {
        std::size_t headers = 0;
        for (std::size_t at = 0; at + kBlock <= size;
             at += kBlock + (MemberSize(data + at) + kBlock - 1) / kBlock * kBlock) {
            ++headers;
        }
        std::size_t pick = random() % std::max<std::size_t>(headers, 1);
        for (std::size_t at = 0; at + kBlock <= size;
             at += kBlock + (MemberSize(data + at) + kBlock - 1) / kBlock * kBlock) {
            if (pick-- == 0) {
                MutateHeader(data + at, random);
                break;
            }
        }
    } else {
        size = LLVMFuzzerMutate(data, size, maxSize);
    }
    FixChecksums(data, size);
    return size;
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
