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

struct BuiltinBackend::Private {
    WorkerFactory factory;
};

BuiltinBackend::BuiltinBackend(WorkerFactory factory) : private_(std::make_shared<Private>(Private{factory}))
{
}

bool BuiltinBackend::IsReady()
{
    return private_->factory != nullptr;
}

std::shared_ptr<IWorker> BuiltinBackend::CreateWorker()
{
    return std::shared_ptr<IWorker>(IsReady() ? private_->factory() : nullptr);
}

// Defined in the class, so that it stays inside the library.
struct DSOBackend::Private {
    explicit Private(const std::string& libraryPath) : path(libraryPath)
    {
        if (path.empty()) {
            QLIBC_SET_ERROR(CoreError::kBadArgument);
            return;
        }
        library = dlopen(path.c_str(), RTLD_LAZY);
        if (!library) {
            PKG_LOG(LOG_ERR, "Failed to do dlopen, path=[%s] %m", path.c_str());
            QLIBC_SET_ERROR(CoreError::kOpenFailed);
            return;
        }
        if (FindEntry(library, path, "init", "QUORPkgUtilsPluginWorkerInit", init)) {
            FindEntry(library, path, "free", "QUORPkgUtilsPluginWorkerFree", free);
        }
    }
    Private(const Private&) = delete;
    Private& operator=(const Private&) = delete;
    ~Private()
    {
        if (library) {
            dlclose(library);
        }
    }

    std::string path;
    void* library = nullptr;
    decltype(&QUORPkgUtilsPluginWorkerInit) init = nullptr;
    decltype(&QUORPkgUtilsPluginWorkerFree) free = nullptr;
};

DSOBackend::DSOBackend(const std::string& path) : private_(std::make_shared<Private>(path)) {}

bool DSOBackend::IsReady()
{
    return private_->init != nullptr && private_->free != nullptr;
}

std::shared_ptr<IWorker> DSOBackend::CreateWorker()
{
    IWorker* worker = IsReady() ? private_->init() : nullptr;
    if (!worker) {
        return nullptr;
    }
    // The worker's code lies in the library, which stays loaded until the last worker is gone.
    return {worker, [loaded = private_](IWorker* done) { loaded->free(done); }};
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
