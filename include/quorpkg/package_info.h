#pragma once

#include "quorpkg/export.h"
#include "quorpkg/info_mask.h"

#include <json/value.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace QUORPackageTool {

/// The operator of a version constraint.
enum PKG_VERSION_COMPOP : int {
    PKG_VERSION_ANY = 0,
    PKG_VERSION_EQ = 1,
    PKG_VERSION_GT = 2,
    PKG_VERSION_LT = 3,
    PKG_VERSION_GE = 4,
    PKG_VERSION_LE = 5,
    PKG_VERSION_RANGE = 6, ///< from `version` to `max_version`, both included
};

/// Which parts of two versions such as 1.2.3-0045 are compared. Any other value always compares both.
enum PKG_COMPARE_FLAG : int {
    PKG_COMPARE_DOTTED = 0,
    PKG_COMPARE_BUILD = 1,
    PKG_COMPARE_DEFAULT = 2, ///< the dotted parts, then the builds when the other version has one
};

struct PackageBasicInfoExtraPrivate {
    std::string max_version; ///< upper bound of a PKG_VERSION_RANGE
};

/// The owner of a record's rarely used members, reached as `record.extra->member`; every copy is deep.
class QUORPKG_API PackageBasicInfoExtra {
public:
    PackageBasicInfoExtra();
    PackageBasicInfoExtra(PackageBasicInfoExtra& other);
    /// For the copies of const records inside the library.
    QUORPKG_LOCAL PackageBasicInfoExtra(const PackageBasicInfoExtra& other);
    PackageBasicInfoExtra& operator=(const PackageBasicInfoExtra& other);
    PackageBasicInfoExtra& operator=(PackageBasicInfoExtra& other);
    /// Takes the private part over and leaves a fresh one behind, so that no record is ever without one.
    // It allocates, so it cannot promise not to throw.
    // NOLINTNEXTLINE(performance-noexcept-move-constructor)
    PackageBasicInfoExtra(PackageBasicInfoExtra&& other)
        : d_(std::exchange(other.d_, new PackageBasicInfoExtraPrivate()))
    {
    }
    PackageBasicInfoExtra& operator=(PackageBasicInfoExtra&& other) noexcept
    {
        std::swap(d_, other.d_);
        return *this;
    }
    ~PackageBasicInfoExtra();

    /// Copies the members of `from` into `*to`.
    void copy(const PackageBasicInfoExtra& from, PackageBasicInfoExtraPrivate** to);

    PackageBasicInfoExtraPrivate* operator->() { return d_; }
    const PackageBasicInfoExtraPrivate* operator->() const { return d_; }

private:
    PackageBasicInfoExtraPrivate* d_;
};

/// A package name with a version, or with a constraint on its version.
struct QUORPKG_API PackageBasicInfo {
    PackageBasicInfo();
    PackageBasicInfo(std::string name, std::string version);
    PackageBasicInfo(const std::string& name, const std::string& version, const std::string& maxVersion,
                     PKG_VERSION_COMPOP op);
    PackageBasicInfo(const PackageBasicInfo& other);
    PackageBasicInfo& operator=(const PackageBasicInfo& other);
    /// Moves the strings; the private part is copied, so that no record is ever without one.
    PackageBasicInfo(PackageBasicInfo&& other) = default;
    PackageBasicInfo& operator=(PackageBasicInfo&& other) = default;
    ~PackageBasicInfo();

    /// Whether both records have the same name and "this version `op` the other's" holds.
    /// An empty version equals every version; with equal leading pieces, more pieces are higher (1.2.0
    /// > 1.2).
    bool compare(const PackageBasicInfo& other, PKG_VERSION_COMPOP op,
                 PKG_COMPARE_FLAG flag = PKG_COMPARE_DEFAULT) const;
    /// compare() with the constraint's own operator.
    bool Satisfies(const PackageBasicInfo& constraint) const { return compare(constraint, constraint.op); }

    std::string name;
    std::string version;
    PKG_VERSION_COMPOP op = PKG_VERSION_ANY;
    bool beta = false;
    PackageBasicInfoExtra extra;
};

