#include "quorpkg/operation.h"

#include "metadata/pkgdependence.h"
#include "quorpkg/errcode.h"
#include "server/pkglist_entries.h"

namespace QUORPackageOperation {

using namespace QUORPackageTool;

std::unique_ptr<OperationContext> GetServerList(bool force, bool official, const std::string& language,
                                                Json::Value& list)
{
    auto context = std::make_unique<OperationContext>();
    if (FetchServerList(official, force, language, list)) {
        QUORPackageCore::FlattenChannels(list);
    } else {
        context->SetError(kErrTransfer, "Failed to get %s pkglist", official ? "quor" : "other");
    }
    return context;
}

} // namespace QUORPackageOperation
