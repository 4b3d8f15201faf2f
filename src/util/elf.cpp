/*
 * Finds the paths that an ELF file itself gives the loader, and lets the file pass only if they
 * all lie in the system's folders. LoaderPaths checks the identification and picks the 32-bit or
 * 64-bit PathsOf, which goes from the program headers to the dynamic section and on to its
 * strings. An empty list means that there is nothing to object to, while no list means that the
 * file could not be judged, which the callers treat as a refusal. Every read names its offset, so
 * the descriptor's position never moves.
 */
#include "util/elf.h"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace util {
namespace {

// More than any real file has, so that a made-up header makes no work without end.
constexpr std::size_t kMaxHeaders = 4096;
// The sizes compared with these limits come from the file, and memory for them is taken before
// anything is read.
constexpr std::size_t kMaxDynamicSize = 1UL << 20;
constexpr std::size_t kMaxStringsSize = 16UL << 20;

// A short read is a failure too, so a header cut off by the end of the file is never used half
// filled.
template <typename Value>
bool ReadAt(int fd, Value& value, off_t offset)
{
    return pread(fd, &value, sizeof value, offset) == static_cast<ssize_t>(sizeof value);
}

// Allocates the full size first, so the caller must have capped it.
bool ReadAt(int fd, std::string& bytes, std::size_t size, off_t offset)
{
    bytes.resize(size);
    return pread(fd, bytes.data(), size, offset) == static_cast<ssize_t>(size);
}

// The three types must be of the same ELF class, as their sizes set the steps through the file.
template <typename Header, typename Segment, typename Entry>
std::optional<std::vector<std::string>> PathsOf(int fd)
{
    Header header{};
    // The loop below steps by sizeof(Segment), so entries of another size would be read askew. For
    // 64-bit files that is 56 bytes, which puts the third header at e_phoff + 112.
    if (!ReadAt(fd, header, 0) || header.e_phentsize != sizeof(Segment) || header.e_phnum > kMaxHeaders) {
        return std::nullopt;
    }
    std::vector<Segment> loaded;
    std::optional<Segment> dynamic;
    for (std::size_t index = 0; index < header.e_phnum; ++index) {
        Segment segment{};
        if (!ReadAt(fd, segment, static_cast<off_t>(header.e_phoff + index * sizeof segment))) {
            return std::nullopt;
        }
        if (segment.p_type == PT_LOAD) {
            loaded.push_back(segment);
        } else if (segment.p_type == PT_DYNAMIC) {
            dynamic = segment;
        }
    }
    // A statically linked program has no dynamic section and thus names no paths.
    if (!dynamic) {
        return std::vector<std::string>();
    }
    if (dynamic->p_filesz > kMaxDynamicSize) {
        return std::nullopt;
    }
    std::string table;
    if (!ReadAt(fd, table, dynamic->p_filesz, static_cast<off_t>(dynamic->p_offset))) {
        return std::nullopt;
    }
    std::uint64_t stringsAt = 0;
    std::uint64_t stringsSize = 0;
    // Holds offsets, not texts, because the entry that locates the strings may come after those
    // that refer to it.
    std::vector<std::pair<std::int64_t, std::uint64_t>> named;
    // A cut-off entry at the end is left out: with entries of 16 bytes, a table of 40 yields two.
    for (std::size_t at = 0; at + sizeof(Entry) <= table.size(); at += sizeof(Entry)) {
        Entry entry{};
        std::memcpy(&entry, table.data() + at, sizeof entry);
        if (entry.d_tag == DT_NULL) {
            break;
        }
        if (entry.d_tag == DT_STRTAB) {
            stringsAt = entry.d_un.d_ptr;
        } else if (entry.d_tag == DT_STRSZ) {
            stringsSize = entry.d_un.d_val;
        } else if (entry.d_tag == DT_RPATH || entry.d_tag == DT_RUNPATH || entry.d_tag == DT_NEEDED) {
            named.emplace_back(entry.d_tag, entry.d_un.d_val);
        }
    }
    if (named.empty()) {
        return std::vector<std::string>();
    }
    // The table of strings is found by its address once loaded.
    const auto holding = std::ranges::find_if(loaded, [&](const Segment& segment) {
        // Comparing first and then subtracting cannot wrap around, as p_vaddr + p_filesz could.
        return stringsAt >= segment.p_vaddr && stringsAt - segment.p_vaddr < segment.p_filesz;
    });
    std::string strings;
    // The address becomes a file offset: 0x1400, in a segment loaded at 0x1000 from offset 0x200,
    // is read at 0x600.
    if (holding == loaded.end() || stringsSize > kMaxStringsSize ||
        !ReadAt(fd, strings, stringsSize,
                static_cast<off_t>(holding->p_offset + (stringsAt - holding->p_vaddr)))) {
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const auto& [tag, offset] : named) {
        if (offset >= strings.size()) {
            return std::nullopt;
        }
        // Ends at the first null byte, or at the string's own terminator if the table lacks one.
        const std::string text(strings.c_str() + offset);
        if (tag == DT_NEEDED) {
            // A bare name such as libc.so.6 is searched for in folders, so only a name with a
            // slash is a path to check.
            if (text.find('/') != std::string::npos) {
                paths.push_back(text);
            }
            continue;
        }
        std::istringstream folders(text);
        for (std::string folder; std::getline(folders, folder, ':');) {
            paths.push_back(folder);
        }
    }
    return paths;
}

} // namespace

std::optional<std::vector<std::string>> LoaderPaths(int fd)
{
    unsigned char ident[EI_NIDENT] = {};
    if (pread(fd, ident, sizeof ident, 0) != static_cast<ssize_t>(sizeof ident) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        // A script, or a file too short for the identification, gives the loader no paths and so
        // passes.
        return std::vector<std::string>();
    }
    // The structures are used as they lie in the file, with no bytes swapped.
    if (ident[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;
    }
    switch (ident[EI_CLASS]) {
    case ELFCLASS64:
        return PathsOf<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(fd);
    case ELFCLASS32:
        return PathsOf<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(fd);
    default:
        return std::nullopt;
    }
}

bool KeepsTheLoaderInSystemFolders(int fd)
{
    // Folders that only the system fills; "$ORIGIN" and the like would lead wherever the file lies.
    static constexpr std::string_view kSystemFolders[] = {"/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/"};
    const auto paths = LoaderPaths(fd);
    return paths && std::ranges::all_of(*paths, [](std::string path) {
               // The added slash makes "/usr/lib" match "/usr/lib/" while "/usr/libfoo" does not,
               // and lets the search for "/../" catch a final "..".
               path += '/';
               return path.find("/../") == std::string::npos && path.find("/./") == std::string::npos &&
                      std::ranges::any_of(kSystemFolders, [&path](std::string_view folder) {
                          return path.starts_with(folder);
                      });
           });
}

UniqueFd KeptInSystemFolders(UniqueFd file)
{
    // An empty descriptor passes through with errno untouched. A refused file is closed on return,
    // and UniqueFd's destructor restores errno, so EPERM reaches the caller.
    if (file && !KeepsTheLoaderInSystemFolders(file.Get())) {
        errno = EPERM;
        return UniqueFd();
    }
    return file;
}

} // namespace util
