// A host program that knows the library only by its documented interface. It links against the library, makes
// a few calls and checks what comes back; any mismatch of a symbol fails the link, and one of a layout fails
// a check or corrupts the guard around the record that the library fills.

#include "stated.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sys/stat.h>

namespace {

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

} // namespace

int main()
{
    ChecksTheRecordThatTheLibraryFills();
    ChecksTheOverloadsThatHadDefaults();
    ChecksTheContextThroughItsSlots();
    if (failures == 0) {
        std::puts("host: every call behaved as documented");
    }
    return failures == 0 ? 0 : 1;
}
