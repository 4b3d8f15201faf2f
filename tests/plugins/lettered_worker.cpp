// A plug-in worker built once for each letter, so that each library has a worker of its own. Each step
// appends its initial and the letter to /tmp/steps; an acquire gives the result the library was built with.

#include <quor/pkg_utils.h>

#include <json/value.h>

#include <fstream>

using namespace QUOR::PkgUtils;

namespace {

int Step(char step)
{
    std::ofstream("/tmp/steps", std::ios::app) << step << LETTER << '\n';
    return kWorkerOk;
}

class LetteredWorker : public IWorker {
public:
    int Acquire(const ActionInfo&, const Json::Value&, Json::Value& own, WorkerResp&) override
    {
        own["letter"] = LETTER;
        Step('A');
        return ACQUIRED;
    }

    int Rollback(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&) override
    {
        return Step('R');
    }

    int Release(const ActionInfo&, const Json::Value&, Json::Value&, WorkerResp&) override
    {
        return Step('L');
    }
};

} // namespace

IWorker* QUORPkgUtilsPluginWorkerInit()
{
    return new LetteredWorker;
}

void* QUORPkgUtilsPluginWorkerFree(IWorker* worker)
{
    delete worker;
    return nullptr;
}
