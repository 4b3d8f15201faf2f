/*
 * Asks the package manager for an installation plan during construction and keeps the answer as
 * text that a test can compare. The sets are filled by the same call, and the result stays at no
 * error unless that call fails.
 */
#pragma once

#include "quorpkg/package_manager.h"
#include "support/files.h"

namespace test {

/// The plan for installing these packages from the servers.
struct InstallationQueue {
    explicit InstallationQueue(const Strings& names, bool beta = false)
    {
        std::vector<Json::Value> requests;
        for (const std::string& name : names) {
            // The reference is used up before the next emplace_back, which may move the elements.
            Json::Value& request = requests.emplace_back();
            request["pkg"] = name;
            request["beta"] = beta;
        }
        QUORPackageTool::PackageManager manager;
        std::vector<Json::Value> queue;
        if (!manager.getInstallationQueue(requests, queue, unavailable, broken, conflicts, replaced, stopping,
                                          stopped, "enu")) {
            result = manager.getResult();
        }
        for (const Json::Value& entry : queue) {
            const std::string volume = entry["volume"].asString();
            // A beta entry of "demo" with volume "/volume1" becomes "demo beta on /volume1"; an
            // empty volume adds nothing.
            entries.push_back(entry["pkg"].asString() + (entry["beta"].asBool() ? " beta" : "") +
                              (volume.empty() ? "" : " on " + volume));
        }
    }

    QUORPackageTool::PKG_ERRCODE result = QUORPackageTool::kErrNone;
    /// Such as "demo", "demo beta" or "demo on /volume1".
    Strings entries;
    std::set<std::string> unavailable, broken, conflicts, replaced, stopping, stopped;
};

} // namespace test
