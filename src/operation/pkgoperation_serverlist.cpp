/*
 * Fetches the package list of the store, or of the other sources, into the caller's JSON and
 * reports a failure through the returned context.
 */
#include "quorpkg/operation.h"

#include "core/roots_entries.h"
#include "metadata/pkgdependence.h"
#include "quorpkg/errcode.h"
#include "server/pkglist_entries.h"
#include "util/text.h"

namespace QUORPackageOperation {

using namespace QUORPackageTool;

// The context is returned on success too, never as null, so the caller has to look for an error in
// it.
std::unique_ptr<OperationContext> GetServerList(bool force, bool official, const std::string& language,
                                                Json::Value& list)
{
    auto context = std::make_unique<OperationContext>();
    // FetchServerList takes official before force, the reverse of the parameters here. Both are
    // bool, so a swap would compile unnoticed.
    if (FetchServerList(official, force, language, list)) {
        // Only a fetched list is flattened; after a failure list stays as the fetch left it.
        QUORPackageCore::FlattenChannels(list);
    } else {
        context->SetError(kErrTransfer, "Failed to get %s pkglist", official ? "quor" : "other");
        // The other sources fail only where their file cannot be read; one that does not answer is left out.
        context->SetErrorData("cause", official ? std::string("The store's list of packages could not be "
                                                              "fetched: check the network and the store's "
                                                              "address; the system log names the address and "
                                                              "the error.")
                                                : util::Format("path=[%s] holds no JSON array of the other "
                                                               "sources: mend it, or empty it for none.",
                                                               QUORPackageCore::kFeedsFile));
    }
    return context;
}

} // namespace QUORPackageOperation
