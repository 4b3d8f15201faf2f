#pragma once

#include "support/package.h"

namespace test {

/// Places the package, announces it and generates its units. Its scripts run as root.
void PlaceWithUnits(TestPackage package);

/// Gives the system a service made of these lines of the [Service] section. It stays active once started.
void WriteService(const std::string& name, const std::string& lines = "");

/// What systemd itself says, for a booted sandbox.
std::string UnitProperty(const std::string& unit, const std::string& property);
bool IsPackageActive(const std::string& package);
bool IsPackageEnabled(const std::string& package);
/// How often syslog-ng was reloaded, once it has done all that it was asked.
std::size_t LoggerReloads();

/// A package whose control script keeps its state in /run/up/NAME and notes each start, stop and prestop in
/// the journal below as "start NAME". `first` are shell commands that it runs before anything else.
TestPackage Controlled(const std::string& name, const std::string& first = "");
/// What those scripts noted since the last call.
Strings TakeControlJournal();

} // namespace test
