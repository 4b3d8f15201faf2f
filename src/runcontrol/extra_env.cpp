#include "quorpkg/units.h"

#include "core/tmp_dirs.h"
#include "quorpkg/context.h"
#include "quorpkg/tracer.h"
#include "runcontrol/unit_job.h"
#include "tool/package_paths.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <json/writer.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QUORPackageTool::Service {

namespace {

// The context may hold the answers to a wizard.
constexpr mode_t kEnvFileMode = 0600;

// The context and the timing of one operation; the file holds nothing else.
constexpr std::size_t kEnvFileLimit = 16UL * 1024 * 1024;

// Only root may write here, so that no other account can take a package's name first or put a file of its
// own in its place; /run starts empty at each boot, when nobody waits for what a killed operation left.
constexpr char kEnvDirName[] = "unit-env";

// Only a file of root's, which the caller or the control tool made, is believed; what else stands there
// counts as no file at all.
util::UniqueFd OpenOwnFile(const std::string& path)
{
    util::UniqueFd file = util::OpenRegularFile(path);
    struct stat status {};
    if (file && fstat(file.Get(), &status) == 0 && status.st_uid == geteuid() && status.st_nlink == 1) {
        return file;
    }
    if (file || errno != ENOENT) {
        util::ClearName(path);
    }
    return util::UniqueFd();
}

// What a killed start or stop left for a package that is gone since goes with the next export.
util::UniqueFd MakeEnvFolder()
{
    util::UniqueFd folder = OpenOwnRunFolder(kEnvDirName, 0700);
    const auto names = folder ? util::ListDirectory(folder.Get()) : std::nullopt;
    for (const std::string& name : names.value_or(std::vector<std::string>())) {
        if (!util::IsPresent(QUORPackageTool::PackagePaths::Installed(name).Dir())) {
            unlinkat(folder.Get(), name.c_str(), 0);
        }
    }
    return folder;
}

bool SaveEnvFile(const std::string& path, const Json::Value& env)
{
    util::UniqueFd file = util::MakeFileAnew(path, kEnvFileMode);
    if (file && util::WriteAll(file.Get(), Json::FastWriter().write(env)) && file.Close()) {
        return true;
    }
    const int error = errno;
    unlink(path.c_str());
    errno = error;
    return false;
}

} // namespace

std::string GetUnitEnvPath(const std::string& package)
{
    return std::string(kOwnRunDir) + '/' + kEnvDirName + '/' + package;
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
    if (!MakeEnvFolder() || !SaveEnvFile(path, env)) {
        const std::string cause = util::Format("path=[%s] err=[%s]", path.c_str(), std::strerror(errno));
        PKG_LOG(LOG_ERR, "Failed to export env file, path=[%s] reason=[%m]", path.c_str());
        context.SetErrorData("cause", cause);
        return false;
    }
    return true;
}

bool ImportUnitEnv(const std::string& package, PKG_INSTALLATION_TYPE& type, std::string& language,
                   std::string& user, QUORPackageOperation::OperationContext& context, bool withTrace,
                   std::string& cause)
{
    if (!util::IsPlainName(package)) {
        cause = util::Format("pkg=[%s] is no name that a file of the package can have.", package.c_str());
        return false;
    }
    const std::string path = GetUnitEnvPath(package);
    const util::UniqueFd file = OpenOwnFile(path);
    if (!file) {
        return true;
    }

    const auto text = util::ReadAll(file.Get(), kEnvFileLimit);
    const int error = errno;
    auto env = text ? util::ParseJson(*text) : std::nullopt;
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
        // What the unit's commands left there is gone with the file, so the next start or stop begins anew.
        cause = text ? util::Format("path=[%s] holds no JSON object: a command of the package's unit wrote "
                                    "there, and the operation may be tried again.",
                                    path.c_str())
                     : util::Format("path=[%s] err=[%s] The state that the unit's commands left could not be "
                                    "read: the operation may be tried again.",
                                    path.c_str(), std::strerror(error));
        PKG_LOG(LOG_ERR, "Failed to import env file, %s", cause.c_str());
    }
    unlink(path.c_str());
    return readable;
}

bool ImportUnitEnv(const std::string& package, PKG_INSTALLATION_TYPE& type, std::string& language,
                   std::string& user, QUORPackageOperation::OperationContext& context, bool withTrace)
{
    std::string cause;
    return ImportUnitEnv(package, type, language, user, context, withTrace, cause);
}

} // namespace QUORPackageTool::Service
