#include "quorpkg/units.h"

#include "quorpkg/context.h"
#include "quorpkg/tracer.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageTool::Service {

namespace {

// The context may hold the answers to a wizard.
constexpr mode_t kEnvFileMode = 0600;

// Anyone can leave a file under this name in /tmp; only our own is believed.
std::optional<Json::Value> LoadOwnJson(const std::string& path)
{
    const util::UniqueFd file = util::OpenRegularFile(path);
    struct stat status {};
    if (!file || fstat(file.Get(), &status) != 0) {
        return std::nullopt;
    }
    if (status.st_uid != geteuid()) {
        errno = EPERM;
        return std::nullopt;
    }
    const auto text = util::ReadAll(file.Get());
    return text ? util::ParseJson(*text) : std::nullopt;
}

} // namespace

std::string GetUnitEnvPath(const std::string& package)
{
    return "/tmp/quorpkgctl.tmp-" + package;
}

bool ExportUnitEnv(const std::string& package, const PKG_INSTALLATION_TYPE& type, const std::string& language,
                   const std::string& user, QUORPackageOperation::OperationContext& context, bool withTrace)
{
    if (!util::IsPlainName(package)) {
        return false;
    }

    Json::Value env;
    env["type"] = type;
    env["language"] = language;
    env["username"] = user;
    env["context"] = context.GetData();
    if (withTrace) {
        env["trace"] = QUORPackageCore::gTracer->Collect();
    }

    const std::string path = GetUnitEnvPath(package);
    if (!util::SaveJsonFile(path, env, kEnvFileMode)) {
        PKG_LOG(LOG_ERR, "Failed to export env file, path=[%s] reason=[%m]", path.c_str());
        return false;
    }
    return true;
}

bool ImportUnitEnv(const std::string& package, PKG_INSTALLATION_TYPE& type, std::string& language,
                   std::string& user, QUORPackageOperation::OperationContext& context, bool withTrace)
{
    if (!util::IsPlainName(package)) {
        return false;
    }
    const std::string path = GetUnitEnvPath(package);
    if (!util::IsPresent(path)) {
        return true;
    }

    auto env = LoadOwnJson(path);
    const bool readable = env && env->isObject();
    if (readable) {
        type = static_cast<PKG_INSTALLATION_TYPE>(util::ConvertMember(*env, "type", util::AsInt, kTypeNone));
        language = util::TextMember(*env, "language");
        user = util::TextMember(*env, "username");
        context = QUORPackageOperation::OperationContext((*env)["context"]);
        if (withTrace && env->isMember("trace")) {
            QUORPackageCore::gTracer->Append((*env)["trace"]);
        }
    } else {
        PKG_LOG(LOG_ERR, "Failed to import env file, path=[%s] reason=[%m]", path.c_str());
    }
    unlink(path.c_str());
    return readable;
}

} // namespace QUORPackageTool::Service
