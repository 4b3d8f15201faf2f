#pragma once

// What a host program knows of the library: declarations written from the documented interface alone, without
// the library's own headers. Only what host.cpp uses is here.

#include <json/value.h>

#include <string>
#include <vector>

namespace QUORPackageOperation {

class OperationResult {
public:
    virtual ~OperationResult() = default;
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

} // namespace QUORPackageOperation

namespace QUORPackageTool {

enum PKG_VERSION_COMPOP : int {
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

} // namespace QUORPackageTool
