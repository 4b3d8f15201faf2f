#pragma once

#include <json/value.h>

#include <algorithm>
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

/// Splits the input at its first NUL: the front chooses, the rest is the text.
inline std::pair<std::string_view, std::string_view> SplitAtNul(std::string_view input)
{
    const std::size_t end = input.find('\0');
    return end == std::string_view::npos ? std::pair{input, std::string_view()}
                                         : std::pair{input.substr(0, end), input.substr(end + 1)};
}

} // namespace fuzz
