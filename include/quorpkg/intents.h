#pragma once

#include "quorpkg/export.h"

#include <json/value.h>

#include <string>

namespace QUORPackageCore {

/// A package's intent and its download share one background task: this owner, this prefix and its name.
inline constexpr char kPackageTaskOwner[] = "@administrators";
inline constexpr char kPackageTaskIdPrefix[] = "@QUORPKG_DOWNLOAD_";

/// The record of an operation in progress on one package, which other processes can see.
class QUORPKG_API Intent {
public:
    Intent();

    std::string GetName() const;
    bool IsFinished() const;
    bool IsSuccess() const;
    std::string GetAction() const;
    std::string GetStage() const;
    /// The process that runs the operation: 0 when none is recorded, -1 without a "private" member.
    int GetPid() const;
    /// The task's properties and, among them, the operation's data. What is absent is an empty object.
    Json::Value GetProperty() const;
    Json::Value GetProperty(const std::string& key) const;
    Json::Value GetData() const;
    Json::Value GetData(const std::string& key) const;
    Json::Value AsJson() const;

    void SetName(const std::string& name);
    void SetFinished(bool finished);
    void SetSuccess(bool success);
    void SetAction(const std::string& action);
    void SetStage(const std::string& stage);
    /// Also sets "pid" in the data.
    void SetPid(int pid);
    void SetProperty(Json::Value property);
    void SetProperty(const std::string& key, Json::Value value);
    void SetData(Json::Value data);
    void SetData(const std::string& key, Json::Value value);
    /// Replaces the document. False, and no change, when `document` is no object.
    bool FromJson(Json::Value document);

private:
    std::string name_;
    Json::Value document_;
};

/// The operation is unfinished and its process is alive.
QUORPKG_API bool IsProcessing(Intent& intent);
/// The operation is unfinished and its process is gone.
QUORPKG_API bool IsCorrupted(Intent& intent);

class QUORPKG_API IntentBuilder {
public:
    explicit IntentBuilder(Intent intent);
    /// An unfinished intent of this process, with "undefined" as its action and stage.
    static IntentBuilder StartIntent(const std::string& name);

    IntentBuilder& SetName(const std::string& name);
    IntentBuilder& SetAction(const std::string& action);
    IntentBuilder& SetStage(const std::string& stage);
    IntentBuilder& SetPid(int pid);
    IntentBuilder& SetCurrentPid();
    IntentBuilder& SetFinished(bool finished);
    IntentBuilder& SetSuccess(bool success);
    IntentBuilder& SetProperty(Json::Value& property);
    Intent Build() const;

private:
    Intent intent_;
};

/// The store of intents: one file for each package. A name that is not a single path component fails.
class QUORPKG_API IntentRepository {
public:
    virtual ~IntentRepository();

    /// False when the package has no readable intent.
    virtual bool GetByName(const std::string& name, Intent& out) = 0;
    virtual bool Save(Intent& intent) = 0;
    virtual bool Reload(Intent& intent) = 0;
    /// Removing what is not there succeeds.
    virtual bool Remove(Intent& intent) = 0;
};

/// Keeps intents in step with package events. The first four operations are the repository's.
class QUORPKG_API IntentService {
public:
    virtual ~IntentService();

    virtual bool GetByName(const std::string& name, Intent& out) = 0;
    virtual bool Save(Intent& intent) = 0;
    virtual bool Reload(Intent& intent) = 0;
    virtual bool Remove(Intent& intent) = 0;

    /// An operation began. Inside a running one it only moves the stage and adds its data.
    virtual bool StartByEventData(const Json::Value& data) = 0;
    /// An operation ended. The intent is removed when this is the action it records.
    virtual bool FinishByEventData(const Json::Value& data) = 0;
};

/// Keeps each intent in a file of its own, under the package's background task.
class QUORPKG_API IntentRepositoryImpl : public IntentRepository {
public:
    IntentRepositoryImpl();
    ~IntentRepositoryImpl() override;
    bool GetByName(const std::string& name, Intent& out) override;
    bool Save(Intent& intent) override;
    bool Reload(Intent& intent) override;
    bool Remove(Intent& intent) override;

    /// Removes the package's file, if there is one.
    static void EvictIntentFileByName(const std::string& name);
};

class QUORPKG_API IntentServiceImpl : public IntentService {
public:
    explicit IntentServiceImpl(IntentRepository& repository);
    ~IntentServiceImpl() override;

    bool GetByName(const std::string& name, Intent& out) override;
    bool Save(Intent& intent) override;
    bool Reload(Intent& intent) override;
    bool Remove(Intent& intent) override;

    bool StartByEventData(const Json::Value& data) override;
    bool FinishByEventData(const Json::Value& data) override;

private:
    IntentRepository& repository_;
};

} // namespace QUORPackageCore
