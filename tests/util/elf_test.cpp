/*
 * Builds small shared libraries with different run paths and checks whether the loader's search
 * for their libraries is judged to stay in system folders.
 */
#include "support/files.h"
#include "support/processes.h"
#include "util/elf.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace test {
namespace {

bool KeepsTheLoaderInSystemFolders(const std::string& path)
{
    const util::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A failed open also gives false, so a missing file cannot pass where true is expected.
    return file && util::KeepsTheLoaderInSystemFolders(file.Get());
}

TEST(Elf, TellsWhereTheLoaderLooksForAFilesLibraries)
{
    WriteFile("/tmp/lib.c", "int f(void) { return 0; }\n");
    // With --disable-new-dtags the linker writes DT_RPATH instead of DT_RUNPATH. The path with
    // ".." begins in /usr/lib but resolves to /var/packages/demo, and in "/lib:/tmp" one outside
    // entry is enough for false.
    const struct {
        const char* linking;
        bool system;
    } kCases[] = {
        {"", true},
        {"-Wl,-rpath,/usr/lib/extra", true},
        {"-Wl,--disable-new-dtags,-rpath,/var/packages/demo/target", false},
        {"-Wl,-rpath,/usr/lib/../../var/packages/demo", false},
        {"-Wl,-rpath,'$ORIGIN'", false},
        {"-Wl,-rpath,/lib:/tmp", false},
    };
    for (const auto& [linking, system] : kCases) {
        Shell(std::string("cc -shared -fPIC -o /tmp/lib.so /tmp/lib.c ") + linking);
        EXPECT_EQ(KeepsTheLoaderInSystemFolders("/tmp/lib.so"), system) << linking;
    }
    WriteFile("/tmp/text", "#!/bin/sh\n");
    EXPECT_TRUE(KeepsTheLoaderInSystemFolders("/tmp/text"));
    // The ELF magic without a whole header must give false, unlike a script. The literal is split
    // because the hex escape would otherwise take in the E.
    WriteFile("/tmp/broken", "\x7f"
                             "ELF\x02\x01 and nothing more");
    EXPECT_FALSE(KeepsTheLoaderInSystemFolders("/tmp/broken"));
}

} // namespace
} // namespace test
