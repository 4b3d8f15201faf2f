#pragma once

// Service definitions (".sc" files), which tell the firewall and the router set-up about a package's
// ports. They are kept in /usr/local/etc/services.d. Each call gives 0, or -1 with the core error set.

#include <string>

/// Registers the definition file `source` under `baseName`.
int QUORServiceConfInstallBaseName(const std::string& baseName, const std::string& source);

/// Replaces the definition that is registered under `baseName`.
int QUORServiceConfUpdateBaseName(const std::string& baseName, const std::string& source);

int QUORServiceConfRemoveBaseName(const std::string& baseName);
