/*
 * Declares the handlers that check the values of a package's INFO table and store them, one field
 * per handler, in a PackageInfo record. An InfoLoader passes a selector to its current factory,
 * which returns a new handler; the caller runs LoadValueToInfo on it and then deletes it. The base
 * class drives a load: Init resets the field, then each key's text is fetched with GetRawValue,
 * judged with the help of IsKeyRequired and handed to SaveValueToPkgInfo. Derived classes supply
 * the keys through their constructor and override just the steps in which their field differs.
 * What a selector means depends on the factory in use, so the two have to be changed together.
 */
#pragma once

#include "quorpkg/export.h"
#include "quorpkg/package_info.h"

#include <map>
#include <string>
#include <vector>

// Declared at global scope on purpose: first named inside the namespace below, it would become a
// different type. Only pointers to it are used here, so the full definition is not needed.
struct QLIBSZHASH;

// The handlers with which PMSLoadPKGInfoFile checks the values of an INFO file and stores them in a record.
namespace QUORPackageTool {

/// The mask bit that selects each optional key, by PKG_INFO_TYPE. Every other key is always read.
QUORPKG_API extern const std::map<unsigned long long, PKG_INFO_ADDITIONAL> g_MappingPKGInfoAdditional;

/// Handles one field of a record, which may draw on several keys.
class QUORPKG_API InfoFieldBase {
public:
    // Virtual because callers get handlers as InfoFieldBase pointers and delete them through that
    // type, while some derived classes own strings.
    virtual ~InfoFieldBase();

    /// Resets the field and stores the value of each key in turn. Stops with false at one that is refused.
    virtual bool LoadValueToInfo(QLIBSZHASH* hash, PackageInfo& info);
    /// The key's value in the INFO file's table; empty when it is missing.
    virtual std::string GetRawValue(QLIBSZHASH* hash, PKG_INFO_TYPE type);
    // Runs before the first key of a load. A field that is appended to, or that keeps its old
    // content when a key is empty, has to be reset here, or a reused record would carry over
    // values of another package.
    virtual void Init(PackageInfo& info);
    /// Whether an empty value is refused.
    virtual bool IsKeyRequired(PKG_INFO_TYPE type);
    // Called for one key at a time; `type` tells a handler with several keys which one `value`
    // came from. A false result ends the load, so the handler's later keys are not read.
    virtual bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) = 0;

protected:
    /// An empty language stands for the system's.
    explicit InfoFieldBase(std::vector<PKG_INFO_TYPE> keys, const std::string& language = "enu");

    // Hidden although the class is exported: a handler derived inside the library can call it, but
    // a host program that derives its own cannot link to it.
    QUORPKG_LOCAL std::string KeyName(PKG_INFO_TYPE type) const;

private:
    // The order matters: keys are loaded from first to last, so for handlers where the first value
    // decides, it is also the order of preference. Derived classes cannot change the list after
    // construction.
    std::vector<PKG_INFO_TYPE> keys_;
    // Private to the base, so a derived class passes its language up once and reaches it again
    // only through base methods.
    std::string language_;
};

// The common interface lets InfoLoader switch between both kinds of key without knowing the
// handlers. Both kinds share one integer type for selectors, so the compiler cannot catch a
// mix-up: the number 4 is a PKG_INFO_TYPE value to GeneralFieldFactory, but the single bit 1 << 2
// to AdditionalFieldFactory.
class QUORPKG_API InfoFieldFactory {
public:
    // Virtual because InfoLoader deletes a replaced factory through this type.
    virtual ~InfoFieldFactory();

    /// A new handler for `selector`, which the caller deletes, or null when there is none.
    virtual InfoFieldBase* CreateInfoField(unsigned long long selector) = 0;
};

/// Makes the handlers of the keys that are always read, selected by PKG_INFO_TYPE.
class QUORPKG_API GeneralFieldFactory : public InfoFieldFactory {
public:
    InfoFieldBase* CreateInfoField(unsigned long long type) override;
};

/// Makes the handlers of the optional fields, selected by one InfoMask bit.
class QUORPKG_API AdditionalFieldFactory : public InfoFieldFactory {
public:
    // The language is of use to InfoDescription and InfoDisplayName, the package path to
    // InfoDepPkgs and InfoConflictPkgs; the other handlers have constructors without parameters.
    AdditionalFieldFactory(const std::string& language, const std::string& packagePath);

