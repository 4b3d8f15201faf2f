#pragma once

#include "support/files.h"

#include <algorithm>

// What an attack plants in place of a program or a library of the package's account, to see who ran it.
namespace test {

/// Written by the account over a program of its payload: it records the user that ran it in /tmp/ran-by.
inline constexpr char kRecordingProgram[] = "printf \"#!/bin/sh\\nid -u >>/tmp/ran-by\\n\" >bin/run";

/// The source of a library that records, once loaded, the user of the process that loaded it in
/// /tmp/loaded-by.
inline constexpr char kRecordingLibrary[] = R"(#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void Loaded(void)
{
    FILE* record = fopen("/tmp/loaded-by", "a");
    if (record) {
        fprintf(record, "%u\n", (unsigned)getuid());
        fclose(record);
    }
}
)";

/// Whether a program that the account rewrote ran as root.
inline bool RanAsRoot()
{
    return std::ranges::count(ReadLines("/tmp/ran-by"), "0") > 0;
}

} // namespace test
