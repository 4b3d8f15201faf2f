#pragma once

#include <optional>
#include <string>
#include <vector>

// An upgrade keeps in its package's intent what a repeat needs to finish it once the process has died: the
// version that was installed, whether it ran, and what it stopped to start again. The old version's removal
// takes the first two from the registry, and a stop leaves nothing there that says what ran.
namespace QUORPackageCore {

class Intent;

struct UpgradeRecord {
    std::string from;
    bool running = false;
    /// The package and the dependers that the upgrade stops, in the order in which they stop.
    std::vector<std::string> restart;
};

/// Writes the record into the package's intent, which the operation's first event has made.
bool RecordUpgrade(const std::string& name, const UpgradeRecord& record);
/// Leaves the record for the repeat of an upgrade that has failed, in an intent of no process.
bool LeaveUpgradeRecord(const std::string& name, const UpgradeRecord& record);
/// The record in the package's intent, also one that a dead process left.
std::optional<UpgradeRecord> FindUpgradeRecord(const std::string& name);
/// Ends the record in the package's intent, once the upgrade that it records is whole.
bool EndUpgradeRecord(const std::string& name);
/// Ends the record that a dead process left, once what it records is done; one of a live upgrade stays.
bool EndLeftUpgradeRecord(const std::string& name);
/// Whether the record in the package's intent is one that a dead process left.
bool IsLeftUpgradeRecord(const std::string& name);
/// An intent that holds one outlives its process, until an operation on the package ends.
bool HoldsUpgradeRecord(const Intent& intent);
/// A new intent of the package takes over the record of one whose process has died.
void KeepUpgradeRecord(const Intent& dead, Intent& successor);

} // namespace QUORPackageCore
