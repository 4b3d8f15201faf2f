#include "quorpkg/worker_proxy.h"

#include "resource/resource_support.h"
#include "util/log.h"

#include <algorithm>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sys/stat.h>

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

// The loader hands out the object that it already holds under a name, and /proc/self/fd/N names another file
// once N is closed and taken again. So a library's descriptor is kept while the loader holds the library, and
// a file opened again is loaded under the name that it has.
class LoaderNames {
public:
    static LoaderNames& Get()
    {
        static LoaderNames names;
        return names;
    }

    std::string Take(util::UniqueFd file)
    {
        struct stat status {};
        if (fstat(file.Get(), &status) != 0) {
            return {};
        }
        const std::lock_guard lock(guard_);
        auto held = std::ranges::find_if(held_, [&](const auto& entry) {
            return entry.second.device == status.st_dev && entry.second.inode == status.st_ino;
        });
        if (held == held_.end()) {
            const std::string name = util::DescriptorPath(file.Get());
            held = held_.try_emplace(name, Held{std::move(file), status.st_dev, status.st_ino}).first;
        }
        ++held->second.users;
        return held->first;
    }

    // A library that the loader keeps after its last close, as some must, keeps its descriptor too.
    void Leave(const std::string& name)
    {
        const std::lock_guard lock(guard_);
        const auto held = held_.find(name);
        if (held == held_.end() || --held->second.users > 0) {
            return;
        }
        if (void* loaded = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(loaded);
            return;
        }
        held_.erase(held);
    }

private:
    struct Held {
        util::UniqueFd file;
        dev_t device = 0;
        ino_t inode = 0;
        int users = 0;
    };

    std::mutex guard_;
    std::map<std::string, Held> held_;
};

} // namespace

std::string LoaderNameOf(util::UniqueFd file)
{
    return LoaderNames::Get().Take(std::move(file));
}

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
        LoaderNames::Get().Leave(path);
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
