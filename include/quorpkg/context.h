#pragma once

#include "quorpkg/export.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace QUORPackageOperation {

/// The outcome of an operation, as a JSON document. Readers return copies, and a default for what is absent.
class QUORPKG_API OperationResult {
public:
    virtual ~OperationResult();

    /// The whole document.
    virtual Json::Value GetData() const = 0;
    /// One member of the document; an empty object (not null) when absent.
    virtual Json::Value GetData(const std::string& key) const = 0;
    /// The "error" member; an empty object when absent.
    virtual Json::Value GetError() const = 0;
    /// One member of "error"; an empty object (not null) when absent.
    virtual Json::Value GetError(const std::string& key) const = 0;
    /// The error code, or -1 when the document holds no integer code.
    virtual int GetErrorCode() const = 0;
    /// The error's text, or "".
    virtual std::string GetErrorDescription() const = 0;
    /// True when "success" is false or absent, whatever "error" holds.
    virtual bool HasError() const = 0;
    virtual bool HasData(const std::string& key) const = 0;

    /// Appends to the array `key`. A member that is no array is replaced by one.
    virtual void AppendData(const std::string& key, Json::Value value) = 0;
    virtual void SetData(const std::string& key, Json::Value value) = 0;
    /// Marks the operation failed, with a code and a printf-style description ("%m" works) cut to 511 bytes.
    virtual void SetError(int code, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    /// Stores the code and marks the operation failed, also for code 0.
    virtual void SetErrorCode(int code) = 0;
    /// Sets one member of "error". It leaves "success" alone.
    virtual void SetErrorData(const std::string& key, Json::Value value) = 0;
    virtual void UnsetData(const std::string& key) = 0;
    virtual void SetFailed() = 0;
};

/// The document that one operation fills as it goes: "action", "stage", "success", "error", the results of
/// its "scripts", and free members such as "package".
class QUORPKG_API OperationContext : public OperationResult {
public:
    /// Starts as {"success": true, "stage": "prepare", "action": "prepare", "error": {"code": 0}}.
    OperationContext();
    /// Rebuilds a context from a stored document; nothing is added. What is no object has no members.
    explicit OperationContext(Json::Value& document);
    OperationContext(const OperationContext& other) = default;
    OperationContext& operator=(const OperationContext& other) = default;
    ~OperationContext() override;

    Json::Value GetData() const override;
    Json::Value GetData(const std::string& key) const override;
    Json::Value GetError() const override;
    Json::Value GetError(const std::string& key) const override;
    int GetErrorCode() const override;
    std::string GetErrorDescription() const override;
    bool HasError() const override;
    bool HasData(const std::string& key) const override;

    void AppendData(const std::string& key, Json::Value value) override;
    void SetData(const std::string& key, Json::Value value) override;
    void SetError(int code, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void SetErrorCode(int code) override;
    void SetErrorData(const std::string& key, Json::Value value) override;
    void UnsetData(const std::string& key) override;
    void SetFailed() override;

private:
    Json::Value data_;
};

/// The outcome of an operation on several packages: its own document and one context for each package.
class QUORPKG_API OperationBatchContext : public OperationContext {
public:
    /// Starts as {"success": true, "error": {"code": 0}}.
    OperationBatchContext();
    ~OperationBatchContext() override;

    using OperationContext::GetData;
    /// The batch's document, with the packages' documents as "results" when there are any.
    Json::Value GetData() const override;

    /// Adds a copy of `context`. A failed one fails the batch; the first that failed with a code also gives
    /// the batch its "error", with the member "package" naming it, unless the batch has a code of its own.
    virtual void AppendContext(const OperationContext& context);
    virtual std::vector<OperationContext>& GetContexts();

private:
    std::vector<OperationContext> contexts_;
};

/// Sets "stage", keeping the previous one as "last_stage".
QUORPKG_API void SetContextStage(OperationContext& context, const std::string& stage);
QUORPKG_API void SetContextAction(OperationContext& context, const std::string& action);
/// Marks the operation as running in this process. It reports failure until SetContextEnd.
QUORPKG_API void SetContextBegin(OperationContext& context);
QUORPKG_API void SetContextEnd(OperationContext& context, bool success);
/// Records one run of a package script under "scripts".
QUORPKG_API void AppendContextScript(OperationContext& context, const std::string& type, int code,
                                     const std::string& message);

/// The message of the first script that failed, else the last message that is not empty. Always a string.
QUORPKG_API Json::Value GetScriptMessage(OperationContext& context);
/// The messages of failed resource workers ("error"."worker_msg"). Always an array.
QUORPKG_API Json::Value GetWorkerMessages(OperationContext& context);
/// The "package" member. Always a string.
QUORPKG_API Json::Value GetPackageName(OperationContext& context);

} // namespace QUORPackageOperation