    // Takes one bit, not a combined mask. A caller with the mask 5 has to ask twice, with 1 and
    // with 4. A new optional key also needs its entry in g_MappingPKGInfoAdditional, since a key
    // without one counts as always read.
    InfoFieldBase* CreateInfoField(unsigned long long bit) override;

private:
    // Copies, so the strings given to the constructor may go away while the factory lives on.
    std::string language_;
    std::string packagePath_;
};

// The handlers, one for each field. The general ones read the keys that are always read; the others one mask
// bit.

class QUORPKG_API InfoName : public InfoFieldBase {
public:
    InfoName();
    // Only the handlers for name, version, arch and maintainer override this; the others keep the
    // base's answer. A missing key and an empty value look the same here, because GetRawValue
    // returns an empty string for both.
    bool IsKeyRequired(PKG_INFO_TYPE type) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoVersion : public InfoFieldBase {
public:
    InfoVersion();
    bool IsKeyRequired(PKG_INFO_TYPE type) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoOSName : public InfoFieldBase {
public:
    InfoOSName();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoArch : public InfoFieldBase {
public:
    InfoArch();
    // Matters even where a value is required: when the load is refused, the record is left with
    // the reset value and not with that of an earlier package.
    void Init(PackageInfo& info) override;
    bool IsKeyRequired(PKG_INFO_TYPE type) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoExcludeArch : public InfoFieldBase {
public:
    InfoExcludeArch();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoModel : public InfoFieldBase {
public:
    InfoModel();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoExcludeModel : public InfoFieldBase {
public:
    InfoExcludeModel();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoQvxUiDir : public InfoFieldBase {
public:
    InfoQvxUiDir();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoCheckServicedPort : public InfoFieldBase {
public:
    InfoCheckServicedPort();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoCheckSum : public InfoFieldBase {
public:
    InfoCheckSum();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoSupportAAProfile : public InfoFieldBase {
public:
    InfoSupportAAProfile();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoExtractSize : public InfoFieldBase {
public:
    InfoExtractSize();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoPreStartStop : public InfoFieldBase {
public:
    InfoPreStartStop();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoUseDeprecatedReplace : public InfoFieldBase {
public:
    InfoUseDeprecatedReplace();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoOsMinVer : public InfoFieldBase {
public:
    InfoOsMinVer();
    // Both the field and `done` need their start value before the first key. If `done` stayed true
    // from an earlier load, no key of the next one could decide. With the values "", "7.0" and
    // "6.0", the second key decides and the third is ignored.
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;

private:
    bool done = false; ///< the first key with a value has decided
};

// Unlike InfoOsMinVer it keeps no `done` flag, so whoever adds a key here has to settle in
// SaveValueToPkgInfo which value wins.
class QUORPKG_API InfoOsMaxVer : public InfoFieldBase {
public:
    InfoOsMaxVer();
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoDescription : public InfoFieldBase {
public:
    explicit InfoDescription(const std::string& language);
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoBeta : public InfoFieldBase {
public:
    InfoBeta();
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoDistributor : public InfoFieldBase {
public:
    InfoDistributor();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoDistributorUrl : public InfoFieldBase {
public:
    InfoDistributorUrl();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoMaintainer : public InfoFieldBase {
public:
    InfoMaintainer();
    bool IsKeyRequired(PKG_INFO_TYPE type) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoMaintainerUrl : public InfoFieldBase {
public:
    InfoMaintainerUrl();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoQvxAppNames : public InfoFieldBase {
public:
    InfoQvxAppNames();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoHelpUrl : public InfoFieldBase {
public:
    InfoHelpUrl();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoReportUrl : public InfoFieldBase {
public:
    InfoReportUrl();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

// Its `done` flag is state of a running load, so one handler must not serve two loads at the same
// time.
class QUORPKG_API InfoCtlStop : public InfoFieldBase {
public:
    InfoCtlStop();
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;

private:
    bool done = false; ///< the first key with a value has decided
};

class QUORPKG_API InfoSupportUrl : public InfoFieldBase {
public:
    InfoSupportUrl();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoInstallReboot : public InfoFieldBase {
public:
    InfoInstallReboot();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoPackageUrl : public InfoFieldBase {
public:
    InfoPackageUrl();
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

// Silent install, upgrade and uninstall have a handler each, so that each can be selected and
// reset without touching the other two.
class QUORPKG_API InfoSilentInstall : public InfoFieldBase {
public:
    InfoSilentInstall();
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoSilentUpgrade : public InfoFieldBase {
public:
    InfoSilentUpgrade();
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoSilentUninstall : public InfoFieldBase {
public:
    InfoSilentUninstall();
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoInstallType : public InfoFieldBase {
public:
    InfoInstallType();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoSupportCenter : public InfoFieldBase {
public:
    InfoSupportCenter();
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoDepPkgs : public InfoFieldBase {
public:
    explicit InfoDepPkgs(const std::string& packagePath);
    // The parsers PMSLoadDepConfFile and PMSExplodeDepPKGString append to the list they are given.
    // A list filled through them has to be emptied first: `web>=1.0:db[1.0,2.0]` gives two
    // entries, and a second load into the same list would make four.
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;

private:
    // A copy, because the caller may still hold this handler after SetFactory has deleted the
    // factory that made it.
    std::string path; ///< the package directory, whose dependency file holds over the INFO value
};

// Separate from InfoInstallDepServices, just as unmet services have one error code for a start
// (260) and another for an install (286).
class QUORPKG_API InfoStartDepServices : public InfoFieldBase {
public:
    InfoStartDepServices();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoIcon : public InfoFieldBase {
public:
    InfoIcon();
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

// Combines a language with a `done` flag, so the order of the keys given to the base decides which
// name is preferred and which ones are fallbacks.
class QUORPKG_API InfoDisplayName : public InfoFieldBase {
public:
    explicit InfoDisplayName(const std::string& language);
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;

private:
    bool done = false; ///< the first key with a value has decided
};

class QUORPKG_API InfoRestartServices : public InfoFieldBase {
public:
    InfoRestartServices();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoInstallDepServices : public InfoFieldBase {
public:
    InfoInstallDepServices();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

// Takes the package directory for the same reason as InfoDepPkgs; PMSLoadDepConfFile reads both
// the PKG_DEPS and the PKG_CONX file.
class QUORPKG_API InfoConflictPkgs : public InfoFieldBase {
public:
    explicit InfoConflictPkgs(const std::string& packagePath);
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;

private:
    std::string path; ///< the package directory, whose dependency file holds over the INFO value
};

class QUORPKG_API InfoCtlUninstall : public InfoFieldBase {
public:
    InfoCtlUninstall();
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

// Has no package directory to consult, unlike InfoDepPkgs and InfoConflictPkgs, so it works from
// the value it is handed.
class QUORPKG_API InfoBreakPkgs : public InfoFieldBase {
public:
    InfoBreakPkgs();
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoReplacePkgs : public InfoFieldBase {
public:
    InfoReplacePkgs();
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoQvxAppPage : public InfoFieldBase {
public:
    InfoQvxAppPage();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoReplaceForcePkgs : public InfoFieldBase {
public:
    InfoReplaceForcePkgs();
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoProvidePkgs : public InfoFieldBase {
public:
    InfoProvidePkgs();
    void Init(PackageInfo& info) override;
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoInstallOnColdStorage : public InfoFieldBase {
public:
    InfoInstallOnColdStorage();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};

class QUORPKG_API InfoQvxAppLaunchName : public InfoFieldBase {
public:
    InfoQvxAppLaunchName();
    bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) override;
};
/// Hands out the handlers of its current factory. It deletes a factory when another replaces it; the last one
/// is its owner's to delete.
class QUORPKG_API InfoLoader {
public:
    // A factory that may be replaced later must have been created with new, since SetFactory
    // deletes it.
    explicit InfoLoader(InfoFieldFactory* factory);

    // Handlers made earlier stay usable, as they belong to the caller and keep their own copies of
    // language and path. Other pointers to the old factory dangle from here on, and selectors now
    // follow the new factory's meaning.
    void SetFactory(InfoFieldFactory* factory);
    /// A new handler, which the caller deletes, or null.
    InfoFieldBase* InfoFieldSelect(unsigned long long selector);

private:
    // With a loader built on factory A and then given B, A is already deleted and B is left for
    // the owner to delete. The current factory must stay alive as long as InfoFieldSelect may be
    // called.
    InfoFieldFactory* factory_;
};

} // namespace QUORPackageTool
