#pragma once

#include <json/value.h>
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

/// A finding beyond what the sanitizers catch: says which property broke, and stops the run.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition);            \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

/// What a reply's bounds count of a value: each value, and each array or object as one level.
struct Size {
    std::size_t values = 0;
    std::size_t depth = 0;
};

inline Size Measure(const Json::Value& value)
{
    Size size{1, 0};
    if (value.isArray() || value.isObject()) {
        std::size_t deepest = 0;
        for (const Json::Value& child : value) {
            const Size inner = Measure(child);
            size.values += inner.values;
            deepest = std::max(deepest, inner.depth);
        }
        size.depth = deepest + 1;
    }
    return size;
}

/// A folder of this process's own, made once and kept for the whole run.
inline const std::string& Scratch()
{
    static const std::string folder = [] {
        std::string path = "/tmp/fuzz.XXXXXX";
        FUZZ_CHECK(mkdtemp(path.data()) != nullptr);
        return path;
    }();
    return folder;
}

/// Replaces the file with exactly these bytes; false where a folder or link stands in the way.
inline bool WriteFile(const std::string& path, std::string_view bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return false;
    }
    FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    close(fd);
    return true;
}

/// A package folder of its own for each input, since the readers keep what they read by folder.
inline std::string FreshPackageFolder()
{
    static unsigned long count = 0;
    const std::string folder = Scratch() + '/' + std::to_string(count++);
    FUZZ_CHECK(mkdir(folder.c_str(), 0755) == 0 && mkdir((folder + "/conf").c_str(), 0755) == 0);
    return folder;
}

/// The heap that the process holds, as the sanitizer's allocator sees each allocation and release.
class HeapWatch {
public:
    /// Starts watching; what was held before counts as the start.
    static void Install()
    {
        [[maybe_unused]] static const bool installed = [] {
            FUZZ_CHECK(__sanitizer_install_malloc_and_free_hooks(OnAllocate, OnRelease) != 0);
            return true;
        }();
    }

    static std::int64_t Held() { return held_.load(); }
    /// The most held since the last Reset.
    static std::int64_t Peak() { return peak_.load(); }
    static void Reset() { peak_.store(held_.load()); }

private:
    static void OnAllocate(const volatile void*, std::size_t size)
    {
        const std::int64_t held = held_ += static_cast<std::int64_t>(size);
        for (std::int64_t peak = peak_.load(); held > peak && !peak_.compare_exchange_weak(peak, held);) {
        }
    }

    static void OnRelease(const volatile void* pointer)
    {
        if (pointer != nullptr) {
            held_ -=
                static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(pointer)));
        }
    }

    static inline std::atomic<std::int64_t> held_{0};
    static inline std::atomic<std::int64_t> peak_{0};
};

/// What one call may take of memory and time for its input: a fixed part and a part for each byte of it, the
/// memory up to a most.
struct Allowance {
    std::int64_t bytes;
    std::int64_t bytesPerInputByte;
    std::int64_t mostBytes;
    std::chrono::milliseconds time;
    std::chrono::microseconds timePerKiB;
};

/// A call of the list path: what it holds grows with the reply, and stays within what a list host has beside
/// the library (48 MiB in all), also at the bounds of a store's reply, where the count of values stops the
/// growth; and a page waits for it. The time allows for the sanitizers, and for fuzzers that run side by
/// side.
inline constexpr Allowance kListCall{.bytes = 4 << 20,
                                     .bytesPerInputByte = 48,
                                     .mostBytes = 36 << 20,
                                     .time = std::chrono::milliseconds(500),
                                     .timePerKiB = std::chrono::microseconds(5000)};

/// While one lives, the call that it watches must stay within its allowance: the heap that it takes beyond
/// what was held at its start, at its most, and the time that it takes. A call that grows faster than its
/// input, or slows down faster, is a finding.
class CallBounds {
public:
    CallBounds(std::size_t inputBytes, const Allowance& allowance)
        : inputBytes_(static_cast<std::int64_t>(inputBytes)), allowance_(allowance)
    {
        HeapWatch::Install();
        HeapWatch::Reset();
        held_ = HeapWatch::Held();
    }

    ~CallBounds()
    {
        const auto took = std::chrono::steady_clock::now() - start_;
        const std::int64_t grew = HeapWatch::Peak() - held_;
        const std::int64_t bytes =
            std::min(allowance_.mostBytes, allowance_.bytes + allowance_.bytesPerInputByte * inputBytes_);
        const auto time = allowance_.time + allowance_.timePerKiB * (inputBytes_ / 1024);
        if (grew > bytes || took > time) {
            std::fprintf(
                stderr, "a call of %lld input bytes took %lld bytes (of %lld) and %lld ms (of %lld)\n",
                static_cast<long long>(inputBytes_), static_cast<long long>(grew),
                static_cast<long long>(bytes),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(time).count()));
        }
        FUZZ_CHECK(grew <= bytes);
        FUZZ_CHECK(took <= time);
    }

    CallBounds(const CallBounds&) = delete;
    CallBounds& operator=(const CallBounds&) = delete;

private:
    std::int64_t inputBytes_;
    Allowance allowance_;
    std::int64_t held_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

/// Splits the input at its first NUL: the front chooses, the rest is the text.
inline std::pair<std::string_view, std::string_view> SplitAtNul(std::string_view input)
{
    const std::size_t end = input.find('\0');
    return end == std::string_view::npos ? std::pair{input, std::string_view()}
                                         : std::pair{input.substr(0, end), input.substr(end + 1)};
}

} // namespace fuzz
