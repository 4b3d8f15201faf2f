#pragma once

#include "core/roots_entries.h"
#include "core/tmp_dirs.h"
#include "util/path.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace QUORPackageTool {

inline constexpr char kPackagesDir[] = "/var/packages";
inline constexpr char kSystemInstallPath[] = "/usr/local/packages";
inline constexpr char kControlScriptName[] = "start-stop-status";

/// The paths of one package's tree: an installed package's, or an unpacked archive's.
class PackagePaths {
public:
    /// The name is not checked here: one from outside must pass IsPlainName first.
    static PackagePaths Installed(const std::string& name) { return At(kPackagesDir + ("/" + name)); }
    static PackagePaths At(std::string dir) { return PackagePaths(std::move(dir)); }

    const std::string& Dir() const { return dir_; }
    std::string File(std::string_view relative) const { return (dir_ + '/').append(relative); }

    std::string Info() const { return File("INFO"); }
    std::string Conf() const { return File("conf"); }
    std::string Privilege() const { return File("conf/privilege"); }
    std::string Resource() const { return File("conf/resource"); }
    std::string ResourceOwn() const { return File("conf/resource.own"); }
    std::string Wizards() const { return File("WIZARD_UIFILES"); }
    std::string Scripts() const { return File("scripts"); }
    std::string Script(std::string_view name) const { return File("scripts/").append(name); }
    std::string ControlScript() const { return Script(kControlScriptName); }

    /// The payload of an unpacked archive.
    std::string Payload() const { return File("package"); }
    /// Root's copies of the payload's files of root's (see package_pins.h).
    std::string Pins() const { return File("pins"); }
    /// Root's commands that run the linked commands of a package that the maker did not sign.
    std::string Commands() const { return File("commands"); }

    /// The links of an installed package.
    std::string Target() const { return File("target"); }
    std::string Etc() const { return File("etc"); }
    std::string Var() const { return File("var"); }
    std::string Tmp() const { return File("tmp"); }
    std::string Home() const { return File("home"); }

    std::string EnabledMarker() const { return File("enabled"); }
    std::string InstallingMarker() const { return File("installing"); }
    std::string StartFailedMarker() const { return File("startFailed"); }
    std::string StoppedByDepLimitMarker() const { return File("stoppedByDepLimit"); }

private:
    explicit PackagePaths(std::string dir) : dir_(std::move(dir)) {}

    std::string dir_;
};

/// The generated unit that runs the package.
inline std::string GetPackageUnitName(const std::string& name)
{
    return "pkgctl-" + name + ".service";
}

/// The slice that holds every process of the package, its unit's and its scripts'. To systemd a "-" in a
/// slice's name would mean a slice within a slice.
inline std::string PackageSliceName(std::string name)
{
    std::ranges::replace(name, '-', '_');
    return name + ".slice";
}

/// Another package of the registry whose slice has the name of this one's, as "a-b" and "a_b" have: empty
/// when there is none, nothing when the registry cannot be read. Then a stop or removal of either must leave
/// the slice alone.
std::optional<std::string> PackageSharingSlice(const std::string& name);

/// The slices of these names are systemd's own, and hold everything that runs on the machine.
inline bool IsSliceReserved(const std::string& package)
{
    return package == "system" || package == "user" || package == "machine";
}

/// The slice that the package's scripts run in, and what they leave running, also in a session of its own,
/// until the package's stop or removal; nothing for a name that is no plain one or that systemd's own slices
/// have.
inline std::optional<std::string> ScriptSliceName(const std::string& package)
{
    if (!util::IsPlainName(package) || IsSliceReserved(package)) {
        return std::nullopt;
    }
    return PackageSliceName(package);
}

/// The longest package name. With the longest prefix that a name gets in a file's name, a task's, it stays
/// far within the limit of one.
inline constexpr std::size_t kMaxPackageNameLength = 128;

/// A name that the package's unit, slice, account and folders can all take: ASCII letters, digits, '.', '-'
/// and '_', not led by '.' or '-' (a hidden folder, an option to the account tools), not digits and points
/// alone (to those tools a numeric id), not one of systemd's own slices, and not the name of one of root's
/// own entries beside the packages' folders. '@' would make the unit a template's, and leads the volumes'
/// folders of the system.
inline bool IsUsablePackageName(std::string_view name)
{
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.';
    };
    return !name.empty() && name.size() <= kMaxPackageNameLength && std::ranges::all_of(name, allowed) &&
           name.front() != '.' && name.front() != '-' && name.find_first_not_of("0123456789.") != name.npos &&
           !IsSliceReserved(std::string(name)) &&
           std::ranges::find(QUORPackageCore::kRootsEntries, name) ==
               std::end(QUORPackageCore::kRootsEntries);
}

/// Whether a package that the maker did not sign may give `name` to what it makes in a namespace that every
/// package and the system share by name: its own name, or a name that no package can have, such as its own
/// followed by a space. Anything else, "NAME-more" too, could be another package's own, which the first to
/// come would keep from it. A namespace that does not tell case apart gives both names in lower case.
inline bool IsOwnOrNoPackagesName(std::string_view package, std::string_view name)
{
    return name == package || !IsUsablePackageName(name);
}

/// A name that no package has or can have: not a plain name, or one that no package can take and that no
/// package installed before that rule holds. Operations refuse it, where for another absent name they have
/// nothing to do.
inline bool NamesNoPackage(const std::string& name)
{
    return !util::IsPlainName(name) ||
           (!IsUsablePackageName(name) && !util::IsPresent(PackagePaths::Installed(name).Dir()));
}

/// The folders of the files that root makes anew for a package's scripts before each, and reads back: only
/// root may write in them, and the accounts may only pass through to their own files.
inline constexpr char kScriptMessageDir[] = "script-message";
inline constexpr char kInstallProgressDir[] = "install-progress";
inline constexpr mode_t kScriptFilesDirMode = 0711;

/// Where the package's scripts leave a message for the user.
inline std::string ScriptMessagePath(const std::string& name)
{
    return std::string(kOwnRunDir) + '/' + kScriptMessageDir + '/' + name;
}

/// "/volume1" of "/volume1/@appstore/app": the text before the second slash.
inline std::string TopFolderOf(const std::string& path)
{
    const std::size_t first = path.find('/');
    return first == std::string::npos ? path : path.substr(0, path.find('/', first + 1));
}

/// Why the order in which the packages related to `package` start or stop could not be had, as a cause:
/// what the registry's reader tells of it is only that it failed.
std::string OrderFailureCause(const std::string& package);

} // namespace QUORPackageTool
