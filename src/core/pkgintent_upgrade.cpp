/*
 * Keeps an upgrade record as one property inside a package's intent, so that it is saved and
 * removed along with that intent. RecordUpgrade adds it to an intent that exists,
 * LeaveUpgradeRecord builds an intent to carry it, and KeepUpgradeRecord hands it on when a new
 * intent replaces a dead one. A record counts as left once its intent is no longer processing.
 */
#include "core/upgrade_record.h"

#include "quorpkg/intents.h"
#include "quorpkg/modules.h"
#include "util/json.h"
#include "util/path.h"

namespace QUORPackageCore {
namespace {

constexpr char kRecordKey[] = "upgrade";

Json::Value AsJson(const UpgradeRecord& record)
{
    Json::Value value(Json::objectValue);
    value["from"] = record.from;
    value["running"] = record.running;
    value["restart"] = util::ToJsonArray(record.restart);
    return value;
}

} // namespace

bool RecordUpgrade(const std::string& name, const UpgradeRecord& record)
{
    IntentService& intents = Modules::getIntentService();
    Intent intent;
    if (!intents.GetByName(name, intent)) {
        return false;
    }
    intent.SetProperty(kRecordKey, AsJson(record));
    return intents.Save(intent);
}

bool LeaveUpgradeRecord(const std::string& name, const UpgradeRecord& record)
{
    constexpr int kNoProcess = 0;
    // Unlike RecordUpgrade this looks up no intent first, so it also works for a package that has
    // none.
    Intent intent = IntentBuilder::StartIntent(name).SetAction("upgrade").SetPid(kNoProcess).Build();
    intent.SetProperty(kRecordKey, AsJson(record));
    return Modules::getIntentService().Save(intent);
}

std::optional<UpgradeRecord> FindUpgradeRecord(const std::string& name)
{
    Intent intent;
    if (!Modules::getIntentService().GetByName(name, intent) || !HoldsUpgradeRecord(intent)) {
        return std::nullopt;
    }
    const Json::Value value = intent.GetProperty(kRecordKey);
    UpgradeRecord record{util::TextMember(value, "from"), util::FlagMember(value, "running"), {}};
    // Unusable entries are dropped one by one and the rest kept: ["web", 5] restarts just "web".
    for (const Json::Value& name : util::IfArray(value["restart"])) {
        if (name.isString() && util::IsPlainName(name.asString())) {
            record.restart.push_back(name.asString());
        }
    }
    return record;
}

bool IsLeftUpgradeRecord(const std::string& name)
{
    Intent intent;
    return Modules::getIntentService().GetByName(name, intent) && HoldsUpgradeRecord(intent) &&
           !IsProcessing(intent);
}

bool EndUpgradeRecord(const std::string& name)
{
    IntentService& intents = Modules::getIntentService();
    Intent intent;
    if (!intents.GetByName(name, intent) || !HoldsUpgradeRecord(intent)) {
        // Having no record to end counts as success, so a second call does no harm.
        return true;
    }
    // The whole property object is copied, trimmed and set back, so the intent's other properties
    // survive.
    Json::Value property = intent.GetProperty();
    property.removeMember(kRecordKey);
    intent.SetProperty(std::move(property));
    return intents.Save(intent);
}

bool EndLeftUpgradeRecord(const std::string& name)
{
    IntentService& intents = Modules::getIntentService();
    Intent intent;
    // A record whose operation is still processing is not a left one: it stays, and the call still
    // reports success.
    if (!intents.GetByName(name, intent) || !HoldsUpgradeRecord(intent) || IsProcessing(intent)) {
        return true;
    }
    // Removes the whole intent and not just the property, since no operation is using it any more.
    return intents.Remove(intent);
}

bool HoldsUpgradeRecord(const Intent& intent)
{
    // AsJson writes its three members even when their values are blank, so a stored record is
    // never empty.
    return !intent.GetProperty(kRecordKey).empty();
}

void KeepUpgradeRecord(const Intent& dead, Intent& successor)
{
    if (HoldsUpgradeRecord(dead)) {
        successor.SetProperty(kRecordKey, dead.GetProperty(kRecordKey));
    }
}

} // namespace QUORPackageCore