/// The packages that a package depends on, conflicts with, breaks, replaces or provides.
struct QUORPKG_API DepPkgVector : std::vector<PackageBasicInfo> {
    using vector::vector;

    /// Appends a constraint; false for the one bundled package that cannot be named in this way.
    bool pushDepPkg(std::string name, std::string version, PKG_VERSION_COMPOP op);
    bool pushDepPkg(const std::string& name, const std::string& lower, const std::string& upper,
                    PKG_VERSION_COMPOP op);
    /// Writes {"name": {">=": "1.0"}, "unconstrained or range": ""}, or null for an empty list.
    void toJSON(Json::Value& out) const;
};

/// Packages with their versions, by name.
struct QUORPKG_API PackageBasicInfoMap : std::map<std::string, PackageBasicInfo> {
    /// Adds the package unless its name is present.
    void insertPackagae(std::string name, std::string version, bool beta, PKG_VERSION_COMPOP op);
};

/// A version of the operating system; all zero stands for "no bound".
struct OSVersionTriple {
    int major = 0;
    int minor = 0;
    int build = 0;

    bool operator==(const OSVersionTriple&) const = default;
};

/// The small-fix number of a maximum that admits every update of its build.
inline constexpr int kAnyOsUpdate = 99999;

struct PackageInfoExtraPrivate {
    bool precheckstartstop = false;
    bool use_deprecated_replace_mechanism = false;
    std::string os_name; ///< the operating systems it runs on; empty for all
    std::string qvxapplaunchname;
    OSVersionTriple os_min_ver;
    OSVersionTriple os_max_ver;
    bool ctl_uninstall = true;
    bool ctl_install = true;                       ///< from a server list
    std::set<std::string> install_dep_service_set; ///< unit names of `install_dep_services`
    std::set<std::string> start_dep_service_set;   ///< unit names of `start_dep_services`
    std::set<unsigned long> arch_codes;
    std::set<unsigned long> exclude_arch_codes;
    std::map<std::string, std::string> ui_dirs; ///< UI name to folder, parsed from `qvxuidir`
    int os_min_ver_nano = 0;
    int os_max_ver_nano = kAnyOsUpdate;
    bool support_move = false;
    bool install_on_cold_storage = false;
    DepPkgVector install_break_packages;
    DepPkgVector install_replace_packages;
    DepPkgVector install_replace_force_packages;
    DepPkgVector install_provide_packages;
};

/// The owner of a record's rarely used members, reached as `record.extra->member`; every copy is deep.
class QUORPKG_API PackageInfoExtra {
public:
    PackageInfoExtra();
    PackageInfoExtra(PackageInfoExtra& other);
    /// For the copies of const records inside the library.
    QUORPKG_LOCAL PackageInfoExtra(const PackageInfoExtra& other);
    PackageInfoExtra& operator=(const PackageInfoExtra& other);
    PackageInfoExtra& operator=(PackageInfoExtra& other);
    /// Takes the private part over and leaves a fresh one behind, so that no record is ever without one.
    // It allocates, so it cannot promise not to throw.
    // NOLINTNEXTLINE(performance-noexcept-move-constructor)
    PackageInfoExtra(PackageInfoExtra&& other) : d_(std::exchange(other.d_, new PackageInfoExtraPrivate())) {}
    PackageInfoExtra& operator=(PackageInfoExtra&& other) noexcept
    {
        std::swap(d_, other.d_);
        return *this;
    }
    ~PackageInfoExtra();

    /// Copies the members of `from` into `*to`.
    void copy(const PackageInfoExtra& from, PackageInfoExtraPrivate** to);

    PackageInfoExtraPrivate* operator->() { return d_; }
    const PackageInfoExtraPrivate* operator->() const { return d_; }

private:
    PackageInfoExtraPrivate* d_;
};

