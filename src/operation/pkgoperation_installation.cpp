#include "quorpkg/operation.h"

#include "core/step_progress.h"
#include "core/tracing.h"
#include "lifecycle/pkgqbx.h"
#include "metadata/pkgdependence.h"
#include "quorpkg/install.h"
#include "quorpkg/modules.h"
#include "quorpkg/package_info.h"
#include "quorpkg/package_manager.h"
#include "quorpkg/progress.h"
#include "tool/archive_info.h"
#include "tool/language.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <deque>
#include <map>

namespace QUORPackageOperation {
namespace {

using namespace QUORPackageCore;
using namespace QUORPackageTool;

// The readable archives, each after those it depends on. Empty when there are none or they form a cycle,
// which `causes` then names, as they name each archive that cannot be read.
std::vector<std::string> OrderArchives(const std::vector<std::string>& files,
                                       std::vector<std::string>& causes)
{
    struct Package {
        std::deque<std::string> archives;
        DepPkgVector dependencies;
    };
    std::map<std::string, Package> packages;
    std::vector<PackageInfo> records;
    std::vector<std::string> readable;
    for (const std::string& file : files) {
        PackageInfo record;
        // The install of a lone archive takes the pass that read it.
        if (std::string cause; !ReadArchiveInfo(file, record, nullptr, cause, files.size() == 1)) {
            PKG_LOG(LOG_ERR, "Failed to query package info, path=[%s] cause=[%s]", file.c_str(),
                    cause.c_str());
            causes.push_back(util::Format("the archive %s cannot be read: %s", file.c_str(), cause.c_str()));
            continue;
        }
        // A second archive of a package also waits for what the first needs, so that it cannot overtake it.
        Package& package = packages[record.package];
        package.archives.push_back(file);
        readable.push_back(file);
        package.dependencies.insert(package.dependencies.end(), record.install_dep_packages.begin(),
                                    record.install_dep_packages.end());
        record.install_dep_packages = package.dependencies;
        records.push_back(std::move(record));
    }
    if (records.empty()) {
        return {};
    }

    std::vector<std::string> dependersFirst;
    if (!PackageManager().topologicalSortPkgs(&records, dependersFirst)) {
        const std::string cycle = DescribeCycle(DependencyCycle(records));
        PKG_LOG(LOG_ERR, "Failed to sort qbxs, %s, among [%s]", cycle.c_str(),
                util::Join(readable, ", ").c_str());
        causes.push_back(cycle);
        return {};
    }
    std::vector<std::string> ordered;
    for (auto name = dependersFirst.rbegin(); name != dependersFirst.rend(); ++name) {
        std::deque<std::string>& archives = packages[*name].archives;
        ordered.push_back(std::move(archives.front()));
        archives.pop_front();
    }
    return ordered;
}

void InstallInOrder(const std::vector<std::string>& archives, bool daemonReload, const std::string& job,
                    OperationBatchContext& batch)
{
    PackageInstallParam param;
    param.reloadServiceManager = daemonReload;
    param.startAfterInstall = false;
    param.signatureRequired = false;

    ProgressService& progress = Modules::getProgressService();
    progress.BeginProgress(job, static_cast<unsigned>(archives.size()));
    Json::Value progressData;
    unsigned step = 0;
    for (const std::string& archive : archives) {
        progressData["qbx"] = archive;
        const StepProgress stepProgress(job, ++step, progressData);

        // An install fills in its wizard's defaults, which the next package must not get as its answers.
        param.installData = Json::Value();
        OperationContext context;
        // The first install's trace goes on from the call's entry: the archives were read for it, a lone one
        // in the very pass that its install takes over.
        if (step > 1) {
            QUORPackageCore::BeginTrace();
        }
        Modules::getPackageInstallService().Install("", kDefaultLanguage, archive, param, context);
        batch.AppendContext(context);
    }
    progress.EndProgress(job, progressData);
}

} // namespace

std::unique_ptr<OperationBatchContext> InstallPackagesFromQbx(const std::vector<std::string>& files,
                                                              bool daemonReload, const std::string& job)
{
    QUORPackageCore::BeginTrace();
    auto batch = std::make_unique<OperationBatchContext>();
    std::vector<std::string> causes;
    const std::vector<std::string> archives = OrderArchives(files, causes);
    if (!archives.empty()) {
        InstallInOrder(archives, daemonReload, job, *batch);
    }
    DropWholeExtraction();
    if (archives.empty() || archives.size() < files.size()) {
        // The archives that could not be read are the batch's first fault, whatever the others' installs did.
        batch->SetData("error", Json::objectValue);
        batch->SetError(kErrGeneral, "failed to sort qbxs, the qbx might not exist or invalid format");
        if (!causes.empty()) {
            batch->SetErrorData("cause", util::Join(causes, "; "));
        }
    }
    return batch;
}

bool GetJobProgress(const std::string& job, Json::Value& out, OperationContext& context)
{
    ProgressData progress;
    if (!Modules::getProgressService().GetProgress(job, progress)) {
        context.SetError(kErrGeneral, "failed to get job progress");
        context.SetErrorData("cause",
                             util::IsPlainName(job)
                                 ? util::Format("job=[%s] Its record of progress could not be read: "
                                                "the system log tells why.",
                                                job.c_str())
                                 : util::Format("job=[%s] is no name that a job can have.", job.c_str()));
        return false;
    }
    out["job"] = progress.job;
    out["status"] = progress.status;
    out["total"] = progress.total;
    out["current"] = progress.current;
    out["data"] = progress.data;
    return true;
}

} // namespace QUORPackageOperation
