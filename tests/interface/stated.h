#pragma once

// What a host program knows of the library: declarations written from the documented interface alone, without
// the library's own headers. Only what host.cpp uses is here. A destructor is declared as the documentation
// declares it: an ordinary member, which the host calls as the library's symbol.

#include <json/value.h>
#include <quor/pkg_utils.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QUORPackageOperation {

class OperationResult {
public:
    virtual ~OperationResult();
    virtual Json::Value GetData() const = 0;
    virtual Json::Value GetData(const std::string& key) const = 0;
    virtual Json::Value GetError() const = 0;
    virtual Json::Value GetError(const std::string& key) const = 0;
    virtual int GetErrorCode() const = 0;
    virtual std::string GetErrorDescription() const = 0;
    virtual bool HasError() const = 0;
    virtual bool HasData(const std::string& key) const = 0;
    virtual void AppendData(const std::string& key, Json::Value value) = 0;
    virtual void SetData(const std::string& key, Json::Value value) = 0;
    virtual void SetError(int code, const char* format, ...) = 0;
    virtual void SetErrorCode(int code) = 0;
    virtual void SetErrorData(const std::string& key, Json::Value value) = 0;
    virtual void UnsetData(const std::string& key) = 0;
    virtual void SetFailed() = 0;
};

class OperationContext : public OperationResult {
public:
    OperationContext();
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
    void SetError(int code, const char* format, ...) override;
    void SetErrorCode(int code) override;
    void SetErrorData(const std::string& key, Json::Value value) override;
    void UnsetData(const std::string& key) override;
    void SetFailed() override;

private:
    Json::Value data;
};

Json::Value GetPackageName(OperationContext& context);
void SetContextStage(OperationContext& context, const std::string& stage);
bool GetJobProgress(const std::string& job, Json::Value& out, OperationContext& context);

} // namespace QUORPackageOperation

namespace QUORPackageCore {

class ConfigurationService {
public:
    virtual ~ConfigurationService();
    virtual std::string GetSystemArch() = 0;
    virtual std::string GetTimezone() = 0;
    virtual std::string GetUnique() = 0;
    virtual std::string GetProductVersion() = 0;
    virtual std::string GetQVXMajor() = 0;
    virtual std::string GetQVXMinor() = 0;
    virtual std::string GetQVXMicro() = 0;
    virtual std::string GetQVXNano() = 0;
    virtual std::string GetQVXBuild() = 0;
    virtual std::string GetPackageChannel() = 0;
    virtual std::string GetPaymentBaseUrl() = 0;
    virtual std::string GetPackageTrustLevel() = 0;
    virtual bool IsEnableAutoUpdate() = 0;
    virtual bool IsAutoUpdateAll() = 0;
};

class ConfigurationServiceImpl : public ConfigurationService {
public:
    ConfigurationServiceImpl();
    ~ConfigurationServiceImpl() override;
    std::string GetSystemArch() override;
    std::string GetTimezone() override;
    std::string GetUnique() override;
    std::string GetProductVersion() override;
    std::string GetQVXMajor() override;
    std::string GetQVXMinor() override;
    std::string GetQVXMicro() override;
    std::string GetQVXNano() override;
    std::string GetQVXBuild() override;
    std::string GetPackageChannel() override;
    std::string GetPaymentBaseUrl() override;
    std::string GetPackageTrustLevel() override;
    bool IsEnableAutoUpdate() override;
    bool IsAutoUpdateAll() override;
};

/// Its members are public here, so that the host can look at what the library's constructor made of them.
class PackageEntryIterator {
public:
    PackageEntryIterator(Json::Value& list, bool begin);
    std::pair<std::string, Json::Value&> operator*() const;
    PackageEntryIterator& operator++();
    bool operator==(const PackageEntryIterator& other) const;

    Json::Value& list;
    std::vector<std::string> stable;
    std::vector<std::string> beta;
    int position;
};

} // namespace QUORPackageCore

struct QLIBSZHASH;

namespace QUORPackageTool {

enum PKG_VERSION_COMPOP : int {
};

enum PKG_INFO_TYPE : unsigned int {
    PKG_INFO_PACKAGE = 0,
    PKG_INFO_VERSION = 1,
};

struct PackageBasicInfoExtraPrivate;
struct PackageInfoExtraPrivate;

class PackageBasicInfoExtra {
public:
    PackageBasicInfoExtra();
    PackageBasicInfoExtra(PackageBasicInfoExtra& other);
    PackageBasicInfoExtra& operator=(const PackageBasicInfoExtra& other);
    PackageBasicInfoExtra& operator=(PackageBasicInfoExtra& other);
    ~PackageBasicInfoExtra();

private:
    PackageBasicInfoExtraPrivate* d;
};

struct PackageBasicInfo {
    PackageBasicInfo();
    PackageBasicInfo(std::string name, std::string version);
    PackageBasicInfo(const PackageBasicInfo& other);
    PackageBasicInfo& operator=(const PackageBasicInfo& other);
    ~PackageBasicInfo();

