/*
 * Declares the package operation queue, which has no fields: its state is in a file shared between
 * processes under a lock.
 */
#pragma once

#include "quorpkg/queue.h"

namespace QUORPackageCore {

class PackageOperationQueueServiceImpl : public PackageOperationQueueService {
public:
    bool Enqueue(const std::string& package, const std::string& action) override;
    bool Dequeue(const std::string& package, const std::string& action) override;
    bool Contains(const std::string& package, const std::string& action) override;
};

} // namespace QUORPackageCore
