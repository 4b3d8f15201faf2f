#pragma once

#include "quorpkg/workers/web_config.h"

#include <quor/web_config.h>

#include <list>
#include <map>
#include <string>

namespace QUORPackageTool::Resource {

/// "nginx-static-config" of "web-config": registers the package's nginx fragments. Those under "enable" are
/// active while it runs, those under "disable" while it is stopped, and those under both all the time.
class QUORPKG_API NginxStaticConfig : public WebConfigSubWorker {
public:
    enum CONFTYPE {
        CONF_TYPE_QVX,
        CONF_TYPE_WWW,
        CONF_TYPE_HTTP,
        CONF_TYPE_SERVER,
        CONF_TYPE_X_ACCEL,
        CONF_TYPE_MAIN
    };
    enum CONFLIFE {
        CONF_LIFE_INSTALL,
        CONF_LIFE_ENABLE,
        CONF_LIFE_DISABLE
    };

    struct ConfInfo {
        bool isSite = false;
        std::string source; ///< The package's file.
        std::string target; ///< The name under which it is registered.
    };

    NginxStaticConfig();
    ~NginxStaticConfig() override;

    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp,
                INTERVAL interval) override;
    int Release(const ActionInfo& info, const Json::Value& request, Json::Value& own, WorkerResp& resp,
                INTERVAL interval) override;

private:
    using ActionResult = quorw3::Result<quorw3::W3Code, quorw3::NginxConfRegActions>;

    QUORPKG_LOCAL int SwitchFragments(bool startup, const ActionInfo& info, const Json::Value& request,
                                      Json::Value& own, WorkerResp* resp);
    ActionResult MakeActionFromConfData(bool startup, const Json::Value& request, const Json::Value& own,
                                        const ActionInfo& info);
    ActionResult MakeClearAction(quorw3::NginxConfRegister& registrar, const ActionInfo& info);
    QUORPKG_LOCAL static bool CarryOut(quorw3::NginxConfRegister& registrar, const ActionResult& actions);

    bool ParseNginxStaticConf(const Json::Value& request, const Json::Value& own, const ActionInfo& info);
    /// Both always true.
    bool LoadFromJOwn(const Json::Value& own);
    bool DumpToJOwn(Json::Value& own);

    std::map<CONFLIFE, std::list<ConfInfo>> confMap_;
    bool parsed_ = false;
    /// The fragments are registered: from then on the record counts, not the request.
    bool availableReady_ = false;
};

} // namespace QUORPackageTool::Resource
