/*
 * Mutates a tar archive in the fuzzer's buffer, either by rewriting one field of a randomly picked
 * header or by handing the bytes to libFuzzer's own mutator. Both ways end in a pass that
 * recomputes the checksums. Headers are found by walking from block to block by the size each one
 * states, so a changed size field moves every later header. The same seed and input repeat the
 * choices made here.
 */
#pragma once

// A mutator of tar archives for the targets that read one: it tries first what a hostile archive would hold,
// and keeps each header's checksum right, so that a mutation reaches what the reader makes of it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace fuzz {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kSizeField = 124;
constexpr std::size_t kChecksumField = 148;
constexpr std::size_t kTypeField = 156;
constexpr std::size_t kLinkField = 157;
constexpr std::size_t kModeField = 100;

inline std::size_t MemberSize(const std::uint8_t* header)
{
    std::size_t size = 0;
    // Reads at most 11 octal digits and stops at the first other byte, so "00000001000" gives 512
    // and a field that starts with a blank gives 0.
    for (std::size_t i = kSizeField; i < kSizeField + 11 && header[i] >= '0' && header[i] <= '7'; ++i) {
        size = size * 8 + (header[i] - '0');
    }
    return size;
}

// Each header with the checksum of its bytes, so that a mutation reaches what the reader makes of it.
inline void FixChecksums(std::uint8_t* data, std::size_t size)
{
    for (std::size_t at = 0; at + kBlock <= size;) {
        std::uint8_t* header = data + at;
        // An all-zero block marks the end of a tar archive; what follows it keeps its bytes.
        if (std::all_of(header, header + kBlock, [](std::uint8_t byte) { return byte == 0; })) {
            break;
        }
        // The tar checksum counts its own field as eight spaces, so they must be in place before
        // the sum.
        std::memset(header + kChecksumField, ' ', 8);
        unsigned sum = 0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            sum += header[i];
        }
        // The sum is at most 512 * 255, which fits six octal digits; the terminating NUL takes the
        // seventh byte and the space below the eighth.
        std::snprintf(reinterpret_cast<char*>(header + kChecksumField), 8, "%06o", sum);
        header[kChecksumField + 7] = ' ';
        // Member data is padded to whole blocks: a size of 513 moves on by 512 + 1024 bytes. Even
        // size 0 moves on by one block, so the walk ends.
        at += kBlock + (MemberSize(header) + kBlock - 1) / kBlock * kBlock;
    }
}

inline void SetField(std::uint8_t* header, std::size_t field, std::size_t length, const std::string& text)
{
    // Clearing first leaves no tail of a longer old value; a text that fills the field gets no
    // NUL.
    std::memset(header + field, 0, length);
    std::memcpy(header + field, text.data(), std::min(text.size(), length));
}

// Tries first what a hostile archive would hold.
inline void MutateHeader(std::uint8_t* header, std::minstd_rand& random)
{
    static const std::array<const char*, 8> kNames{"a", "b/c", "../a", "/tmp/a", "b/../../a", "b", ".", "a/"};
    static const std::array<const char*, 7> kLinks{"a",  "b/c",     "../outside/canary", "/etc/passwd",
                                                   "..", "b/../..", "../../outside"};
    static const std::array<const char*, 7> kModes{"0000644", "0004755", "0002755", "0000777",
                                                   "0001777", "0000666", "0007777"};
    static const char kTypes[] = "0123456LKxgS7V";
    switch (random() % 4) {
    case 0:
        // The subtraction keeps the string's terminating NUL out of the choice.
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

inline std::size_t MutateTar(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed)
{
    std::minstd_rand random(seed);
    if (size >= kBlock && random() % 2 == 0) {
        std::size_t headers = 0;
        // Unlike the checksum pass, this walk goes on past zero blocks and counts them, so a pick
        // can turn the end marker into a member.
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

} // namespace fuzz
