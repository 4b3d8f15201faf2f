/*
 * Exports an init function that yields a null worker, and no free function.
 */
#include <quor/pkg_utils.h>

QUOR::PkgUtils::IWorker* QUORPkgUtilsPluginWorkerInit()
{
    return nullptr;
}
