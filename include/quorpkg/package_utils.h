#pragma once

#include "quorpkg/errcode.h"
#include "quorpkg/export.h"
#include "quorpkg/info_mask.h"

#include <json/forwards.h>

#include <string>
#include <vector>

namespace QUORPackageOperation {
class OperationContext;
}

namespace QUORPackageTool {
class PackageManager;
struct PackageInfo;
} // namespace QUORPackageTool

namespace QUOR_PACKAGE {

/// Writes a package as the JSON that App Depot shows. None of these fails: what is missing comes out empty.
class QUORPKG_API PackageUtils {
public:
    PackageUtils() = delete;

    /// The `PKG_INFO_ADDITIONAL` mask of a list of field names, in any case. Unknown names add nothing.
    static PKG_INFO_ADDITIONAL ParseAdditional(const Json::Value& names);
    static PKG_INFO_ADDITIONAL ParseAdditional(const std::vector<std::string>& names);

    /// Writes "id", "version", "name" and, unless the mask is 0, "additional".
    static void DumpInfo(const QUORPackageTool::PackageInfo& info, PKG_INFO_ADDITIONAL mask,
                         Json::Value& out);
    /// Writes the INFO fields that `mask` selects.
    static void DumpAdditionalInfo(const QUORPackageTool::PackageInfo& info, PKG_INFO_ADDITIONAL mask,
                                   Json::Value& out);
    /// Writes "licence", URL-encoded, when the record has one.
    static void DumpLicense(const QUORPackageTool::PackageInfo& info, Json::Value& out);
    /// Replaces `out` by the URL-encoded JSON text of the record's wizard.
    static void DumpUIFIle(const QUORPackageTool::PackageInfo& info, Json::Value& out);
    /// Writes "uninstall_pages", the installed package's uninstall wizard in that form.
    static void DumpUninstallPages(const std::string& user, const std::string& language,
                                   const QUORPackageTool::PackageInfo& info,
                                   QUORPackageTool::PackageManager& manager, Json::Value& out);
    /// The addresses of the package's web page on the host that HTTP_HOST names, one for each protocol.
    static Json::Value GetPackageUrls(const QUORPackageTool::PackageInfo& info);
    /// Writes "installed_info": where the payload lies, and whether its volume is broken.
    static void DumpInstallPath(const QUORPackageTool::PackageInfo& info, Json::Value& out);

    /// Writes the "status" that a status query's result stands for, with "limit_type" or "broken_by".
    static void DumpErrorStatus(const std::string& language, QUORPackageTool::PKG_ERRCODE code,
                                const QUORPackageTool::PackageInfo& info,
                                QUORPackageTool::PackageManager& manager, Json::Value& out);
    /// Writes "status_origin", the result of the status query, and "status", which also shows the start-up
    /// after boot and operations that are running or queued. Removes the record of an operation that is over.
    static void DumpStatusInfo(const std::string& language, bool runScript,
                               const QUORPackageTool::PackageInfo& info,
                               QUORPackageTool::PackageManager& manager, Json::Value& out);
    static void DumpStatusInfo(bool runScript, const QUORPackageTool::PackageInfo& info,
                               QUORPackageTool::PackageManager& manager, Json::Value& out);
    /// Writes a cheap "status" from the package's enabled marker.
    static void DumpStatusSketch(const QUORPackageTool::PackageInfo& info, Json::Value& out);
    /// Records the package's "status" in `context`, without asking its script.
    static void GetStatusWithoutIntentAndScript(const QUORPackageTool::PackageInfo& info,
                                                QUORPackageOperation::OperationContext& context);

    static std::string joinStringArray(std::vector<std::string> items, std::string separator);
};

} // namespace QUOR_PACKAGE
