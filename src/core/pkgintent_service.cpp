/*
 * Turns the start and finish events of package operations into changes of the package's recorded
 * intent, and passes plain lookups and writes on to the repository. A start reuses the intent
 * while it is still processing and otherwise builds a new one; a finish removes the intent if its
 * action matches, or else folds the event into it.
 */
#include "quorpkg/intents.h"

#include "core/upgrade_record.h"

#include "util/json.h"

namespace QUORPackageCore {
namespace {

void MergeData(Intent& intent, const Json::Value& data)
{
    for (const std::string& key : util::IfObject(data).getMemberNames()) {
        intent.SetData(key, data[key]);
    }
}

} // namespace

IntentServiceImpl::IntentServiceImpl(IntentRepository& repository) : repository_(repository) {}

bool IntentServiceImpl::GetByName(const std::string& name, Intent& out)
{
    return repository_.GetByName(name, out);
}

bool IntentServiceImpl::Save(Intent& intent)
{
    return repository_.Save(intent);
}

bool IntentServiceImpl::Reload(Intent& intent)
{
    return repository_.Reload(intent);
}

bool IntentServiceImpl::Remove(Intent& intent)
{
    return repository_.Remove(intent);
}

bool IntentServiceImpl::StartByEventData(const Json::Value& data)
{
    const std::string package = util::TextMember(data, "package");
    Intent intent;
    if (!GetByName(package, intent) || !IsProcessing(intent)) {
        Intent fresh =
            IntentBuilder::StartIntent(package).SetAction(util::TextMember(data, "action")).Build();
        // Has to come before the assignment below, which overwrites the old intent and with it the
        // upgrade record that the successor takes over.
        KeepUpgradeRecord(intent, fresh);
        intent = std::move(fresh);
    }
    intent.SetStage(util::TextMember(data, "stage"));
    MergeData(intent, data);
    return Save(intent);
}

bool IntentServiceImpl::FinishByEventData(const Json::Value& data)
{
    Intent intent;
    if (!GetByName(util::TextMember(data, "package"), intent)) {
        return false;
    }
    if (intent.GetAction() == util::TextMember(data, "action")) {
        return Remove(intent);
    }
    // Another operation ended inside the recorded one, such as the start at the end of an install.
    if (util::FlagMember(data, "success")) {
        // A failed inner operation leaves the stage as it was, though its data is still merged
        // below.
        intent.SetStage(util::TextMember(data, "stage"));
    }
    MergeData(intent, data);
    return Save(intent);
}

} // namespace QUORPackageCore
