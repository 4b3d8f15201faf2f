/*
 * Answers queries about installed packages as JSON: one package, all of them, or those that a
 * user's application privileges admit. Both list calls fetch an object keyed by package name
 * through GetEntries and end in ToList, which turns it into an array with a total. The privileged
 * list filters in between, while entries can still be looked up by name. A failure is put into the
 * returned context, and out is then left as it was.
 */
#include "quorpkg/operation.h"

#include "quorpkg/errcode.h"
#include "quorpkg/info_mask.h"
#include "quorpkg/installed.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_utils.h"
#include "tool/package_paths.h"
#include "util/json.h"
#include "util/text.h"

#include <quor/app_privilege.h>

#include <map>

namespace QUORPackageOperation {
namespace {

using namespace QUORPackageCore;
using namespace QUORPackageTool;
using QUOR_PACKAGE::PackageUtils;

constexpr char kAllApplications[] = "QUOR.ALLOW.ALL.APPLICATIONS";

std::string ListFailureCause()
{
    return util::Format("path=[%s] The list of the installed packages could not be read from their "
                        "registry: the system log tells why.",
                        QUORPackageTool::kPackagesDir);
}

// Gives the entries as an object keyed by package name.
bool GetEntries(bool force, const std::string& userName, const std::string& language,
                PKG_INFO_ADDITIONAL mask, Json::Value& entries, OperationContext& context)
{
    Json::Value answer;
    if (!Modules::getInstalledListService().GetAll(force, userName, language, mask, answer)) {
        context.SetError(kErrTransfer, "Failed to get installed pkginfo list");
        context.SetErrorData("cause", ListFailureCause());
        return false;
    }
    // The callers use getMemberNames and removeMember, which jsoncpp accepts only on an object or
    // null.
    entries = std::move(util::MakeObject(answer["packages"]));
    return true;
}

// The names used as keys are dropped here, so any filtering by name has to come first.
Json::Value ToList(Json::Value entries)
{
    Json::Value list;
    // Set up front so that no entries give an empty array and a total of 0, not a null.
    list["packages"] = Json::arrayValue;
    list["total"] = entries.size();
    for (Json::Value& entry : entries) {
        list["packages"].append(std::move(entry));
    }
    return list;
}

// Of two packages that name one application, the one whose name sorts last holds it.
std::map<std::string, std::string> PackagesByApplication(const Json::Value& entries)
{
    std::map<std::string, std::string> holders;
    // The names come sorted and a later assignment overwrites an earlier one: if "alpha" lists "x
    // y" and "beta" lists "y", the result is x for alpha and y for beta.
    for (const std::string& name : entries.getMemberNames()) {
        const std::string applications =
            util::TextMember(util::Member(entries[name], "additional"), "qvx_apps");
        for (const std::string& application : util::Tokenize(applications, " ")) {
            holders[application] = name;
        }
    }
    return holders;
}

std::set<std::string> GrantedPackages(const Json::Value& entries,
                                      const std::vector<std::string>& applications)
{
    // The special value counts only when it is the sole element; next to others it is compared
    // like an ordinary application name.
    const bool all = applications.size() == 1 && applications.front() == kAllApplications;
    const std::set<std::string> allowed(applications.begin(), applications.end());
    std::set<std::string> granted;
    // This walks applications, not packages, so a package that holds none is not granted even when
    // all is set. It can stay in the list only through IsAppPrivilegeAllAllowed.
    for (const auto& [application, package] : PackagesByApplication(entries)) {
        if (all || allowed.contains(application)) {
            granted.insert(package);
        }
    }
    return granted;
}

} // namespace

std::unique_ptr<OperationContext> GetInstalledInfo(bool force, const std::string& userName,
                                                   const std::string& language,
                                                   std::vector<std::string> additional, Json::Value& out,
                                                   const std::string& name)
{
    auto context = std::make_unique<OperationContext>();
    const PKG_INFO_ADDITIONAL mask = PackageUtils::ParseAdditional(additional);
    Json::Value answer;
    // Success means that the list could be read, not that it holds the package, hence the second
    // test with an error code of its own.
    if (!Modules::getInstalledListService().GetOne(force, userName, language, mask, answer, name)) {
        context->SetError(kErrTransfer, "Failed to get installed pkginfo");
        context->SetErrorData("cause", ListFailureCause());
    } else if (!util::HasMember(answer["packages"], name)) {
        context->SetError(kErrNotInstalled, "Failed to get installed pkginfo from result");
        context->SetErrorData("cause",
                              util::Format("pkg=[%s] is no installed package: name one that the list "
                                           "of the installed packages holds.",
                                           name.c_str()));
    } else {
        // Reached only after HasMember, because operator[] on a non-const Json::Value would add a
        // null for an unknown name and return that as the package.
        out = std::move(answer["packages"][name]);
    }
    return context;
}

std::unique_ptr<OperationContext> GetInstalledInfoList(bool force, const std::string& userName,
                                                       const std::string& language,
                                                       std::vector<std::string> additional, Json::Value& out)
{
    auto context = std::make_unique<OperationContext>();
    Json::Value entries;
    if (GetEntries(force, userName, language, PackageUtils::ParseAdditional(additional), entries, *context)) {
        out = ToList(std::move(entries));
    }
    return context;
}

std::unique_ptr<OperationContext> GetAppPrivilegedInstalledPackages(const std::string& userName,
                                                                    const std::string& language,
                                                                    std::vector<std::string> additional,
                                                                    Json::Value& out)
{
    auto context = std::make_unique<OperationContext>();
    // GrantedPackages depends on qvx_apps, so it is requested whatever the caller's list says, and
    // the entries given back may carry it unasked.
    const PKG_INFO_ADDITIONAL mask = PackageUtils::ParseAdditional(additional) | InfoMask::kQvxApps;
    Json::Value entries;
    if (!GetEntries(false, userName, language, mask, entries, *context)) {
        return context;
    }
    // No value is a failure, while an empty list is a valid answer that leaves just the packages
    // for which IsAppPrivilegeAllAllowed holds.
    const auto applications = QLIBAppPrivUserListGet(userName, "ignore");
    if (!applications) {
        context->SetError(kErrGeneral, "Failed to get user allowed package names");
        context->SetErrorData("cause",
                              util::Format("user=[%s] The applications that the account may use could "
                                           "not be read: check that the account exists; the system "
                                           "log tells more.",
                                           userName.c_str()));
        return context;
    }

    const std::set<std::string> granted = GrantedPackages(entries, *applications);
    // getMemberNames returns a separate list, so removing members inside the loop does not disturb
    // it. Either ground is enough to keep a package, and the service is asked only about those not
    // granted.
    for (const std::string& name : entries.getMemberNames()) {
        if (!granted.contains(name) &&
            !Modules::getPackageInstalledService().IsAppPrivilegeAllAllowed(name)) {
            entries.removeMember(name);
        }
    }
    // Runs after the filter, so the total counts what is left: 5 entries with 2 removed give 3.
    out = ToList(std::move(entries));
    return context;
}

} // namespace QUORPackageOperation
