// A host program that does one piece of work and prints {"seconds", "peak_kib", "answer"}. Every measurement
// gets a process of its own, so that none profits from what an earlier one left in the library's memory.

#include <quorpkg/operation.h>
#include <quorpkg/package_manager.h>
#include <quorpkg/server.h>

#include <json/writer.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <unistd.h>

namespace {

using namespace QUORPackageOperation;
using namespace QUORPackageTool;

constexpr char kLanguage[] = "enu";

void Require(bool succeeded, const std::string& complaint)
{
    if (!succeeded) {
        throw std::runtime_error(complaint);
    }
}

void RequireSuccess(const OperationContext& context)
{
    if (context.HasError()) {
        throw std::runtime_error(context.GetData().toStyledString());
    }
}

void Install(const std::string& archive, Json::Value& /*answer*/)
{
    RequireSuccess(*InstallPackagesFromQbx({archive}, /*daemonReload=*/false, ""));
}

// What every command pays before its work: the process, and the library loaded.
void DoNothing(const std::string& /*unused*/, Json::Value& /*answer*/) {}

void ListInstalled(const std::string& statusField, Json::Value& answer)
{
    const std::vector<std::string> fields = {"description", "dependent_packages", "available_operation",
                                             statusField};
    RequireSuccess(*GetInstalledInfoList(/*force=*/true, "", kLanguage, fields, answer));
}

void SortInstalled(const std::string& /*unused*/, Json::Value& answer)
{
    std::vector<std::string> order;
    Require(PackageManager().getDependencyOrder(order), "cannot sort");
    for (const std::string& name : order) {
        answer.append(name);
    }
}

void FindStartOrder(const std::string& name, Json::Value& answer)
{
    OperationContext context;
    GetOperationOrder(kLanguage, {{.package = name, .operation = "start"}}, answer, context);
    RequireSuccess(context);
}

void RefreshStoreLists(const std::string& /*unused*/, Json::Value& answer)
{
    RequireSuccess(*GetServerList(/*force=*/true, /*official=*/true, kLanguage, answer["official"]));
    RequireSuccess(*GetServerList(/*force=*/true, /*official=*/false, kLanguage, answer["feeds"]));
}

void RefreshOfficialList(const std::string& /*unused*/, Json::Value& answer)
{
    RequireSuccess(*GetServerList(/*force=*/true, /*official=*/true, kLanguage, answer));
}

void InstallFromStore(const std::string& name, Json::Value& /*answer*/)
{
    using namespace QUORPackageServer;
    Json::Value entry;
    Require(GetPackageInfoFromServer(name, entry, /*official=*/true, kLanguage), name + " is not offered");
    const bool installed = BackgroundInstall("", nullptr, name.c_str(), "", nullptr, kLanguage,
                                             entry["size"].asUInt64(), entry["link"].asCString(),
                                             entry["md5"].asCString(), /*start=*/false, /*beta=*/false);
    Require(installed, "error " + std::to_string(getResult()));
}

// getrusage would also count what the parent held when it started this process.
int PeakKibibytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string word; status >> word && word != "VmHWM:";) {
    }
    int peak = 0;
    Require(bool(status >> peak), "cannot read the peak memory");
    return peak;
}

} // namespace

int main(int argc, char** argv)
try {
    const std::map<std::string, decltype(&Install)> works = {
        {"nothing", DoNothing},
        {"install", Install},
        {"list", ListInstalled},
        {"sort", SortInstalled},
        {"start-order", FindStartOrder},
        {"store-lists", RefreshStoreLists},
        {"store-list", RefreshOfficialList},
        {"install-from-store", InstallFromStore},
    };
    Require(access("/.qvx-sandbox", F_OK) == 0 && argc == 3 && works.contains(argv[1]),
            "this program is for scripts/bench");

    Json::Value report;
    const auto start = std::chrono::steady_clock::now();
    works.at(argv[1])(argv[2], report["answer"]);
    report["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report["peak_kib"] = PeakKibibytes();
    std::cout << Json::FastWriter().write(report);
    return EXIT_SUCCESS;
} catch (const std::exception& error) {
    std::cerr << "measured_host: " << error.what() << '\n';
    return EXIT_FAILURE;
}
