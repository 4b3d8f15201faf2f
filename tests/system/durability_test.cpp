#include "support/files.h"
#include "support/lifecycle.h"
#include "support/processes.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace test {
namespace {

// The calls of an install by the package command that flush or rename, each "pid call(arguments) = result".
Strings TraceFlushesAndRenames(const std::string& archive)
{
    const std::string trace = "/tmp/install.trace";
    Shell(kStrace + std::string("-f -qq -e trace=syncfs,fsync,rename,renameat,renameat2 -o ") + trace +
          " /usr/quor/bin/quorpkg install " + archive);
    return ReadLines(trace);
}

std::ptrdiff_t IndexOf(const Strings& calls, const std::string& part)
{
    const auto found =
        std::ranges::find_if(calls, [&](const std::string& call) { return util::Contains(call, part); });
    EXPECT_NE(found, calls.end()) << "no call with " << part;
    return found - calls.begin();
}

// A power cut after the swap that lists the new tree must not find the payload empty: the volume is flushed
// after the payload's last move and before the swap, in an install and in an upgrade.
TEST(Durability, ThePayloadIsFlushedBeforeItsTreeIsSwappedIn)
{
    for (const char* version : {"1", "2"}) {
        SCOPED_TRACE(version);
        const Strings calls = TraceFlushesAndRenames(TestPackage("demo", version).Pack());
        const std::ptrdiff_t moved = IndexOf(calls, "\"/volume1/@appstore/demo\"");
        const std::ptrdiff_t swapped = IndexOf(calls, "\"@staged/demo\", ");
        const auto flushes =
            std::count_if(calls.begin() + moved, calls.begin() + swapped,
                          [](const std::string& call) { return util::Contains(call, "syncfs("); });
        EXPECT_GE(flushes, 1) << util::Join(calls, "\n");
    }
}

} // namespace
} // namespace test
