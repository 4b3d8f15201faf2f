#pragma once

// What a power cut during an operation leaves on the disk.
//
// The disk is ext4's with delayed allocation. Metadata (new files and folders, names, renames, links and
// unlinks) reaches it in the order of the calls. A file's data reaches it only when that file is fsynced or
// fdatasynced, or its file system is synced (syncfs, sync), after the write. sync_file_range commits no
// allocation, so it flushes nothing, and ext4's habit of flushing a file that replaces another by a rename is
// a heuristic, no promise, so it is left out. At a cut, every file whose data was written after its last
// flush is left empty, as delayed allocation leaves it.
//
// An operation runs under strace, which kills it at a chosen call, before that call takes effect, and logs
// every call up to there of it and of the tools it runs. The disk after the cut is what the processes left,
// with the model applied to the files that the log shows as written and not flushed.
#include "support/files.h"

#include <map>
#include <ostream>
#include <sys/types.h>

namespace test {

/// The registry and the payload of package "demo", which a picture holds.
inline const std::string kRegistry = "/var/packages/demo";
inline const std::string kPayload = "/volume1/@appstore/demo";

// One call that took effect or was cut: "name(arguments) = result", its paths resolved.
struct Call {
    pid_t pid = 0;
    std::string name;
    std::string arguments;
    std::string result;

    bool Succeeded() const { return !result.empty() && result[0] != '-' && result[0] != '?'; }
};

// The result of an operation's command under strace, cut before the call `cut` such as "renameat2:2", the
// second of that process.
struct Traces {
    std::vector<Call> calls;
    bool succeeded = false;
    std::string output;
    // Whether strace killed the operation's own process.
    bool cut = false;
};

/// The command under strace, killed before the call `cut`, such as "renameat2:2", if one is given.
Traces Traced(const std::string& command, const std::string& cut = "");

/// Empties what a cut after the calls would lose, and gives those files.
Strings LoseUnflushed(const std::vector<Call>& calls);

/// Where to cut an operation whose uncut run logged `calls`.
Strings CutsOf(const std::vector<Call>& calls);

// What a whole version is: every file of its registry and payload with its content, and every link with its
// target. Taken from an install that ran through.
using Picture = std::map<std::string, std::string>;

// A state that the system may show: nothing, or a version whole as its operation left it, and what the
// list shows of it.
struct DiskState {
    Picture picture;
    Strings listed;

    bool operator==(const DiskState&) const = default;
};

DiskState DiskNow();
std::string Describe(const DiskState& state);
void PrintTo(const DiskState& state, std::ostream* out);
/// The paths where two pictures differ, with the content of each.
std::string Differences(const Picture& left, const Picture& right);
/// Whether the package command lists package "demo" as broken.
bool IsListedBroken();
/// The files that a cut emptied beyond the registry, the payload, the logs and the temporaries.
Strings LostElsewhere(Strings lost);
/// A cut that emptied these files leaves the old state, the whole new one, or one that the list shows broken.
void ExpectOldNewOrListedBroken(const Strings& emptied, const DiskState& cut, const DiskState& old,
                                const DiskState& whole);

} // namespace test
