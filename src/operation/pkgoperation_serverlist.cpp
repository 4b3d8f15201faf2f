#include "quorpkg/operation.h"

#include "quorpkg/errcode.h"
#include "quorpkg/modules.h"
#include "quorpkg/server_list.h"

namespace QUORPackageOperation {

using namespace QUORPackageCore;

std::unique_ptr<OperationContext> GetServerList(bool force, bool official, const std::string& language,
                                                Json::Value& list)
{
    auto context = std::make_unique<OperationContext>();
    ServerListService& service = Modules::getServerListService();
    if (!(official ? service.GetQuorAll(force, language, list)
                   : service.GetOtherAll(force, language, list))) {
        context->SetError(QUORPackageTool::kErrTransfer, "Failed to get %s pkglist",
                          official ? "quor" : "other");
        return context;
    }

    list["packages"] = Json::arrayValue;
    list["beta_packages"] = Json::arrayValue;
    for (auto [channel, entry] : PackageEntries(list)) {
        list[channel == kStableChannel ? "packages" : "beta_packages"].append(std::move(entry));
    }
    list.removeMember(kStableChannel);
    list.removeMember(kBetaChannel);
    return context;
}

} // namespace QUORPackageOperation
