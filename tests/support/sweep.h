#pragma once

#include "support/files.h"

namespace test {

/// The packages that a sweep's operation works on: a batch installs one that needs another, and starts that
/// one, whose unit may still start after the batch is killed.
inline const Strings kSweptPackages = {"app", "base", "demo"};

/// The package command, which each operation of a sweep runs as a process of its own.
inline constexpr char kPackageCommand[] = "/usr/quor/bin/quorpkg";

/// "package version status" of each package in a list.
Strings Listed(const Json::Value& list);
/// What the package command lists, from a process of its own.
Strings Listing();
/// "package version" of each tree in the registry, from its INFO.
Strings Registered();

/// What a user and the system see of the packages, and every name in the folders that an operation writes to:
/// a temporary, extraction, staged tree or account left behind shows here, but not which caches were built
/// since, as the caches that the list is read from are compared with it. The shared parent of the upgrade
/// folders and root's folder of resource records, which a repair makes, stay as the parent of the extractions
/// does. The task registry and the account files are the system's, and so are the temporaries that their
/// writers leave when they are killed.
struct SystemState {
    Strings listing;
    bool running = false; ///< whether package "demo" runs
    Strings names;
    /// What each package's records of its resources say: a repair that leaves every name in place may still
    /// leave another account of what the package holds.
    std::string records;
};

SystemState StateNow();

/// The names that one state has and the other lacks, each marked with the state that has it.
std::string NamesApart(const SystemState& expected, const SystemState& actual);

void ExpectSame(const SystemState& expected, const SystemState& actual);

/// Nothing is listed or runs, and every name is one of those that `kept` has. The temporary of a record that
/// a killed writer left is swept by the next writer of its folder, and a killed script's progress goes with
/// the temporary folder.
void ExpectNoMoreThan(const SystemState& kept, const SystemState& actual);

/// What holds at every instant: the list shows what the registry holds, a package that is listed as healthy
/// has its tree, payload, units and account, and runs exactly when the list says so; one that is not listed
/// does not run.
void ExpectConsistent();

/// Waits until what a killed operation on the packages of a sweep left to systemd and their locks are done
/// with.
void AwaitTheKilledOperation();

} // namespace test
