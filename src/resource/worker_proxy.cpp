#include "quorpkg/worker_proxy.h"

#include "util/log.h"

#include <dlfcn.h>

namespace QUORPackageTool::Resource {

using QUOR::PkgUtils::IWorker;

namespace {

template <typename Function>
bool FindEntry(void* library, const std::string& path, const char* role, const char* symbol, Function& entry)
{
    entry = reinterpret_cast<Function>(dlsym(library, symbol));
    if (!entry) {
        PKG_LOG(LOG_ERR, "Failed to get %s function, path=[%s], function=[%s] %m", role, path.c_str(),
                symbol);
        return CORE_FAIL(CoreError::kKeyNotFound);
    }
    return true;
}

bool SetName(std::string& field, const std::string& name)
{
    if (name.empty()) {
        return CORE_FAIL(CoreError::kBadArgument);
    }
    field = name;
    return true;
}

} // namespace

BuiltinBackend::BuiltinBackend(WorkerFactory factory) : factory_(factory) {}

bool BuiltinBackend::IsReady()
{
    return factory_ != nullptr;
}

std::shared_ptr<IWorker> BuiltinBackend::CreateWorker()
{
    return std::shared_ptr<IWorker>(IsReady() ? factory_() : nullptr);
}

DSOBackend::DSOBackend(const std::string& path)
{
    if (path.empty()) {
        QLIBC_SET_ERROR(CoreError::kBadArgument);
        return;
    }
    void* handle = dlopen(path.c_str(), RTLD_LAZY);
    if (!handle) {
        PKG_LOG(LOG_ERR, "Failed to do dlopen, path=[%s] %m", path.c_str());
        QLIBC_SET_ERROR(CoreError::kOpenFailed);
        return;
    }
    library_.reset(handle, dlclose);
    if (FindEntry(handle, path, "init", "QUORPkgUtilsPluginWorkerInit", init_)) {
        FindEntry(handle, path, "free", "QUORPkgUtilsPluginWorkerFree", free_);
    }
}

bool DSOBackend::IsReady()
{
    return init_ != nullptr && free_ != nullptr;
}

std::shared_ptr<IWorker> DSOBackend::CreateWorker()
{
    IWorker* worker = IsReady() ? init_() : nullptr;
    if (!worker) {
        return nullptr;
    }
    return {worker, [keepLoaded = library_, free = free_](IWorker* done) { free(done); }};
}

struct WorkerProxy::Private {
    std::string id;
    std::string provider = "QVX";
    INTERVAL interval{};
    std::unique_ptr<IBackend> backend;
};

WorkerProxy::WorkerProxy(IBackend* backend) : private_(std::make_shared<Private>())
{
    private_->backend.reset(backend);
}

std::string WorkerProxy::GetResourceID()
{
    return private_->id;
}

std::string WorkerProxy::GetProvider()
{
    return private_->provider;
}

INTERVAL WorkerProxy::GetInterval()
{
    return private_->interval;
}

bool WorkerProxy::SetResourceID(const std::string& id)
{
    return SetName(private_->id, id);
}

bool WorkerProxy::SetProvider(const std::string& provider)
{
    return SetName(private_->provider, provider);
}

void WorkerProxy::SetInterval(INTERVAL interval)
{
    private_->interval = interval;
}

std::shared_ptr<IWorker> WorkerProxy::CreateInstance() const
{
    return private_->backend ? private_->backend->CreateWorker() : nullptr;
}

} // namespace QUORPackageTool::Resource