/// All that is known of one package, from its INFO file or a server's list. Members are named after INFO
/// keys.
struct QUORPKG_API PackageInfo {
    PackageInfo();
    PackageInfo(const PackageInfo& other);
    PackageInfo& operator=(const PackageInfo& other);
    /// Moves the members; the private part is copied, so that no record is ever without one.
    PackageInfo(PackageInfo&& other) = default;
    PackageInfo& operator=(PackageInfo&& other) = default;
    ~PackageInfo();

    std::string package;
    std::string version;
    std::string description; ///< in the language that was asked for
    std::string description_enu;
    std::string maintainer;
    std::string maintainer_url;
    std::string distributor;
    std::string distributor_url;
    std::string adminurl;
    std::string displayname; ///< in the language that was asked for
    std::string license;     ///< text of the archive's LICENSE
    std::string qvxuidir;
    std::string qvxappname;
    std::string qvxapppage;
    std::string helpurl;
    std::string checksum; ///< MD5 of the payload
    std::string package_icon;
    std::string package_icon_256;
    std::string report_url;
    bool beta = false;
    bool support_center = false;
    bool support_aaprofile = false;
    std::string target_volume; ///< where the package of this name is installed, if it is
    std::string support_url;
    std::vector<std::string> adminprotocol;
    std::uint32_t instuninst_restart_services = 0; ///< restart bits
    std::uint32_t startstop_restart_services = 0;  ///< restart bits
    std::uint32_t install_dep_services = 0;        ///< service bits
    std::uint32_t start_dep_services = 0;          ///< service bits
    int adminport = 0;
    bool checkport = true;
    bool startable = true; ///< false when the user may not start or stop it ("ctl_stop")
    bool install_reboot = false;
    bool is_uninstall_pages = false; ///< it has an uninstall wizard
    std::vector<std::string> arch;
    std::vector<std::string> exclude_arch;
    std::vector<std::string> model;
    std::vector<std::string> exclude_model;
    DepPkgVector install_dep_packages;
    DepPkgVector install_conflict_packages;
    Json::Value wizard;
    std::uint64_t extractsize = 0; ///< in bytes
    bool silent_install = false;
    bool silent_upgrade = false;
    bool silent_uninstall = false;
    std::string install_type;
    std::string link;       ///< from a server list: where the archive is
    std::uint64_t size = 0; ///< from a server list: the archive's bytes
    std::uint32_t type = 0; ///< from a server list
    std::string md5;        ///< from a server list: MD5 of the archive
    PackageInfoExtra extra;

    /// The name and version, to test against constraints.
    PackageBasicInfo Basic() const { return {package, version}; }
};

