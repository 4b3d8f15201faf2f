#pragma once

#include "quorpkg/install.h"
#include "quorpkg/uninstall.h"
#include "support/package.h"
#include "support/processes.h"

namespace test {

/// The defaults, without what needs a booted system: the reload and the start.
QUORPackageCore::PackageInstallParam Unbooted();

/// These run the library's services and give the document of the operation's context.
Json::Value TryInstall(const std::string& archive, const QUORPackageCore::PackageInstallParam& param = {});
Json::Value TryUninstall(const std::string& name, const QUORPackageCore::PackageUninstallParam& param = {});
/// Throws when the install fails.
Json::Value Install(const TestPackage& package, const QUORPackageCore::PackageInstallParam& param = {});
/// Tries an unbooted install of an archive that is not the maker's.
Json::Value InstallAsStranger(const TestPackage& package);
/// A package that runs as an account of its own, as one that is not the maker's must; `morePrivileges` are
/// further members of its privileges, each with a leading comma.
TestPackage Stranger(const std::string& name, const std::string& morePrivileges = "");
/// What a host program does with an archive from anywhere: it installs it, booted, without asking for the
/// maker's signature, and gives the document of its context.
Json::Value InstallFromQbx(const TestPackage& package, Signer signer = Signer::kStranger);
/// The same for the maker's archive: its signature lets a package use every worker, and its account is still
/// nobody's to trust.
Json::Value InstallMakers(const TestPackage& package);
/// What an installed package's account runs in its payload, once it has been taken over.
Outcome AsAccount(const std::string& name, const std::string& commands);

/// The error code of such a document.
int CodeOf(const Json::Value& outcome);
/// "level id first-argument" of each entry of the system's event log.
Strings EventLog();

/// A package with every script and a resource worker at every timing, each of which reports a step, such as
/// "demo 1 preinst", "demo 1 start" or "demo 1 acquire-postinst".
TestPackage TracedPackage(const std::string& name, const std::string& version);
/// The steps since the last call.
Strings TakeSteps();
/// Lets a step fail, and a script then leave the message "<step> failed". An empty step ends that.
void FailAt(const std::string& step);
/// Lets a step wait until another, or none, is named.
void PauseAt(const std::string& step);
bool IsPaused();

/// Writes data of the user's into the folders of package "demo" that outlive its versions.
void WriteUserData();
/// Whether that data is still there, whole.
bool IsUserDataIntact();

} // namespace test
