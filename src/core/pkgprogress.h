/*
 * Declares the progress service that keeps the totals of open jobs in memory, while the state that
 * readers ask for lies in files.
 */
#pragma once

#include "quorpkg/progress.h"

#include <map>
#include <optional>

namespace QUORPackageCore {

class ProgressServiceImpl : public ProgressService {
public:
    void BeginProgress(const std::string& job, unsigned int total) override;
    void UpdateProgress(const std::string& job, unsigned int current, const Json::Value& data) override;
    void EndProgress(const std::string& job, const Json::Value& data) override;
    bool GetProgress(const std::string& job, ProgressData& out) override;

private:
    std::optional<unsigned int> TotalOfOpenJob(const std::string& job) const;

    // Job name to total, from BeginProgress to EndProgress; beginning a job again overwrites its
    // total.
    std::map<std::string, unsigned int> totals_;
};

} // namespace QUORPackageCore
