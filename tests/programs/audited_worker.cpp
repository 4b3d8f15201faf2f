// The program that the gate's audit traces; see audited_worker.h.
#include "programs/audited_worker.h"

#include "support/files.h"
#include "support/resources.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace test::audited_worker {
namespace {

// Read before and after a step, so that the two can be compared for entries that the step added or
// left behind.
Json::Value Records()
{
    Json::Value records;
    records["shared"] = ReadJson("/usr/quor/etc/packages/<shared_names>");
    records["holders"] = ReadJson("/usr/quor/etc/packages/<name_holders>");
    for (const std::string store : kStores) {
        // A store that is a folder gives its file names; one that is a file gives a single empty
        // name, so that store + name is the store itself.
        for (const std::string& name : store.ends_with('/') ? List(store) : Strings{""}) {
            // In a folder both sides must be true, which skips names without .json; for a single
            // file both are false.
            if (store.ends_with('/') == name.ends_with(".json")) {
                records["stores"][store + name] = ReadJson(store + name);
            }
        }
    }
    return records;
}

class Steps {
public:
    explicit Steps(std::string folder) : folder_(std::move(folder)) {}

    template <typename Operation>
    void Run(const std::string& package, const std::string& what, Operation operation)
    {
        const std::string index = std::to_string(next_++);
        Json::Value step;
        step["package"] = package;
        step["step"] = what;
        step["before"] = Records();
        // Only the call itself matters, for the trace, so its result is ignored. The records are
        // read outside the two markers, which leaves the operation's calls alone between them.
        access((kStepMarker + (kBegin + index)).c_str(), F_OK);
        step["done"] = operation();
        access((kStepMarker + (kEnd + index)).c_str(), F_OK);
        step["after"] = Records();
        WriteJson(folder_ + "/step." + index, step);
    }

private:
    std::string folder_;
    int next_ = 0;
};

// Each phase goes through all packages before the next one starts: with two packages, steps 0 and
// 1 acquire, 2 and 3 release for the upgrade, 4 and 5 acquire again, and 6 and 7 release.
void Run(const std::string& folder, const std::string& type, bool preinst, TIMING acquireAt, TIMING releaseAt,
         const std::vector<std::string>& packages)
{
    std::vector<std::unique_ptr<ResourceDriver>> drivers;
    for (const std::string& package : packages) {
        drivers.push_back(std::make_unique<ResourceDriver>(PlacedPackage{package}, type));
    }
    Steps steps(folder);
    const auto each = [&](const char* what, auto operation) {
        for (std::size_t at = 0; at < drivers.size(); ++at) {
            // A failed operation is recorded under "done" and does not stop the steps after it.
            steps.Run(packages[at], what, [&] { return operation(*drivers[at]); });
        }
    };
    using QUORPackageTool::kTypeUpgrade;
    const auto acquire = [&](ResourceDriver& driver, ResourceDriver::Kind kind) {
        // A failed preinst skips the main acquire, and the step counts as failed.
        return (!preinst || driver.Acquire(TIMING_PREINST, kind)) && driver.Acquire(acquireAt, kind);
    };
    each("acquire", [&](ResourceDriver& driver) { return acquire(driver, {}); });
    each("upgrade release", [&](ResourceDriver& driver) { return driver.Release(releaseAt, kTypeUpgrade); });
    each("upgrade acquire", [&](ResourceDriver& driver) { return acquire(driver, kTypeUpgrade); });
    each("release", [&](ResourceDriver& driver) { return driver.Release(releaseAt); });
}

} // namespace
} // namespace test::audited_worker

int main(int argc, char** argv)
{
    // Comes before the arguments are used, so nothing is changed outside the sandbox.
    if (access("/.qvx-sandbox", F_OK) != 0) {
        std::cerr << "This program rewrites system files. The gate's audit runs it in a sandbox.\n";
        return 2;
    }
    // Seven counts the program's name, five settings and at least one package.
    if (argc < 7) {
        std::cerr << "usage: audited_worker STEPS TYPE PREINST ACQUIRE-TIMING RELEASE-TIMING PACKAGE...\n";
        return 2;
    }
    // stoi reads decimal and throws on text that is no number, which ends the program.
    const auto timing = [](const char* number) { return static_cast<test::TIMING>(std::stoi(number)); };
    test::audited_worker::Run(argv[1], argv[2], std::string(argv[3]) == "1", timing(argv[4]), timing(argv[5]),
                              std::vector<std::string>(argv + 6, argv + argc));
    return EXIT_SUCCESS;
}
