/*
 * Tracks how far named jobs have come and hands that out in two ways: as a JSON file per job under
 * /run and as an emitted event. Totals live in memory from begin to end of a job, so updating and
 * ending work only on the object that began it. Reading goes through the file alone, and so also
 * works from another object or process and after the job has ended.
 */
#include "quorpkg/progress.h"

#include "quorpkg/files.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <quor/api_socket.h>

namespace QUORPackageCore {
namespace {

std::string ProgressPath(const std::string& job)
{
    return "/run/quorpkg_progress_" + job;
}

void Publish(const ProgressData& progress)
{
    Json::Value document;
    document["job"] = progress.job;
    document["status"] = progress.status;
    document["total"] = progress.total;
    document["current"] = progress.current;
    document["data"] = progress.data;

    // A failed write is only logged; the event below still goes out with the same document.
    if (!util::SaveJsonFile(ProgressPath(progress.job), document)) {
        PKG_LOG(LOG_ERR, "Failed to write progress as file, job=[%s]", progress.job.c_str());
    }
    QUOR::APISocket::Emit("package_progress_changed", document);
}

std::optional<unsigned int> ParseCount(const Json::Value& count)
{
    // A count kept as text, such as "5", is refused rather than converted.
    return count.isNumeric() ? util::AsUInt(count) : std::nullopt;
}

std::optional<ProgressData> Parse(const Json::Value& document)
{
    const Json::Value& job = util::Member(document, "job");
    const Json::Value& status = util::Member(document, "status");
    const auto total = ParseCount(util::Member(document, "total"));
    const auto current = ParseCount(util::Member(document, "current"));
    const Json::Value& data = util::Member(document, "data");
    // The key must be there, though its value may be null; a document without "data" is refused.
    const bool hasData = util::HasMember(document, "data") && (data.isObject() || data.isNull());
    if (!job.isString() || !status.isString() || !total || !current || !hasData) {
        return std::nullopt;
    }
    return ProgressData{job.asString(), status.asString(), *total, *current, data};
}

} // namespace

void ProgressServiceImpl::BeginProgress(const std::string& job, unsigned int total)
{
    // Only names that pass here get into totals_, and Publish is reached only through totals_, so
    // no other name becomes part of a path.
    if (util::IsPlainName(job)) {
        totals_[job] = total;
    }
}

void ProgressServiceImpl::UpdateProgress(const std::string& job, unsigned int current,
                                         const Json::Value& data)
{
    if (const auto total = TotalOfOpenJob(job)) {
        Publish({job, "running", *total, current, data});
    }
}

void ProgressServiceImpl::EndProgress(const std::string& job, const Json::Value& data)
{
    if (const auto total = TotalOfOpenJob(job)) {
        // With a total of 3 and a last update at 1, readers still see 3 of 3 here.
        Publish({job, "finished", *total, *total, data});
        totals_.erase(job);
    }
}

bool ProgressServiceImpl::GetProgress(const std::string& job, ProgressData& out)
{
    if (!job.empty() && !util::IsPlainName(job)) {
        return false;
    }
    const std::string path = ProgressPath(job);
    if (!IsFileExists(path)) {
        // Total, current and data keep whatever the caller had in them.
        out.job = job;
        out.status = "not_started";
        return true;
    }
    const auto document = util::LoadJsonFile(path);
    if (!document) {
        PKG_LOG(LOG_ERR, "Failed to read progress from file, job=[%s]", job.c_str());
        return false;
    }
    const auto progress = Parse(*document);
    if (!progress) {
        PKG_LOG(LOG_ERR, "Failed to parse progress from file, job=[%s]", job.c_str());
        return false;
    }
    out = *progress;
    return true;
}

std::optional<unsigned int> ProgressServiceImpl::TotalOfOpenJob(const std::string& job) const
{
    if (const auto found = totals_.find(job); found != totals_.end()) {
        return found->second;
    }
    // An operation without a job name wants no progress.
    if (!job.empty()) {
        PKG_LOG(LOG_ERR, "Failed to find corresponding job progress, job=[%s]", job.c_str());
    }
    return std::nullopt;
}

} // namespace QUORPackageCore
