// The destructors, and the constructors without arguments, of the exported classes of this folder that
// have no unit of their own for them. They are out of line so that a host program calls them as the
// library's symbols, and derives from the interfaces with the library's one vtable and type info.

#include "quorpkg/configuration.h"
#include "quorpkg/events.h"
#include "quorpkg/intents.h"
#include "quorpkg/locks.h"
#include "quorpkg/progress.h"
#include "quorpkg/queue.h"
#include "quorpkg/tracer.h"

namespace QUORPackageCore {

ConfigurationService::~ConfigurationService() = default;
ConfigurationServiceImpl::ConfigurationServiceImpl() = default;
ConfigurationServiceImpl::~ConfigurationServiceImpl() = default;
PackageSettingService::~PackageSettingService() = default;
PackageSettingServiceImpl::~PackageSettingServiceImpl() = default;
PackageEventService::~PackageEventService() = default;
IntentRepository::~IntentRepository() = default;
IntentRepositoryImpl::IntentRepositoryImpl() = default;
IntentRepositoryImpl::~IntentRepositoryImpl() = default;
IntentService::~IntentService() = default;
IntentServiceImpl::~IntentServiceImpl() = default;
GlobalLock::~GlobalLock() = default;
GlobalLockImpl::GlobalLockImpl() = default;
GlobalLockImpl::~GlobalLockImpl() = default;
PackageLock::~PackageLock() = default;
LockService::~LockService() = default;
PackageLockServiceImpl::~PackageLockServiceImpl() = default;
ProgressService::~ProgressService() = default;
ProgressServiceImpl::ProgressServiceImpl() = default;
ProgressServiceImpl::~ProgressServiceImpl() = default;
PackageOperationQueueService::~PackageOperationQueueService() = default;
PackageOperationQueueServiceImpl::PackageOperationQueueServiceImpl() = default;
PackageOperationQueueServiceImpl::~PackageOperationQueueServiceImpl() = default;
Tracer::~Tracer() = default;
NopTracer::~NopTracer() = default;
ElapsedTimeTracer::~ElapsedTimeTracer() = default;

} // namespace QUORPackageCore
