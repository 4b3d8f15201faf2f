#pragma once

#include "quorpkg/workers/worker.h"

#include <set>
#include <string>
#include <vector>

namespace QUORPackageTool::Resource {

/// "pam-config": generates a service file in /etc/pam.d for each chosen entry of "configs" while the package
/// runs. A file that is not the package's is neither replaced nor removed.
class QUORPKG_API PAMConfig : public Worker {
public:
    /// One line of a service file.
    struct Rule {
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

        const std::string& GetFilename() const { return filename_; }
        const std::string& GetId() const { return id_; }
        bool HasAuthType(const std::string& name) const { return authTypes_.count(name) != 0; }
        static bool IsAuthTypeSupport(const std::string& name);

        /// The control of a back-end's line: on success jump over `count` lines, or end the stage when it is
        /// 0. The brief form does not fail on an expired password.
        static std::string GenConfigControl(unsigned int count, bool brief);

        /// The content of the service file.
        std::string Text() const;
        /// Writes it to a new temporary file, which the caller removes.
        bool Generate(std::string& path) const;

    private:
        bool LoadFilename(const Json::Value& entry);
        bool LoadAuthTypes(const Json::Value& entry);
        bool LoadId(const Json::Value& entry);
        bool LoadAutoblock(const Json::Value& entry);
        bool LoadAppPriv(const Json::Value& entry);

        bool DumpToFile(int fd) const;
        void AppendAppPrivRule(std::vector<Rule>& rules) const;
        void AppendRulesWithAutoblock(std::vector<Rule>& rules) const;
        void AppendRulesWithoutAutoblock(std::vector<Rule>& rules) const;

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
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override;
    /// An update chooses the entries anew, by the "id-list" of its arguments.
    bool IsUpdatable() override { return true; }

    /// The first of the three lists that is not empty decides. An entry without an id is always installed.
    static bool NeedInstallConfig(const std::string& id, const Json::Value& idList,
                                  const Json::Value& installedIds, const Json::Value& defaults);
    static bool IdInArray(const std::string& id, const Json::Value& array);
};

} // namespace QUORPackageTool::Resource
