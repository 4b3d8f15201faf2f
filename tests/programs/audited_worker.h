#pragma once

/// What the gate's audit and the program that it traces agree on. The program runs one worker's acquire,
/// upgrade and release for each package that it is given, as a process of its own, so that strace sees each
/// call of the library and of the programs that it starts:
///
///     audited_worker STEPS TYPE PREINST ACQUIRE-TIMING RELEASE-TIMING PACKAGE...
///
/// With PREINST 1, each acquire runs the preinst timing first, as an install does.
/// The packages are placed and their requests set. Each step writes STEPS/step.<index>: the package, the
/// step, whether it succeeded, and what the records of names and the stores of the services in kStores held
/// before and after it. The trace shows where a step begins and ends by a look-up of a path below
/// kStepMarker.
namespace test::audited_worker {

inline constexpr char kStepMarker[] = "/<gate-audit>/";
inline constexpr char kBegin[] = "begin/";
inline constexpr char kEnd[] = "end/";
/// Where the services of the OS keep the entries that have no files: every JSON document of the folder that
/// ends in '/', and the file otherwise.
inline constexpr const char* kStores[] = {"/var/lib/qvx/", "/usr/local/share/notification/config",
                                          "/usr/local/share/quorpkg/global"};

} // namespace test::audited_worker
