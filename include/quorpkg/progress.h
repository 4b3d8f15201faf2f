#pragma once

#include "quorpkg/export.h"

#include <json/value.h>

#include <map>
#include <optional>
#include <string>

namespace QUORPackageCore {

struct ProgressData {
    std::string job;
    std::string status; ///< "not_started", "running" or "finished"
    unsigned int total = 0;
    unsigned int current = 0;
    Json::Value data;
};

/// Publishes how far a job has got, to other processes and to web clients. A job is begun, updated and ended
/// by one process. Its name must be a single path component; nothing is published for any other.
class QUORPKG_API ProgressService {
public:
    virtual ~ProgressService();

    /// Opens the job. Readers see it from its first update on.
    virtual void BeginProgress(const std::string& job, unsigned int total) = 0;
    virtual void UpdateProgress(const std::string& job, unsigned int current, const Json::Value& data) = 0;
    virtual void EndProgress(const std::string& job, const Json::Value& data) = 0;
    /// Reads any process's job. For one that was never published only `job` and `status` are set.
    virtual bool GetProgress(const std::string& job, ProgressData& out) = 0;
};

/// Publishes each job's progress in a file of its own, and to the web clients.
class QUORPKG_API ProgressServiceImpl : public ProgressService {
public:
    ProgressServiceImpl();
    ~ProgressServiceImpl() override;
    void BeginProgress(const std::string& job, unsigned int total) override;
    void UpdateProgress(const std::string& job, unsigned int current, const Json::Value& data) override;
    void EndProgress(const std::string& job, const Json::Value& data) override;
    bool GetProgress(const std::string& job, ProgressData& out) override;

private:
    QUORPKG_LOCAL std::optional<unsigned int> TotalOfOpenJob(const std::string& job) const;

    std::map<std::string, unsigned int> totals_; ///< of the jobs that this process opened
};

} // namespace QUORPackageCore
