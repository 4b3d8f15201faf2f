#pragma once

#include "quorpkg/workers/worker.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace QUORPackageTool::Resource {

/// "pam-config": generates a service file in /etc/pam.d for each chosen entry of "configs" while the package
/// runs. A file that is not the package's is neither replaced nor removed.
class QUORPKG_API PAMConfig : public QUOR::PkgUtils::IWorker {
public:
    ~PAMConfig() override;

    /// One line of a service file.
    struct Rule {
        Rule(std::string type, std::string control, std::string modulePath, std::string moduleArguments);

        std::string type;
        std::string control;
        std::string modulePath;
        std::string moduleArguments;

        std::string ToString() const;
    };

    /// One entry of "configs".
    class Params {
    public:
        /// False when the entry is unusable.
        bool Load(const Json::Value& entry);

        std::string GetFilename() const;
        std::string GetId() const;
        bool HasAuthType(const std::string& name) const;
        static bool IsAuthTypeSupport(std::string name);

        /// The control of a back-end's line: on success jump over `count` lines, or end the stage when it is
        /// 0. The brief form does not fail on an expired password.
        static std::string GenConfigControl(unsigned int count, bool brief);

        /// Writes it to a new temporary file, which the caller removes.
        bool Generate(std::string& path) const;

    private:
        bool LoadFilename(const Json::Value& entry);
        bool LoadAuthTypes(const Json::Value& entry);
        bool LoadId(const Json::Value& entry);
        bool LoadAutoblock(const Json::Value& entry);
        bool LoadAppPriv(const Json::Value& entry);

        bool DumpToFile(FILE* stream, const std::vector<Rule>& rules) const;
        bool AppendAppPrivRule(std::vector<Rule>& rules) const;
        bool AppendRulesWithAutoblock(std::vector<Rule>& rules) const;
        bool AppendRulesWithoutAutoblock(std::vector<Rule>& rules) const;

        std::string filename_;
        std::set<std::string> authTypes_;
        std::string id_;
        bool autoblock_ = false;
        std::string serviceName_;
        bool logSuccess_ = false;
        bool logFailure_ = false;
        bool appPrivilege_ = false;
        std::string appId_;
    };

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    int Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                 WorkerResp& resp) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    /// An update chooses the entries anew, by the "id-list" of its arguments.
    bool IsUpdatable() override;

    /// The first of the three lists that is not empty decides. An entry without an id is always installed.
    bool NeedInstallConfig(std::string id, Json::Value idList, Json::Value installedIds,
                           Json::Value defaults);
    bool IdInArray(std::string id, Json::Value array);
};

} // namespace QUORPackageTool::Resource
