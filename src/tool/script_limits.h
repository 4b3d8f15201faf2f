#pragma once

#include <chrono>
#include <cstddef>

namespace QUORPackageTool {

/// How long a query waits for a package's script: its status, its log or a wizard. A script that runs longer
/// is killed with what it started in its process group, and the query answers without it.
inline constexpr std::chrono::seconds kScriptQueryTimeLimit{10};
/// How much of what such a script writes for the query is held; more kills it the same way.
inline constexpr std::size_t kScriptQueryOutputLimit = 16UL * 1024 * 1024;
/// The most that root reads into memory of a file that a package brings or that its account can fill: its
/// settings, texts, wizards and icons.
inline constexpr std::size_t kPackageFileLimit = 16UL * 1024 * 1024;
/// The most sections and bytes of a package's file of dependencies or conflicts. Each install reads the
/// conflicts of every installed package, so these also bound what one package adds to all later installs.
inline constexpr std::size_t kDependencySectionLimit = 4096;
inline constexpr std::size_t kDependencyFileLimit = 256UL * 1024;
/// The most sections of a package's file of texts, its strings or its mails, which root parses once for each
/// operation.
inline constexpr std::size_t kTextsSectionLimit = 4096;
/// The size at which a package's log in /var/log/packages keeps only its latest kPackageLogKept bytes: it
/// lies on the system volume, and a daemon that a script leaves behind may write into it for as long as it
/// runs.
inline constexpr std::size_t kPackageLogLimit = 4UL * 1024 * 1024;
inline constexpr std::size_t kPackageLogKept = 1UL * 1024 * 1024;

} // namespace QUORPackageTool
