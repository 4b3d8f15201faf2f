/*
 * Looks up, saves and removes intents; a reload is a lookup by the intent's own name that writes
 * into the same object.
 */
#pragma once

#include "quorpkg/intents.h"

namespace QUORPackageCore {

class IntentRepositoryImpl : public IntentRepository {
public:
    bool GetByName(const std::string& name, Intent& out) override;
    bool Save(Intent& intent) override;
    bool Reload(Intent& intent) override { return GetByName(intent.GetName(), intent); }
    bool Remove(Intent& intent) override;

    static void EvictIntentFileByName(const std::string& name);
};

} // namespace QUORPackageCore
