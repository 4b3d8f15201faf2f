// A resource worker that runs its request's "command" with the name of the moment, such as acquire-preinst.

#include <quor/exec.h>
#include <quor/pkg_utils.h>

#include <json/value.h>

#include <map>

namespace {

using namespace QUOR::PkgUtils;

// Acquire and Release share Step, which picks the moment from the timing; Rollback runs no
// command.
class StepWorker : public IWorker {
public:
    int Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                WorkerResp& resp) override
    {
        // A missing count reads as 0, so the first acquire stores 1, and a second one on the same
        // data stores 2.
        own["acquired"] = own["acquired"].asInt() + 1;
        resp.SetEnv("FROM_WORKER", "yes");
        return Step(info, request, resp);
    }

    int Rollback(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&) override
    {
        return kWorkerOk;
    }

    int Release(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp& resp) override
    {
        return Step(info, request, resp);
    }

private:
    static int Step(const ActionInfo& info, const Json::Value& request, WorkerResp& resp)
    {
        const std::map<TIMING, std::string> moments = {
            {TIMING_PREINST, "acquire-preinst"},     {TIMING_POSTINST, "acquire-postinst"},
            {TIMING_ENABLE, "acquire-enable"},       {TIMING_STARTUP, "acquire-startup"},
            {TIMING_PREUNINST, "release-preuninst"}, {TIMING_POSTUNINST, "release-postuninst"},
            {TIMING_DISABLE, "release-disable"},     {TIMING_HALT, "release-halt"},
        };
        // A timing that is not in the map makes at() throw std::out_of_range.
        const std::string& moment = moments.at(info.GetTiming());
        // The moment is joined to the command without a space, so the request has to bring its
        // own: "echo " becomes "echo acquire-preinst", while "echo" would become
        // "echoacquire-preinst". A non-zero result turns into a failed step whose message names
        // the moment.
        if (QLIBCExec("/bin/sh", {"-c", request["command"].asString() + moment}) != 0) {
            resp.SetI18NErrMsg("step_failed", "%s", moment.c_str());
            return kWorkerFailed;
        }
        return kWorkerOk;
    }
};

} // namespace

IWorker* QUORPkgUtilsPluginWorkerInit()
{
    return new StepWorker;
}

void* QUORPkgUtilsPluginWorkerFree(IWorker* worker)
{
    delete worker;
    return nullptr;
}
