/*
 * Works out which packages a start, stop or uninstall of one package concerns, and in what order,
 * and only reports this. GetOperationOrder checks the request, GetOrder has the installed-package
 * service fill a list, and BuildOperationSteps turns that list into JSON. A failure leaves out as
 * it was and puts the error in the context.
 */
#include "quorpkg/operation.h"

#include "quorpkg/errcode.h"
#include "quorpkg/installed.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_info.h"
#include "tool/package_paths.h"

namespace QUORPackageOperation {
namespace {

using namespace QUORPackageCore;
using namespace QUORPackageTool;

// Whatever is not "start" gets the stop order, so the caller has to refuse unknown operations
// first.
bool GetOrder(const PackageOperation& asked, const std::string& language, std::list<PackageInfo>& order)
{
    PackageInstalledService& installed = Modules::getPackageInstalledService();
    if (asked.operation == "start") {
        return installed.GetStartOrderByName(asked.package, false, language, InfoMask::kBeta, order);
    }
    // An uninstall concerns the dependers that are stopped too.
    const bool force = asked.operation == "uninstall";
    return installed.GetStopOrderByName(asked.package, force, language, InfoMask::kBeta, order);
}

Json::Value BuildOperationSteps(const std::string& operation, const std::list<PackageInfo>& order)
{
    Json::Value steps(Json::arrayValue);
    for (const PackageInfo& info : order) {
        // append gives a reference to the element inside the array, so the fields set below land
        // in steps itself.
        Json::Value& step = steps.append(Json::objectValue);
        step["pkg"] = info.package;
        step["version"] = info.version;
        step["beta"] = info.beta;
        step["operation"] = operation;
    }
    return steps;
}

} // namespace

bool GetOperationOrder(const std::string& language, std::vector<PackageOperation> request, Json::Value& out,
                       OperationContext& context)
{
    // An empty request ends here too, so front() below has an element.
    if (request.size() != 1) {
        context.SetError(kErrGeneral, "only support one operation now");
        return false;
    }
    const std::string& operation = request.front().operation;
    if (operation != "start" && operation != "stop" && operation != "uninstall") {
        context.SetError(kErrGeneral, "only support start / stop / uninstall now");
        return false;
    }
    std::list<PackageInfo> order;
    if (!GetOrder(request.front(), language, order)) {
        context.SetError(kErrGeneral, "failed to get %s order", operation.c_str());
        context.SetErrorData("cause", OrderFailureCause(request.front().package));
        return false;
    }
    out["steps"] = BuildOperationSteps(operation, order);
    return true;
}

} // namespace QUORPackageOperation
