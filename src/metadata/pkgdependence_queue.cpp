#include "metadata/pkgdependence.h"

#include "metadata/pkg_third_party_check_limit.h"
#include "quorpkg/package_manager.h"
#include "util/json.h"
#include "util/log.h"

#include <algorithm>
#include <deque>

namespace QUORPackageTool {
namespace {

using PackageMap = std::map<std::string, PackageInfo>;
using NameSet = std::set<std::string>;

// Installed after all that does not depend on them; the first of them last.
constexpr const char* kLateInstalls[] = {"BundledPkg34", "BundledPkg32"};

struct Request {
    std::string name;
    bool beta = false;
    std::string child; // the queued package that led to this request, if one did
};

Request ReadRequest(const Json::Value& request)
{
    return {util::TextMember(request, "pkg"), util::FlagMember(request, "beta"),
            util::TextMember(request, "child")};
}

const PackageInfo* Find(const PackageMap& packages, const std::string& name)
{
    const auto found = packages.find(name);
    return found == packages.end() ? nullptr : &found->second;
}

struct Offers {
    PackageMap stable;
    PackageMap beta;
    PackageMap other;
};

Offers LoadOffers(const std::deque<Request>& requests, const char* language)
{
    Offers offers;
    if (!loadServerPackageMaps(true, language, offers.stable, offers.beta)) {
        PKG_LOG(LOG_ERR, "Failed to get pkginfoMap from quorserver");
    }

    // The other sources may mean a transfer for every feed, so they are asked only when needed.
    const bool allOfficial = std::ranges::all_of(requests, [&offers](const Request& request) {
        return offers.stable.contains(request.name) || offers.beta.contains(request.name);
    });
    PackageMap otherBeta;
    if (!allOfficial && !loadServerPackageMaps(false, language, offers.other, otherBeta)) {
        PKG_LOG(LOG_ERR, "Failed to get pkginfoMap from otherserver");
    }
    return offers;
}

// Gathers the requested packages, and what must be installed with them, from the servers' offers.
class QueueCollector {
public:
    QueueCollector(const Offers& offers, NameSet& unavailable, NameSet& broken, NameSet& conflicts)
        : offers_(offers), unavailable_(unavailable), broken_(broken), conflicts_(conflicts)
    {
        PackageManager::enumPackageInfoMap(installed_, nullptr, InfoMask::kAllButIcon);
        for (const auto& [name, info] : installed_) {
            installedNames_.push_back(name);
        }
    }

    // A package's first need joins the waiting requests; each further one waits until all those are done.
    std::vector<PackageInfo> collectInstallationQueue(std::deque<Request> waiting)
    {
        VersionLimitPass limitPass;
        std::vector<Request> deferred;
        while (!waiting.empty()) {
            const std::vector<Request> needs = Accept(waiting.front());
            waiting.pop_front();
            deferred.insert(deferred.end(), needs.rbegin(), needs.rend());
            if (!needs.empty() || (waiting.empty() && !deferred.empty())) {
                waiting.push_back(std::move(deferred.back()));
                deferred.pop_back();
            }
        }
        return std::move(queue_);
    }

private:
    // Queues the package, and returns the requests for what it needs.
    std::vector<Request> Accept(const Request& request)
    {
        if (!visited_.insert(request.name).second) {
            return {};
        }
        const PackageInfo* offer = findServerPackage(request);
        if (!offer || PackageManager().IsPkgUnavailable(*offer, installedNames_, installed_)) {
            unavailable_.insert(request.name);
            return {};
        }

        PackageInfo& record = queue_.emplace_back(*offer);
        if (!request.child.empty() && !installed_.contains(request.name)) {
            const PackageInfo* child = Find(installed_, request.child);
            record.target_volume = child ? child->target_volume : queuedVolumes_[request.child];
        }
        queuedVolumes_.emplace(record.package, record.target_volume);

        std::vector<Request> needs;
        AddDependencies(record, needs);
        AddUpgradesOfBroken(record, needs);
        ReportConflicts(record);
        return needs;
    }

    void AddDependencies(const PackageInfo& record, std::vector<Request>& needs)
    {
        for (const PackageBasicInfo& dep : record.install_dep_packages) {
            if (IsMet(dep)) {
                continue;
            }
            if (const PackageInfo* offer = findSatisfyingPackage(dep, false)) {
                needs.push_back({offer->package, offer->beta, record.package});
            } else {
                unavailable_.insert(dep.name);
            }
        }
    }

    // A package that is stopped anyway is only reported.
    void AddUpgradesOfBroken(const PackageInfo& record, std::vector<Request>& needs)
    {
        const DepPkgVector& rules = record.extra->install_break_packages;
        std::vector<PackageInfo> victims;
        PackageManager::areDepPkgsInstalled(rules, victims, nullptr);
        for (const PackageInfo& victim : victims) {
            broken_.insert(victim.package);
            const auto rule = std::ranges::find(rules, victim.package, &PackageBasicInfo::name);
            const PackageInfo* fixed = rule == rules.end() ? nullptr : findSatisfyingPackage(*rule, true);
            if (fixed && RoughStatus(fixed->package) == kRoughRunning) {
                needs.push_back({fixed->package, fixed->beta, record.package});
            }
        }
    }

