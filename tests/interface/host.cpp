// A host program that knows the library only by its documented interface. It links against the library, makes
// a few calls and checks what comes back; any mismatch of a symbol fails the link, and one of a layout fails
// a check or corrupts the guard around the record that the library fills. Its own classes derive from the
// library's, and the library must reach their overrides through the slots that the documentation orders.

#include "stated.h"

#include <quor/web_config.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sys/stat.h>
#include <type_traits>
#include <utility>

namespace {

// The web server's results cross the interface in the workers' records: the documented layout is a class with
// a virtual destructor.
static_assert(std::has_virtual_destructor_v<quorw3::Result<quorw3::W3Code, Json::Value>>);
static_assert(std::has_virtual_destructor_v<quorw3::Result<quorw3::W3Code, quorw3::NginxConfRegActions>>);

int failures = 0;

void Check(bool passed, const char* what)
{
    if (!passed) {
        std::fprintf(stderr, "host: %s\n", what);
        ++failures;
    }
}

void ChecksTheRecordThatTheLibraryFills()
{
    const std::string dir = "/tmp/host-demo";
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/INFO")
        << "package=\"demo\"\nversion=\"1.2-3\"\narch=\"noarch\"\nextractsize=\"2\"\n"
        << "os_max_ver=\"7.1-5-2\"\ninstall_type=\"system\"\n";

    // The record sits between two guards in the host's own memory, as a host allocates it.
    constexpr unsigned char kGuard = 0xA5;
    struct Guarded {
        unsigned char before[64];
        alignas(QUORPackageTool::PackageInfo) unsigned char record[sizeof(QUORPackageTool::PackageInfo)];
        unsigned char after[64];
    } memory;
    std::memset(&memory, kGuard, sizeof memory);
    auto* info = new (memory.record) QUORPackageTool::PackageInfo();
    Check(info->checkport && info->startable && info->package.empty(), "a fresh record has its defaults");

    constexpr unsigned long long kAllFields = ~0ULL;
    Check(QUORPackageTool::PMSLoadPKGInfoFile(dir, *info, nullptr, kAllFields), "the INFO loads");
    Check(info->package == "demo" && info->version == "1.2-3", "name and version are read");
    Check(info->arch == std::vector<std::string>{"noarch"}, "the platforms are read");
    Check(info->extractsize == 2048, "the size comes after the lists");
    Check(info->install_type == "system" && info->md5.empty() && info->size == 0,
          "the last members are read");
    Check(QUORPackageTool::PMSGetOSMaxVerNano(*info) == 2, "the private part is the library's");

    const QUORPackageTool::PackageInfo copy = *info;
    info->~PackageInfo();
    Check(copy.package == "demo" && copy.extractsize == 2048, "a copy keeps the record");

    bool intact = true;
    for (std::size_t i = 0; i < sizeof memory.before; ++i) {
        intact = intact && memory.before[i] == kGuard && memory.after[i] == kGuard;
    }
    Check(intact, "nothing was written outside the record");
}

void ChecksTheOverloadsThatHadDefaults()
{
    QUORPackageTool::PackageManager manager;
    Check(!manager.isStarted("absent"), "a package that is not installed has not started");
    Check(manager.getResult() == 255, "and is reported as not installed");
    Check(manager.getPackageLog("absent").empty(), "and has no log");
}

void ChecksTheContextThroughItsSlots()
{
    Json::Value document;
    document["package"] = "demo";
    document["success"] = false;
    document["error"]["code"] = 263;
    QUORPackageOperation::OperationResult* context = new QUORPackageOperation::OperationContext(document);
    Check(context->GetErrorCode() == 263 && context->HasError(), "the virtual readers are in their slots");
    context->SetError(275, "busy %s", "demo");
    Check(context->GetErrorDescription() == "busy demo", "the variadic writer is in its slot");
    auto* concrete = static_cast<QUORPackageOperation::OperationContext*>(context);
    Check(QUORPackageOperation::GetPackageName(*concrete) == "demo", "the free helpers take a reference");
    delete context;

    Check(QUORPackageTool::joinStringArray({"a", "b", "c"}, ",") == "a,b,c", "arguments pass by value");
}

// Counts what the library's code calls through the slots of a context that the host derived.
class CountingContext : public QUORPackageOperation::OperationContext {
public:
    void SetData(const std::string& key, Json::Value value) override
    {
        ++dataWrites;
        OperationContext::SetData(key, std::move(value));
    }
    void SetErrorCode(int code) override
    {
        ++codeWrites;
        OperationContext::SetErrorCode(code);
    }

