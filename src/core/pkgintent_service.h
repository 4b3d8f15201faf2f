/*
 * Serves intents from a repository held by reference, which must therefore outlive the service.
 * Only the two event methods add logic of their own: they decide from the event's data whether an
 * intent is created, updated or removed.
 */
#pragma once

#include "quorpkg/intents.h"

namespace QUORPackageCore {

class IntentServiceImpl : public IntentService {
public:
    explicit IntentServiceImpl(IntentRepository& repository) : repository_(repository) {}

    bool GetByName(const std::string& name, Intent& out) override { return repository_.GetByName(name, out); }
    bool Save(Intent& intent) override { return repository_.Save(intent); }
    bool Reload(Intent& intent) override { return repository_.Reload(intent); }
    bool Remove(Intent& intent) override { return repository_.Remove(intent); }

    bool StartByEventData(const Json::Value& data) override;
    bool FinishByEventData(const Json::Value& data) override;

private:
    IntentRepository& repository_;
};

} // namespace QUORPackageCore
