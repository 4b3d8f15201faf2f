/*
 * Keeps the state of an operation in one JSON document, data_, and answers questions from it. The
 * setters shown here go through SetData or SetErrorData, which first make the levels they write
 * into objects, so a fresh or odd document can be written to. The free functions at the end record
 * stage, action, start, end and script results through the same public methods. A batch keeps its
 * own copies of the contexts added to it and merges them into one document when GetData() is
 * called.
 */
#include "quorpkg/context.h"

#include "util/json.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>
#include <utility>

namespace QUORPackageOperation {
namespace {

constexpr std::size_t kDescriptionSize = 512;

} // namespace

OperationContext::OperationContext()
{
    // Code 0 together with success means no error yet; AppendContext of a batch relies on this 0
    // to see that no failure is recorded.
    data_["error"]["code"] = 0;
    data_["success"] = true;
    data_["stage"] = "prepare";
    data_["action"] = "prepare";
}

// Puts in none of the defaults above, so what the document lacks stays lacking.
OperationContext::OperationContext(Json::Value& document) : data_(document) {}

OperationResult::~OperationResult() = default;

OperationContext::~OperationContext() = default;

Json::Value OperationContext::GetData() const
{
    return data_;
}

Json::Value OperationContext::GetData(const std::string& key) const
{
    return util::MemberOrEmptyObject(data_, key);
}

Json::Value OperationContext::GetError() const
{
    return util::MemberOrEmptyObject(data_, "error");
}

Json::Value OperationContext::GetError(const std::string& key) const
{
    return util::MemberOrEmptyObject(util::Member(data_, "error"), key);
}

int OperationContext::GetErrorCode() const
{
    // The fallback of -1 keeps a missing code apart from 0, the code of a fresh context.
    return util::IntMember(util::Member(data_, "error"), "code", -1);
}

std::string OperationContext::GetErrorDescription() const
{
    return util::StringMember(util::Member(data_, "error"), "description");
}

bool OperationContext::HasError() const
{
    // Judged by the flag and not by the error code, so a context counts as failed between
    // SetContextBegin and a successful SetContextEnd.
    return !util::FlagMember(data_, "success");
}

bool OperationContext::HasData(const std::string& key) const
{
    return util::HasMember(data_, key);
}

void OperationContext::AppendData(const std::string& key, Json::Value value)
{
    util::MakeArray(util::MakeObject(data_)[key]).append(std::move(value));
}

void OperationContext::SetData(const std::string& key, Json::Value value)
{
    util::MakeObject(data_)[key] = std::move(value);
}

// The description is cut to 511 characters and a closing zero. Even a code of 0 makes HasError()
// true, as SetErrorCode clears the success flag.
void OperationContext::SetError(int code, const char* format, ...)
{
    // Formatted before anything else can change the errno that "%m" prints.
    std::array<char, kDescriptionSize> description{};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(description.data(), description.size(), format, arguments);
    va_end(arguments);

    SetErrorCode(code);
    SetErrorData("description", description.data());
}

void OperationContext::SetErrorCode(int code)
{
    SetFailed();
    SetErrorData("code", code);
}

void OperationContext::SetErrorData(const std::string& key, Json::Value value)
{
    // Other members of the error stay, so setting a new code alone leaves an earlier description
    // in place.
    util::MakeObject(util::MakeObject(data_)["error"])[key] = std::move(value);
}

void OperationContext::UnsetData(const std::string& key)
{
    // jsoncpp refuses removeMember on a value that is neither null nor an object.
    if (data_.isObject()) {
        data_.removeMember(key);
    }
}

void OperationContext::SetFailed()
{
    SetData("success", false);
}

OperationBatchContext::OperationBatchContext()
{
    // The base constructor has set both to "prepare", but a batch starts without a stage or action
    // of its own.
    OperationContext::UnsetData("stage");
    OperationContext::UnsetData("action");
}

OperationBatchContext::~OperationBatchContext() = default;

Json::Value OperationBatchContext::GetData() const
{
    Json::Value document = OperationContext::GetData();
    if (!contexts_.empty()) {
        document["results"] = Json::arrayValue;
    }
    // Computed anew at each call, because GetContexts() lets callers change the stored contexts
    // after they were added.
    for (const OperationContext& context : contexts_) {
        document["results"].append(context.GetData());
        if (context.HasError()) {
            document["success"] = false;
        }
    }
    return document;
}

void OperationBatchContext::AppendContext(const OperationContext& context)
{
    const bool failed = context.HasError();
    Json::Value document = context.GetData();
    contexts_.emplace_back(document);
    if (!failed) {
        return;
    }
    SetFailed();
    // The batch answers with its first failure, and names the package, so that a host that reads only the
    // batch's code learns what went wrong. An error of the batch's own stays.
    if (GetErrorCode() == 0 && context.GetErrorCode() > 0) {
        // With contexts that end in codes 0, 263 and 270, the batch takes the error of 263; its
        // own code is then no longer 0, so 270 is passed over. GetError() returns a copy, so the
        // added package name does not reach the stored context.
        Json::Value error = context.GetError();
        if (const Json::Value& package = document["package"]; package.isString()) {
            error["package"] = package;
        }
        SetData("error", std::move(error));
    }
}

std::vector<OperationContext>& OperationBatchContext::GetContexts()
{
    return contexts_;
}

void SetContextStage(OperationContext& context, const std::string& stage)
{
    // The old stage must be saved before it is overwritten. A fresh context moved to "install"
    // gets last_stage "prepare"; one without a stage, such as a new batch, gets "install" for
    // both.
    context.SetData("last_stage", context.HasData("stage") ? context.GetData("stage") : Json::Value(stage));
    context.SetData("stage", stage);
}

void SetContextAction(OperationContext& context, const std::string& action)
{
    context.SetData("action", action);
}

void SetContextBegin(OperationContext& context)
{
    context.SetData("finished", false);
    // False until SetContextEnd says otherwise, so an operation that stops midway leaves a
    // document that reads as failed.
    context.SetData("success", false);
    context.SetData("pid", getpid());
}

void SetContextEnd(OperationContext& context, bool success)
{
    context.SetData("finished", true);
    context.SetData("success", success);
}

void AppendContextScript(OperationContext& context, const std::string& type, int code,
                         const std::string& message)
{
    Json::Value script;
    script["type"] = type;
    script["code"] = code;
    script["message"] = message;
    context.AppendData("scripts", std::move(script));
}

// The first script with a nonzero code decides, even if its message is empty; otherwise the last
// message that is not empty wins. Codes and messages 0 "a", 1 "b", 0 "c" give "b"; 0 "a", 0 ""
// give "a".
Json::Value GetScriptMessage(OperationContext& context)
{
    const Json::Value scripts = context.GetData("scripts");
    Json::Value latest = "";
    for (const Json::Value& script : util::IfArray(scripts)) {
        const Json::Value& code = util::Member(script, "code");
        const Json::Value& message = util::Member(script, "message");
        // Entries of the wrong types are passed over before asInt() and asString() are called on
        // them.
        if (!code.isInt() || !message.isString()) {
            continue;
        }
        if (code.asInt() != 0) {
            return message;
        }
        if (!message.asString().empty()) {
            latest = message;
        }
    }
    return latest;
}

Json::Value GetWorkerMessages(OperationContext& context)
{
    // A copy, so making it an array leaves the context as it was.
    Json::Value messages = context.GetError("worker_msg");
    return util::MakeArray(messages);
}

Json::Value GetPackageName(OperationContext& context)
{
    const Json::Value package = context.GetData("package");
    return package.isString() ? package : Json::Value("");
}

} // namespace QUORPackageOperation
