#pragma once

#include "support/files.h"

namespace test {

/// The kinds of system calls that a traced run counts.
enum class CallKind {
    kRename,  ///< rename, renameat, renameat2
    kUnlink,  ///< unlink, unlinkat
    kWrite,   ///< write
    kFork,    ///< clone, clone3, fork, vfork
    kMkdir,   ///< mkdir, mkdirat
    kRmdir,   ///< rmdir
    kSymlink, ///< symlink, symlinkat
    kLink,    ///< link, linkat
    kChown,   ///< chown, fchown, lchown, fchownat
    kChmod,   ///< chmod, fchmod, fchmodat, fchmodat2
    kFsync,   ///< fsync, fdatasync
    kFlock,   ///< flock
    kCreate,  ///< creat, and open and openat with O_CREAT
};

/// The kind of a name such as "rename" or "create", the words of the comments above; throws for another.
CallKind CallKindNamed(const std::string& name);

struct TracedRun {
    int status;  ///< the exit status, or 128 plus the signal
    long calls;  ///< of the kind, by every process of the run, up to the kill
    bool killed; ///< whether the run reached the call at which it was to be killed
};

/// Runs a program, given by its path and arguments, with every process that it starts traced, and counts the
/// calls of a kind in the order in which they are made, across them all. On entry to call number `killAt`
/// (from 1), before the call is made, every process of the run is killed; 0 kills none. It waits for
/// every child of the caller, so that none of the run outlives it: the caller has no others.
TracedRun RunTraced(const Strings& command, CallKind kind, long killAt = 0);

} // namespace test
