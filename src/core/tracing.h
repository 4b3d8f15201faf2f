#pragma once

namespace QUORPackageCore {

/// Gives the operation that begins a trace of its own, timed from here, while this process traces. Called
/// where a host's call begins one, and not within another operation, whose trace it would end.
void BeginTrace();

} // namespace QUORPackageCore
