#pragma once

#include "quorpkg/export.h"

#include <string>

namespace QUORPackageCore {

/// The operations that some process has asked for and not yet begun, in the order of the requests.
class QUORPKG_API PackageOperationQueueService {
public:
    virtual ~PackageOperationQueueService();

    /// Adds an entry for this process, also when an equal one is there. False when it cannot be stored.
    virtual bool Enqueue(const std::string& package, const std::string& action) = 0;
    /// Removes every such entry. False only when the queue cannot be stored.
    virtual bool Dequeue(const std::string& package, const std::string& action) = 0;
    /// Whether such an entry is queued. Afterwards the head of the queue is dropped if its process is gone.
    virtual bool Contains(const std::string& package, const std::string& action) = 0;
};

/// Keeps the queue in one file that every process shares.
class QUORPKG_API PackageOperationQueueServiceImpl : public PackageOperationQueueService {
public:
    PackageOperationQueueServiceImpl();
    ~PackageOperationQueueServiceImpl() override;
    bool Enqueue(const std::string& package, const std::string& action) override;
    bool Dequeue(const std::string& package, const std::string& action) override;
    bool Contains(const std::string& package, const std::string& action) override;
};

} // namespace QUORPackageCore