    int dataWrites = 0;
    int codeWrites = 0;
};

void ReachesTheOverridesOfAContextOnTheStack()
{
    CountingContext context;
    const int built = context.dataWrites;
    QUORPackageOperation::SetContextStage(context, "host");
    Check(context.dataWrites == built + 2, "a helper writes the stages through the host's SetData");
    Check(context.GetData("stage") == "host" && context.GetData("last_stage") == "prepare",
          "and the host's override passes them on");

    Json::Value progress;
    Check(QUORPackageOperation::GetJobProgress("host-job", progress, context) &&
              progress["status"] == "not_started",
          "a job that has not begun reads as such");
    Check(context.codeWrites == 0, "and writes nothing into the context");
    Check(!QUORPackageOperation::GetJobProgress("../host-job", progress, context),
          "a job name that leaves the progress folder is refused");
    Check(context.codeWrites == 1 && context.GetErrorCode() == 263,
          "the library's SetError sets the code through the host's override");
}

// A field of the host's own: the library's reading stages call its value and its store.
class HostField : public QUORPackageTool::InfoFieldBase {
public:
    HostField() : InfoFieldBase({QUORPackageTool::PKG_INFO_PACKAGE, QUORPackageTool::PKG_INFO_VERSION}, "enu")
    {
    }
    ~HostField() override = default;

    std::string GetRawValue(QLIBSZHASH*, QUORPackageTool::PKG_INFO_TYPE type) override
    {
        return type == QUORPackageTool::PKG_INFO_PACKAGE ? "host" : "";
    }
    bool SaveValueToPkgInfo(QUORPackageTool::PKG_INFO_TYPE type, const std::string& value,
                            QUORPackageTool::PackageInfo& info) override
    {
        (type == QUORPackageTool::PKG_INFO_PACKAGE ? info.package : info.version) = value;
        ++stored;
        return true;
    }

    int stored = 0;
};

void ReachesTheOverridesOfAnInfoField()
{
    QUORPackageTool::PackageInfo info;
    HostField field;
    Check(field.LoadValueToInfo(nullptr, info), "an optional empty value is no error");
    Check(field.stored == 2 && info.package == "host" && info.version.empty(),
          "the library's reading stores each key through the host's slots");
}

// Stops at the second entry, so the library must take its answer from the slot.
class HostWalker : public QUORPackageTool::Privilege::IWalker {
public:
    ~HostWalker() override = default;

    int walk(const Json::Value& entry) override
    {
        names.push_back(entry["name"].asString());
        return names.size() < 2 ? kContinue : kStop;
    }

    static constexpr int kStop = 1;
    static constexpr int kContinue = 2;
    std::vector<std::string> names;
};

void ReachesTheOverrideOfAWalker()
{
    Json::Value privilege;
    for (const char* name : {"a", "b", "c"}) {
        Json::Value entry;
        entry["name"] = name;
        privilege["tool"].append(entry);
    }
    HostWalker walker;
    Check(QUORPackageTool::Privilege::TraversePrivilege(privilege, "tool", walker), "a stop is no error");
    Check(walker.names == std::vector<std::string>{"a", "b"}, "the walk stops where the host's walker says");
}

// A worker of the host's: the library makes it and destroys it through the interface's slots.
int hostWorkersAlive = 0;

class HostWorker : public QUOR::PkgUtils::IWorker {
public:
    HostWorker() { ++hostWorkersAlive; }
    ~HostWorker() override { --hostWorkersAlive; }