/// The number of an INFO key; getInfoFieldsMap() gives its name.
enum PKG_INFO_TYPE : unsigned int {
    PKG_INFO_PACKAGE = 0,
    PKG_INFO_VERSION,
    PKG_INFO_DESCRIPTION,
    PKG_INFO_DISPLAYNAME,
    PKG_INFO_MAINTAINER,
    PKG_INFO_DISTRIBUTOR,
    PKG_INFO_OS_NAME,
    PKG_INFO_ARCH,
    PKG_INFO_EXCLUDE_ARCH,
    PKG_INFO_MODEL,
    PKG_INFO_EXCLUDE_MODEL,
    PKG_INFO_ADMINPROTOCOL,
    PKG_INFO_ADMINURL,
    PKG_INFO_ADMINPORT,
    PKG_INFO_FIRMWARE,
    PKG_INFO_QVXUIDIR,
    PKG_INFO_QVXAPPNAME,
    PKG_INFO_QVXAPPPAGE,
    PKG_INFO_QVXAPPLAUNCHNAME,
    PKG_INFO_CHECKPORT,
    PKG_INFO_STARTABLE,
    PKG_INFO_HELPURL,
    PKG_INFO_INSTALL_REBOOT,
    PKG_INFO_INSTALL_DEP_PACKAGES,
    PKG_INFO_INSTALL_DEP_SERVICES,
    PKG_INFO_INSTUNINST_RESTART_SERVICES,
    PKG_INFO_STARTSTOP_RESTART_SERVICES,
    PKG_INFO_START_DEP_SERVICES,
    PKG_INFO_CHECKSUM,
    PKG_INFO_PACKAGE_ICON,
    PKG_INFO_PACKAGE_ICON_256,
    PKG_INFO_REPORT_URL,
    PKG_INFO_SUPPORT_CENTER,
    PKG_INFO_SUPPORT_AAPROFILE,
    PKG_INFO_SUPPORT_URL,
    PKG_INFO_ALLOW_ALTPORT,
    PKG_INFO_EXTRACTSIZE,
    PKG_INFO_INSTALL_CONFLICT_PACKAGES,
    PKG_INFO_DISTRIBUTOR_URL = 39,
    PKG_INFO_MAINTAINER_URL,
    PKG_INFO_SILENT_INSTALL,
    PKG_INFO_SILENT_UPGRADE,
    PKG_INFO_SILENT_UNINSTALL,
    PKG_INFO_INSTALL_TYPE,
    PKG_INFO_PRECHECKSTARTSTOP,
    PKG_INFO_USE_DEPRECATED_REPLACE_MECHANISM,
    PKG_INFO_BETA,
    PKG_INFO_OS_MIN_VER,
    PKG_INFO_OS_MAX_VER,
    PKG_INFO_CTL_UNINSTALL,
    PKG_INFO_CTL_STOP,
    PKG_INFO_INSTALL_REPLACE_PACKAGES,
    PKG_INFO_INSTALL_REPLACE_FORCE_PACKAGES,
    PKG_INFO_INSTALL_PROVIDE_PACKAGES,
    PKG_INFO_INSTALL_BREAK_PACKAGES,
    PKG_INFO_SUPPORT_MOVE,
    // The three language variants have no name of their own in the table.
    PKG_INFO_DESCRIPTION_ENU,
    PKG_INFO_DESCRIPTION_LANG,
    PKG_INFO_DISPLAYNAME_LANG,
    PKG_INFO_INSTALL_ON_COLD_STORAGE,
};

/// The name of each INFO key, by its PKG_INFO_TYPE.
QUORPKG_API std::map<unsigned long long, std::string>& getInfoFieldsMap();

/// Resets `info` and fills it from the INFO file in the package directory `path`.
/// Name, version, platforms, OS window and UI folders are always read, other fields when `mask` selects them.
/// Texts are in `language` where the package has it; with null they are the untranslated ones.
/// False when there is no INFO or one of the fields that are always read is refused.
QUORPKG_API bool PMSLoadPKGInfoFile(const std::string& path, PackageInfo& info, const char* language,
                                    PKG_INFO_ADDITIONAL mask);

/// Fills a fresh record from an entry of a server's list.
/// False when the entry is not an object or a member has a type that cannot be converted.
QUORPKG_API bool PMSMapJsonToPackageInfo(const Json::Value& entry, PackageInfo& info);

QUORPKG_API OSVersionTriple PMSGetOSMinVer(PackageInfo& info);
QUORPKG_API OSVersionTriple PMSGetOSMaxVer(PackageInfo& info);
QUORPKG_API int PMSGetOSMinVerNano(PackageInfo& info);
QUORPKG_API int PMSGetOSMaxVerNano(PackageInfo& info);
QUORPKG_API bool PMSGetCtlUninstall(const PackageInfo& info);
QUORPKG_API bool PMSGetSupportMove(const PackageInfo& info);
QUORPKG_API bool PMSGetIntallOnColdStorage(const PackageInfo& info);
QUORPKG_API std::string PMSGetAppLaunchName(const PackageInfo& info);
QUORPKG_API DepPkgVector PMSGetBreakPkgs(const PackageInfo& info);
QUORPKG_API DepPkgVector PMSGetReplacePkgs(const PackageInfo& info);
QUORPKG_API DepPkgVector PMSGetReplaceForcePkgs(const PackageInfo& info);
QUORPKG_API DepPkgVector PMSGetProvidePkgs(const PackageInfo& info);

/// The system user of an installed package; empty when it cannot be resolved.
QUORPKG_API std::string PMSGetPkgUserName(const std::string& package);

} // namespace QUORPackageTool
