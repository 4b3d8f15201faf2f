#pragma once

#include "quorpkg/export.h"
#include "quorpkg/resource.h"

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

/// Finds the workers of a resource type: the built-in ones, and the plug-ins that packages have registered
/// under /usr/local/share/quorpkg. Those files are read anew by every call.
namespace QUORPackageTool::Resource {

/// A source of workers of one class.
class QUORPKG_API IBackend {
public:
    virtual ~IBackend();

    virtual bool IsReady() = 0;
    /// A new worker; empty when the back-end is not ready.
    virtual std::shared_ptr<QUOR::PkgUtils::IWorker> CreateWorker() = 0;
};

class QUORPKG_API BuiltinBackend : public IBackend {
public:
    explicit BuiltinBackend(WorkerFactory factory);
    ~BuiltinBackend() override;

    bool IsReady() override;
    std::shared_ptr<QUOR::PkgUtils::IWorker> CreateWorker() override;

private:
    struct Private;
    std::shared_ptr<Private> private_;
};

/// The workers of a plug-in shared object, which stays loaded as long as the back-end or one of them lives.
class QUORPKG_API DSOBackend : public IBackend {
public:
    /// When the plug-in cannot be used, the back-end is not ready and the core error says why.
    explicit DSOBackend(const std::string& path);
    ~DSOBackend() override;

    bool IsReady() override;
    std::shared_ptr<QUOR::PkgUtils::IWorker> CreateWorker() override;

private:
    struct Private;
    std::shared_ptr<Private> private_;
};

/// A back-end with the type that it serves, its interval and its provider. Copies share one state.
class QUORPKG_API WorkerProxy {
public:
    /// Takes ownership of the back-end.
    explicit WorkerProxy(IBackend* backend);

    std::string GetResourceID();
    /// The package that brought the plug-in, or "QVX".
    std::string GetProvider();
    INTERVAL GetInterval();

    /// An empty name is refused (0xD00).
    bool SetResourceID(const std::string& id);
    bool SetProvider(const std::string& provider);
    void SetInterval(INTERVAL interval);

    /// A new worker, or an empty pointer.
    std::shared_ptr<QUOR::PkgUtils::IWorker> CreateInstance() const;

private:
    struct Private;
    std::shared_ptr<Private> private_;
};

using WorkerProxyList = std::vector<std::shared_ptr<WorkerProxy>>;

/// Fills a list, first with built-in workers and then with plug-ins. It owns the proxies that it accepts; a
/// refused one stays the caller's.
class QUORPKG_API Collector {
public:
    /// Empties `workers`.
    explicit Collector(WorkerProxyList& workers);

    bool AddBuiltinWorker(WorkerProxy* proxy);
    /// Takes the place of an earlier plug-in of its type, and is refused (0x2100) for a built-in worker's.
    bool AddPluginWorker(WorkerProxy* proxy);

private:
    WorkerProxyList& workers_;
    unsigned int builtinCount_ = 0;
    std::map<std::string, std::size_t> positions_;
};

/// Appends every worker of the types `ids` that runs at `timing`: the built-in ones, then the plug-ins from
/// the newest provider to the oldest. A worker that cannot be loaded gives false, at once unless `keepGoing`.
QUORPKG_API bool LoadRunnableWorkers(const std::set<std::string>& ids, QUOR::PkgUtils::TIMING timing,
                                     WorkerProxyList& workers, bool keepGoing);

/// The first built-in worker of the type, else its newest plug-in, else null. The caller owns the result.
QUORPKG_API WorkerProxy* FindRunnableWorker(std::string id);

/// Every worker that runs at `timing`, gathered as Collector does.
QUORPKG_API bool FindRunnableWorkers(QUOR::PkgUtils::TIMING timing, WorkerProxyList& workers);

} // namespace QUORPackageTool::Resource
