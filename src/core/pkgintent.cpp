/*
 * Models the record of a package operation as a JSON document: success, action and stage at the
 * top, the finished flag and the writer's process under "private", and further values under
 * "property", with "data" inside it. IntentBuilder fills an Intent step by step, and StartIntent
 * gives one marked as unfinished and owned by this process. IsProcessing and IsCorrupted later
 * read those marks to tell a running operation from one whose writer is gone.
 */
#include "quorpkg/intents.h"

#include "util/json.h"
#include "util/run.h"

#include <quor/exec.h>

#include <unistd.h>
#include <utility>

namespace QUORPackageCore {

Intent::Intent()
{
    document_["private"] = Json::objectValue;
}

std::string Intent::GetName() const
{
    return name_;
}

// The name is not part of the document, so whoever stores it must keep the name elsewhere.
Json::Value Intent::AsJson() const
{
    return document_;
}

void Intent::SetName(const std::string& name)
{
    name_ = name;
}

bool Intent::IsFinished() const
{
    return util::FlagMember(util::Member(document_, "private"), "finished");
}

bool Intent::IsSuccess() const
{
    return util::FlagMember(document_, "success");
}

std::string Intent::GetAction() const
{
    return util::TextMember(document_, "action");
}

std::string Intent::GetStage() const
{
    return util::TextMember(document_, "stage");
}

// Gives -1 when there is no "private" section, and passes 0 as the fallback for a pid that is
// missing from it.
int Intent::GetPid() const
{
    if (!util::HasMember(document_, "private")) {
        return -1;
    }
    return util::ConvertMember(util::Member(document_, "private"), "pid", util::AsInt, 0);
}

Json::Value Intent::GetProperty() const
{
    return util::MemberOrEmptyObject(document_, "property");
}

Json::Value Intent::GetProperty(const std::string& key) const
{
    return util::MemberOrEmptyObject(util::Member(document_, "property"), key);
}

Json::Value Intent::GetData() const
{
    return GetProperty("data");
}

Json::Value Intent::GetData(const std::string& key) const
{
    return util::MemberOrEmptyObject(GetData(), key);
}

void Intent::SetFinished(bool finished)
{
    util::MakeObject(document_["private"])["finished"] = finished;
}

void Intent::SetSuccess(bool success)
{
    document_["success"] = success;
}

void Intent::SetAction(const std::string& action)
{
    document_["action"] = action;
}

void Intent::SetStage(const std::string& stage)
{
    document_["stage"] = stage;
}

void Intent::SetPid(int pid)
{
    Json::Value& own = util::MakeObject(document_["private"]);
    own["pid"] = pid;
    // With its start, the number names the writer and no later process that the numbers came round to.
    own["pid_start"] = util::ProcessStart(pid);
    // A second copy, at property.data.pid. Replacing the whole property or data later drops it,
    // while the one under "private" stays.
    SetData("pid", pid);
}

void Intent::SetProperty(Json::Value property)
{
    document_["property"] = std::move(property);
}

void Intent::SetProperty(const std::string& key, Json::Value value)
{
    util::MakeObject(document_["property"])[key] = std::move(value);
}

void Intent::SetData(Json::Value data)
{
    SetProperty("data", std::move(data));
}

void Intent::SetData(const std::string& key, Json::Value value)
{
    // Each level is made an object on the way down, so this works on a new intent that has no
    // property yet.
    util::MakeObject(util::MakeObject(document_["property"])["data"])[key] = std::move(value);
}

// Replaces the whole document, the "private" marks included, but leaves the name. A document that
// is not an object changes nothing.
bool Intent::FromJson(Json::Value document)
{
    if (!document.isObject()) {
        return false;
    }
    document_ = std::move(document);
    return true;
}

namespace {

// Compares the start as well as the number: if process 812 has ended and another now runs as 812,
// the starts differ and the writer counts as gone.
bool IsWriterRunning(const Intent& intent, const Json::Value& document)
{
    return util::IsSameProcessRunning(intent.GetPid(),
                                      util::StringMember(util::Member(document, "private"), "pid_start"));
}

} // namespace

bool IsProcessing(Intent& intent)
{
    return !intent.IsFinished() && IsWriterRunning(intent, intent.AsJson());
}

// For an unfinished intent this is the opposite of IsProcessing; a finished one is neither.
bool IsCorrupted(Intent& intent)
{
    return !intent.IsFinished() && !IsWriterRunning(intent, intent.AsJson());
}

IntentBuilder::IntentBuilder(Intent intent) : intent_(std::move(intent)) {}

IntentBuilder IntentBuilder::StartIntent(const std::string& name)
{
    // The setters return a reference to this temporary; returning by value copies it before the
    // temporary ends.
    return IntentBuilder(Intent())
        .SetName(name)
        .SetAction("undefined")
        .SetStage("undefined")
        .SetFinished(false)
        .SetSuccess(false)
        .SetCurrentPid();
}

IntentBuilder& IntentBuilder::SetName(const std::string& name)
{
    intent_.SetName(name);
    return *this;
}

IntentBuilder& IntentBuilder::SetAction(const std::string& action)
{
    intent_.SetAction(action);
    return *this;
}

IntentBuilder& IntentBuilder::SetStage(const std::string& stage)
{
    intent_.SetStage(stage);
    return *this;
}

IntentBuilder& IntentBuilder::SetPid(int pid)
{
    intent_.SetPid(pid);
    return *this;
}

IntentBuilder& IntentBuilder::SetCurrentPid()
{
    // Names the process that makes this call, so a child forked later has to call it again to own
    // the intent.
    return SetPid(getpid());
}

IntentBuilder& IntentBuilder::SetFinished(bool finished)
{
    intent_.SetFinished(finished);
    return *this;
}

IntentBuilder& IntentBuilder::SetSuccess(bool success)
{
    intent_.SetSuccess(success);
    return *this;
}

IntentBuilder& IntentBuilder::SetProperty(Json::Value& property)
{
    // Takes the place of the whole property, so the data.pid that StartIntent put there is lost
    // unless the new value holds it.
    intent_.SetProperty(property);
    return *this;
}

Intent IntentBuilder::Build() const
{
    return intent_;
}

} // namespace QUORPackageCore