    void ReportConflicts(const PackageInfo& record)
    {
        NameSet names;
        PackageManager::arePackagesConflict(record.Basic(), record.install_conflict_packages,
                                            record.extra->install_break_packages,
                                            record.extra->install_replace_packages, names, installed_);
        for (const std::string& name : names) {
            conflicts_.insert(record.displayname + "::" + name);
        }
    }

    bool IsMet(const PackageBasicInfo& dep)
    {
        const PackageInfo* present = Find(installed_, dep.name);
        if (!present || !present->Basic().Satisfies(dep)) {
            return false;
        }
        const int status = RoughStatus(dep.name);
        return status != kNoStatus && status != kRoughBroken;
    }

    // Kept, because asking runs the package's script.
    int RoughStatus(const std::string& name)
    {
        const auto [entry, isNew] = statuses_.emplace(name, kNoStatus);
        if (isNew) {
            manager_.getPkgRoughStatus(name, entry->second);
        }
        return entry->second;
    }

    const PackageInfo* findServerPackage(const Request& request) const
    {
        const PackageInfo* offer = Find(request.beta ? offers_.beta : offers_.stable, request.name);
        return offer ? offer : Find(offers_.other, request.name);
    }

    // The first offer that meets the constraint, or with `invert` escapes it, and is no downgrade.
    const PackageInfo* findSatisfyingPackage(const PackageBasicInfo& wanted, bool invert) const
    {
        for (const PackageMap* source : {&offers_.stable, &offers_.beta, &offers_.other}) {
            const PackageInfo* offer = Find(*source, wanted.name);
            if (!offer || offer->Basic().Satisfies(wanted) == invert) {
                continue;
            }
            const PackageInfo* present = Find(installed_, offer->package);
            if (!present || offer->Basic().compare(present->Basic(), PKG_VERSION_GE)) {
                return offer;
            }
        }
        return nullptr;
    }

    static constexpr int kNoStatus = -1;

    const Offers& offers_;
    NameSet& unavailable_;
    NameSet& broken_;
    NameSet& conflicts_;
    std::vector<std::string> installedNames_;
    PackageMap installed_;
    PackageManager manager_;
    std::map<std::string, int> statuses_;
    NameSet visited_;
    std::vector<PackageInfo> queue_;
    std::map<std::string, std::string> queuedVolumes_;
};

void MoveLateInstallsBack(std::vector<PackageInfo>& records)
{
    auto back = records.rbegin();
    for (const char* name : kLateInstalls) {
        const auto found = std::ranges::find(records, name, &PackageInfo::package);
        if (found != records.end()) {
            std::iter_swap(found, back++);
        }
    }
}

void ReportReplaced(const PackageInfo& record, const char* language, NameSet& replaced)
{
    std::vector<std::string> names;
    PackageManager::areDepPkgsInstalled(record.extra->install_replace_packages, names, language);
    replaced.insert(names.begin(), names.end());
}

void ReportStopped(const PackageInfo& record, const char* language, NameSet& stopping, NameSet& stopped)
{
    Json::Value dependers;
    PackageManager().getDepPkgListStop(record.package, language, dependers);
    for (const Json::Value& depender : dependers) {
        stopping.insert(record.displayname);
        stopped.insert(depender["name"].asString());
    }
}

} // namespace

bool PackageManager::getInstallationQueue(std::vector<Json::Value>& requests, std::vector<Json::Value>& queue,
                                          NameSet& unavailablePkgs, NameSet& brokenPkgs,
                                          NameSet& conflictPkgs, NameSet& replacedPkgs, NameSet& stoppingPkgs,
                                          NameSet& stoppedPkgs, const char* language)
{
    if (requests.empty()) {
        return true;
    }

    std::deque<Request> wanted;
    for (const Json::Value& request : requests) {
        wanted.push_back(ReadRequest(request));
    }
    const Offers offers = LoadOffers(wanted, language);
    std::vector<PackageInfo> records = QueueCollector(offers, unavailablePkgs, brokenPkgs, conflictPkgs)
                                           .collectInstallationQueue(std::move(wanted));
    MoveLateInstallsBack(records);

    std::vector<std::string> stopOrder;
    if (!topologicalSortPkgs(&records, stopOrder)) {
        setResult(kErrDependencyCycle);
        return false;
    }

    std::map<std::string, const PackageInfo*> byName;
    for (const PackageInfo& record : records) {
        byName.emplace(record.package, &record);
        ReportReplaced(record, language, replacedPkgs);
        ReportStopped(record, language, stoppingPkgs, stoppedPkgs);
    }

    queue.clear();
    for (auto name = stopOrder.rbegin(); name != stopOrder.rend(); ++name) {
        const PackageInfo& record = *byName.at(*name);
        Json::Value& entry = queue.emplace_back(Json::objectValue);
        entry["pkg"] = record.package;
        entry["beta"] = record.beta;
        entry["volume"] = record.target_volume;
    }
    return true;
}

} // namespace QUORPackageTool