    std::string name;
    std::string version;
    PKG_VERSION_COMPOP op;
    bool beta;
    PackageBasicInfoExtra extra;
};

struct DepPkgVector : std::vector<PackageBasicInfo> {};

class PackageInfoExtra {
public:
    PackageInfoExtra();
    PackageInfoExtra(PackageInfoExtra& other);
    PackageInfoExtra& operator=(const PackageInfoExtra& other);
    PackageInfoExtra& operator=(PackageInfoExtra& other);
    ~PackageInfoExtra();

private:
    PackageInfoExtraPrivate* d;
};

struct PackageInfo {
    PackageInfo();
    PackageInfo(const PackageInfo& other);
    PackageInfo& operator=(const PackageInfo& other);
    ~PackageInfo();

    std::string package;
    std::string version;
    std::string description;
    std::string description_enu;
    std::string maintainer;
    std::string maintainer_url;
    std::string distributor;
    std::string distributor_url;
    std::string adminurl;
    std::string displayname;
    std::string license;
    std::string qvxuidir;
    std::string qvxappname;
    std::string qvxapppage;
    std::string helpurl;
    std::string checksum;
    std::string package_icon;
    std::string package_icon_256;
    std::string report_url;
    bool beta;
    bool support_center;
    bool support_aaprofile;
    std::string target_volume;
    std::string support_url;
    std::vector<std::string> adminprotocol;
    unsigned int instuninst_restart_services;
    unsigned int startstop_restart_services;
    unsigned int install_dep_services;
    unsigned int start_dep_services;
    int adminport;
    bool checkport;
    bool startable;
    bool install_reboot;
    bool is_uninstall_pages;
    std::vector<std::string> arch;
    std::vector<std::string> exclude_arch;
    std::vector<std::string> model;
    std::vector<std::string> exclude_model;
    DepPkgVector install_dep_packages;
    DepPkgVector install_conflict_packages;
    Json::Value wizard;
    unsigned long long extractsize;
    bool silent_install;
    bool silent_upgrade;
    bool silent_uninstall;
    std::string install_type;
    std::string link;
    unsigned long long size;
    unsigned int type;
    std::string md5;
    PackageInfoExtra extra;
};

bool PMSLoadPKGInfoFile(const std::string& path, PackageInfo& info, const char* language,
                        unsigned long long mask);
int PMSGetOSMaxVerNano(PackageInfo& info);
std::string joinStringArray(std::vector<std::string> items, std::string separator);

class PackageManagerPrivate;

class PackageManager {
public:
    PackageManager();
    ~PackageManager();

    int getResult();
    bool isStarted(const std::string& name);
    bool isStarted(const std::string& name, bool checkUnit);
    std::string getPackageLog(const std::string& name);

private:
    std::string logFilePath;
    QUORPackageOperation::OperationContext* context;
    PackageManagerPrivate* priv;
};

/// Stores the keys of one INFO field in a record; the library's reader calls each stage through the slots.
class InfoFieldBase {
public:
    virtual ~InfoFieldBase();
    virtual bool LoadValueToInfo(QLIBSZHASH* hash, PackageInfo& info);
    virtual std::string GetRawValue(QLIBSZHASH* hash, PKG_INFO_TYPE type);
    virtual void Init(PackageInfo& info);
    virtual bool IsKeyRequired(PKG_INFO_TYPE type);
    virtual bool SaveValueToPkgInfo(PKG_INFO_TYPE type, const std::string& value, PackageInfo& info) = 0;

protected:
    InfoFieldBase(std::vector<PKG_INFO_TYPE> keys, const std::string& language);

private:
    std::vector<PKG_INFO_TYPE> keys;
    std::string language;
};

} // namespace QUORPackageTool

namespace QUORPackageTool::Privilege {

class IWalker {
public:
    virtual ~IWalker();
    virtual int walk(const Json::Value& entry) = 0;
};

bool TraversePrivilege(const Json::Value& privilege, const std::string& key, IWalker& walker);

} // namespace QUORPackageTool::Privilege

namespace QUORPackageTool::Resource {

using QUOR::PkgUtils::ActionInfo;
using QUOR::PkgUtils::WorkerResp;

class IBackend {
public:
    virtual ~IBackend();
    virtual bool IsReady() = 0;
    virtual std::shared_ptr<QUOR::PkgUtils::IWorker> CreateWorker() = 0;
};

class BuiltinBackend : public IBackend {
public:
    explicit BuiltinBackend(QUOR::PkgUtils::IWorker* (*factory)());
    ~BuiltinBackend() override;
    bool IsReady() override;
    std::shared_ptr<QUOR::PkgUtils::IWorker> CreateWorker() override;

private:
    struct Private;
    std::shared_ptr<Private> state;
};

class Sysnotify : public QUOR::PkgUtils::IWorker {
public:
    Sysnotify();
    ~Sysnotify() override;
    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    bool IsUpdatable() override;
    bool Update(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
};

} // namespace QUORPackageTool::Resource
