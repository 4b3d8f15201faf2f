// A plug-in worker that does as its request says. Each step appends "<step> <name>" to /tmp/steps and gives
// the result that the request holds under the step's name; "throw" and "die" there do worse.

#include <quor/pkg_utils.h>

#include <json/value.h>

#include <csignal>
#include <fstream>
#include <stdexcept>

using namespace QUOR::PkgUtils;

namespace {

// The result ends up in the worker's own data, where a test can compare what the library told the
// worker.
Json::Value Describe(const ActionInfo& info)
{
    Json::Value seen;
    seen["package"] = info.GetPkgName();
    seen["user"] = info.GetPkgUserName();
    seen["group"] = info.GetPrivilegeConfig().GetGroupName();
    seen["run-as"] = info.GetPrivilegeConfig().GetDefaultsRunAs();
    seen["kind"] = info.GetActionType();
    seen["timing"] = static_cast<int>(info.GetTiming());
    seen["root"] = info.GetRootDir();
    return seen;
}

// The temporary stream closes at the end of its statement, so the line is in /tmp/steps before the
// step throws or kills the process.
int Step(const std::string& step, const Json::Value& request, Json::Value& own)
{
    std::ofstream("/tmp/steps", std::ios::app) << step << ' ' << request["name"].asString() << '\n';
    // Set before the throw, so the entry names a failed step too.
    own["last"] = step;
    if (request[step] == "throw") {
        throw std::runtime_error("as asked");
    }
    // SIGKILL cannot be caught, so raise does not come back. A request without the step's name
    // gives null, which asInt turns into 0; {"acquire": 3} makes the acquire return 3.
    return request[step] == "die" ? std::raise(SIGKILL) : request[step].asInt();
}

class ProbeWorker : public IWorker {
public:
    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override
    {
        own["info"] = Describe(info);
        own["request"] = request;
        // The message and the variable are set before Step, so they are in the response even when
        // the step fails.
        if (request.isMember("say")) {
            resp.SetI18NErrMsg("probe:says", "%s", request["say"].asCString());
            resp.SetEnv("PROBE_SAYS", request["say"].asString());
        }
        return Step("acquire", request, own);
    }

    int Rollback(const ActionInfo&, const Json::Value& request, Json::Value& own, WorkerResp&) override
    {
        return Step("rollback", request, own);
    }

    int Release(const ActionInfo&, const Json::Value& request, Json::Value& own, WorkerResp&) override
    {
        return Step("release", request, own);
    }

    bool IsUpdatable() override { return true; }
};

} // namespace

IWorker* QUORPkgUtilsPluginWorkerInit()
{
    return new ProbeWorker;
}

void* QUORPkgUtilsPluginWorkerFree(IWorker* worker)
{
    delete worker;
    // Written after the delete, as a trace that a test can look for once the last worker is gone.
    std::ofstream("/tmp/freed", std::ios::app) << "worker\n";
    return nullptr;
}
