#pragma once

#include <string>

// Small questions and requests to the operating system's own services.

/// The boot step at which enabled packages have not been started yet.
inline constexpr int kBootStepStartingPackages = 4;
inline constexpr int kBootStepDone = 5;

/// How far the boot has come: the number in /run/quor/boot_step, kBootStepDone without that file.
int QUORSystemGetBootStep();

/// 1 on the regional edition of the operating system (regional_edition="yes" in /etc.defaults/VERSION), else
/// 0.
int QLIBCIsRegQVX();

/// 1 while the machine is part of a running high-availability cluster (/run/quor/ha_running exists), else 0.
int QUORHAIsRunning();

/// 1 when the named use of SSH ("shell") is switched on (/usr/quor/etc/ssh/registered/<use> exists), else 0.
int QUORServiceSSHIsRegister(const std::string& use);

/// Makes the firewall, when it runs, load its rules again. Negative on failure.
int QUORFwRuleHup();

/// True when access to the path is decided by an access control list rather than by its mode.
bool QUORACLIsSupport(const std::string& path);
