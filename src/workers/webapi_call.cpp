#include "workers/webapi_call.h"
#include "util/run.h"

#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

#include <quor/daemon_socket.h>
#include <quor/process_runner.h>

#include <algorithm>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace QUORPackageTool::Resource {
namespace {

using QUORUtils::ProcessRunner;

constexpr char kDaemonSocket[] = "/run/quorscgi-fastapi.sock";
constexpr char kTool[] = "/usr/quor/bin/quorwebapi";
// Counts the program's path, but not the runner.
constexpr std::size_t kMaxToolArguments = 31;

// Gives the whole process the effective ids of a user while it lives, so it suits only a process with a
// single thread.
class RunAs {
public:
    explicit RunAs(const char* user) : switched_(SwitchTo(user))
    {
        if (!switched_) {
            PKG_LOG(LOG_AUTH | LOG_ERR, "ERROR: %s(\"%s\")", kLabel, user);
        }
    }
    RunAs(const RunAs&) = delete;
    RunAs& operator=(const RunAs&) = delete;
    ~RunAs()
    {
        if (!SetEffectiveIds(uid_, gid_)) {
            PKG_LOG(LOG_AUTH | LOG_CRIT, "ERROR: ~%s(%d, %d)", kLabel, static_cast<int>(uid_),
                    static_cast<int>(gid_));
        }
    }

    explicit operator bool() const { return switched_; }

private:
    static constexpr char kLabel[] = "IF_RUN_AS2";

    static bool SetEffectiveIds(uid_t uid, gid_t gid)
    {
        const uid_t oldUid = geteuid();
        // Only root may take on any group or user, so the way leads through it.
        return (oldUid == uid || oldUid == 0 || seteuid(0) == 0) && (getegid() == gid || setegid(gid) == 0) &&
               (oldUid == uid || seteuid(uid) == 0);
    }

    static bool SwitchTo(const char* user)
    {
        passwd entry{};
        passwd* found = nullptr;
        char buffer[16384];
        const int error = getpwnam_r(user, &entry, buffer, sizeof buffer, &found);
        if (found == nullptr) {
            PKG_LOG(LOG_AUTH | LOG_ERR, "ERROR: getpwnam(%s) [%s]", user,
                    error != 0 ? std::strerror(error) : "Name not found");
            return false;
        }
        return SetEffectiveIds(entry.pw_uid, entry.pw_gid);
    }

    const uid_t uid_ = geteuid();
    const gid_t gid_ = getegid();
    const bool switched_;
};

std::vector<std::string> ToolArguments(const Json::Value& request)
{
    std::vector<std::string> argv = {kTool, "--exec"};
    const Json::Value& params = request["params"];
    for (const std::string& name : params.getMemberNames()) {
        const Json::Value& value = params[name];
        argv.push_back(name + '=' + (value.isString() ? value.asString() : util::ToCompactJson(value)));
    }
    argv.resize(std::min(argv.size(), kMaxToolArguments));
    argv.push_back("runner=" + request["runner"]["username"].asString());
    return argv;
}

std::optional<Json::Value> RunWebAPITool(const Json::Value& request)
{
    const std::vector<std::string> argv = ToolArguments(request);
    const std::string command = util::Join(argv, " ") + ' ';
    PKG_LOG(LOG_DEBUG, "execute: %s", command.c_str());

    const RunAs root("root");
    if (!root) {
        PKG_LOG(LOG_ERR, "Can not run as root");
        return std::nullopt;
    }
    ProcessRunner tool = util::Runner(kTool, argv);
    const int status = tool.run(ProcessRunner::Output::kCapture);
    if (status == ProcessRunner::kNotStarted) {
        PKG_LOG(LOG_ERR, "popen failed. %s. %m", kTool);
        return std::nullopt;
    }
    const std::string& output = tool.getCapturedOutput();
    PKG_LOG(LOG_DEBUG, "result: %s", output.c_str());
    if (status != 0) {
        PKG_LOG(LOG_ERR, "%s failed(%d): %s. %m", command.c_str(), status, output.c_str());
        return std::nullopt;
    }
    return util::ParseJson(output);
}

std::optional<Json::Value> FetchReply(const Json::Value& request)
{
    const std::string params = util::ToCompactJson(request["params"]);
    quordaemon::DomainSockConnection daemon(kDaemonSocket);
    if (!daemon.Connect()) {
        PKG_LOG(LOG_ERR, "Can not access quorscgi-fastapi.sock. %s", params.c_str());
        auto reply = RunWebAPITool(request);
        if (!reply) {
            PKG_LOG(LOG_ERR, "Can not call webapi with %s. %s", kTool, params.c_str());
        }
        return reply;
    }
    // From here on the daemon may have carried the call out, so the tool must not repeat it.
    if (!daemon.Send(util::ToCompactJson(request))) {
        PKG_LOG(LOG_ERR, "Can not send quorscgi-fastapi.sock. %s", params.c_str());
        return std::nullopt;
    }
    std::string text;
    if (!daemon.Recv(text)) {
        PKG_LOG(LOG_ERR, "Can not recv quorscgi-fastapi.sock. %s", params.c_str());
        return std::nullopt;
    }
    auto reply = util::ParseJson(text);
    if (!reply) {
        PKG_LOG(LOG_ERR, "Can not parse quorscgi-fastapi.sock. %s", text.c_str());
    }
    return reply;
}

} // namespace

bool CallWebAPI(const Json::Value& params)
{
    return QueryWebAPI(params).has_value();
}

std::optional<Json::Value> QueryWebAPI(const Json::Value& params)
{
    Json::Value request;
    request["params"] = params;
    request["runner"]["username"] = "admin";
    const auto reply = FetchReply(request);
    if (!reply) {
        return std::nullopt;
    }
    if (!util::FlagMember(*reply, "success")) {
        PKG_LOG(LOG_ERR, "Requsest %s failed.", util::ToCompactJson(params).c_str());
        return std::nullopt;
    }
    return util::Member(*reply, "data");
}

} // namespace QUORPackageTool::Resource