    int Acquire(const QUOR::PkgUtils::ActionInfo&, const Json::Value&, Json::Value&,
                QUOR::PkgUtils::WorkerResp&) override
    {
        return QUOR::PkgUtils::kWorkerOk;
    }
    int Rollback(const QUOR::PkgUtils::ActionInfo&, const Json::Value&, Json::Value&,
                 QUOR::PkgUtils::WorkerResp&) override
    {
        return QUOR::PkgUtils::kWorkerOk;
    }
    int Release(const QUOR::PkgUtils::ActionInfo&, const Json::Value&, Json::Value&,
                QUOR::PkgUtils::WorkerResp&) override
    {
        return QUOR::PkgUtils::kWorkerOk;
    }
};

QUOR::PkgUtils::IWorker* MakeHostWorker()
{
    return new HostWorker;
}

// The library's notification worker rolls back through its Release slot, which the host takes over.
class QuietSysnotify : public QUORPackageTool::Resource::Sysnotify {
public:
    int Release(const QUOR::PkgUtils::ActionInfo&, const Json::Value&, Json::Value&,
                QUOR::PkgUtils::WorkerResp&) override
    {
        ++released;
        return QUOR::PkgUtils::kWorkerOk;
    }

    int released = 0;
};

void ReachesTheOverridesOfWorkers()
{
    {
        QUORPackageTool::Resource::BuiltinBackend backend(&MakeHostWorker);
        Check(backend.IsReady(), "a back-end over a factory is ready");
        std::shared_ptr<QUOR::PkgUtils::IWorker> worker = backend.CreateWorker();
        Check(dynamic_cast<HostWorker*>(worker.get()) != nullptr && hostWorkersAlive == 1,
              "the back-end hands out the host's worker");
        worker.reset();
        Check(hostWorkersAlive == 0, "the library's owner destroys it through the host's destructor");
    }

    QUOR::PkgUtils::ActionInfo info;
    info.SetPkgName("host");
    const Json::Value request;
    Json::Value own;
    QUOR::PkgUtils::WorkerResp resp;
    QuietSysnotify worker;
    Check(worker.IsUpdatable(), "the library's worker keeps its own slots");
    Check(worker.Rollback(info, request, own, resp) == QUOR::PkgUtils::kWorkerOk && worker.released == 1,
          "its rollback releases through the host's override");
}

// The service is one that a host may build for itself; it reads the system's files through its own slots.
void BuildsTheConfigurationServiceItself()
{
    QUORPackageCore::ConfigurationService* configuration = new QUORPackageCore::ConfigurationServiceImpl;
    Check(configuration->GetSystemArch() == "evansport", "the first slot derives the platform");
    Check(configuration->GetQVXMajor() == "7" && configuration->GetQVXBuild() == "42000",
          "the version parts are in their slots");
    Check(!configuration->IsAutoUpdateAll(), "the last slot reads a switch that is off");
    delete configuration;
}

// The iterator lives in the host's memory: the host reads its members, and destroys them, as documented.
void WalksAKeyedListWithTheLibrarysIterator()
{
    Json::Value list;
    list["stable"]["b"]["version"] = "2";
    list["stable"]["a"]["version"] = "1";
    list["beta"]["c"]["version"] = "3";
    std::vector<std::string> walked;
    {
        QUORPackageCore::PackageEntryIterator entry(list, true);
        const QUORPackageCore::PackageEntryIterator end(list, false);
        Check(&entry.list == &list && entry.position == 0, "a begin refers to the list at its start");
        Check(entry.stable == std::vector<std::string>{"a", "b"} &&
                  entry.beta == std::vector<std::string>{"c"},
              "and holds the names of each channel apart");
        Check(&end.list == &list && end.position == 3 && end.stable.empty() && end.beta.empty(),
              "an end is the count of both channels, without names");
        for (; entry != end; ++entry) {
            const auto [channel, value] = *entry;
            walked.push_back(channel + ":" + value["version"].asString());
        }
        Check(entry.position == 3, "each step adds one");
    }
    Check(walked == std::vector<std::string>{"stable:1", "stable:2", "beta:3"},
          "the walk gives the stable entries, then the beta ones, each by name");
}

} // namespace

int main()
{
    ChecksTheRecordThatTheLibraryFills();
    ChecksTheOverloadsThatHadDefaults();
    ChecksTheContextThroughItsSlots();
    ReachesTheOverridesOfAContextOnTheStack();
    ReachesTheOverridesOfAnInfoField();
    ReachesTheOverrideOfAWalker();
    ReachesTheOverridesOfWorkers();
    BuildsTheConfigurationServiceItself();
    WalksAKeyedListWithTheLibrarysIterator();
    if (failures == 0) {
        std::puts("host: every call behaved as documented");
    }
    return failures == 0 ? 0 : 1;
}
