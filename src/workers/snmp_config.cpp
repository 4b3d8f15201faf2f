#include "quorpkg/workers/snmp_config.h"

#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "workers/worker_support.h"

#include <quor/systemd.h>

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace QUORPackageTool::Resource {
namespace {

constexpr char kMibFolder[] = "/usr/share/snmp/mibs";
constexpr char kConfigFolder[] = "/etc/snmp/config.d";
// The agent runs as root and loads the module: it gets a copy that the package's account cannot change.
constexpr char kLibraryFolder[] = "/usr/local/lib/snmp/dlmod";

struct Module {
    std::string name;
    std::string mibRelPath;
    std::string libraryRelPath;
    std::string mibLink;
    std::string configFile;
    std::string library;
};

// The name is both part of a file name and one word of the agent's configuration.
bool IsModuleName(const std::string& name)
{
    return std::ranges::none_of(name, [](unsigned char c) { return c <= ' ' || c == '\x7f' || c == '/'; });
}

// The usable entries; nothing when "configs" is no array.
std::optional<std::vector<Module>> ReadModules(const ActionInfo& info, const Json::Value& request)
{
    const Json::Value entries = ListMember(request, "configs");
    if (!entries.isArray()) {
        return std::nullopt;
    }
    std::vector<Module> modules;
    for (const Json::Value& entry : entries) {
        const Json::Value& name = util::Member(entry, "name");
        const Json::Value& mib = util::Member(entry, "mib-file-relpath");
        const Json::Value& library = util::Member(entry, "module-so-relpath");
        if (name.isString() && mib.isString() && library.isString() && IsModuleName(name.asString()) &&
            library.asString().find_first_of("\r\n") == std::string::npos) {
            const std::string stem = '/' + info.GetPkgName() + '-' + name.asString();
            modules.push_back({name.asString(), mib.asString(), library.asString(),
                               kMibFolder + stem + ".txt", kConfigFolder + stem + ".conf",
                               kLibraryFolder + stem + ".so"});
        }
    }
    return modules;
}

void Remove(const std::string& path)
{
    if (!UnlinkIfPresent(path)) {
        PKG_LOG(LOG_ERR, "unlink %s failed [%m]", path.c_str());
    }
}

// The agent reads the MIB as root, so it gets a copy in place of a link into the package.
bool LinkMib(const ActionInfo& info, const Module& module)
{
    std::string source;
    if (!ResolvePayloadFile(info, module.mibRelPath, source)) {
        return false;
    }
    if (!TryMakeSystemFolder(kMibFolder) || !PublishTrustedFile(info, source, module.mibLink)) {
        PKG_LOG_CORE(LOG_ERR, "symlink failed, strSrcAbsPath: %s, strDstPath: %s.", source.c_str(),
                     module.mibLink.c_str());
        return false;
    }
    return true;
}

bool WriteAgentConfig(const ActionInfo& info, const Module& module)
{
    std::string library;
    if (!QUOR::PkgUtils::ResolveRelPath(info.GetRootDir(), module.libraryRelPath, library)) {
        PKG_LOG_CORE(LOG_ERR, "ResolveRelPath failed, RootDir: %s, strSrcRelPath: %s, strContent: %s.",
                     info.GetRootDir().c_str(), module.libraryRelPath.c_str(), library.c_str());
        return false;
    }
    for (const char* folder : {kConfigFolder, kLibraryFolder}) {
        if (!TryMakeSystemFolder(folder)) {
            PKG_LOG_CORE(LOG_ERR, "Failed to create dir(%s)", folder);
            return false;
        }
    }
    if (!PublishTrustedFile(info, library, module.library)) {
        return false;
    }
    util::UniqueFd file(open(module.configFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file) {
        PKG_LOG(LOG_ERR, "Failed to open file(%s)", module.configFile.c_str());
        return false;
    }
    if (!util::WriteAll(file.Get(), "dlmod " + module.name + ' ' + module.library + '\n') || !file.Close()) {
        PKG_LOG(LOG_ERR, "Failed to write file(%s) [%m]", module.configFile.c_str());
        return false;
    }
    return true;
}

bool RestartAgent()
{
    if (!QUORSystemdRestart("snmpd")) {
        PKG_LOG_CORE(LOG_ERR, "Faild to restart net-snmp");
        return false;
    }
    return true;
}

} // namespace

int SNMPConfig::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    const auto modules = ReadModules(info, request);
    if (!modules) {
        return BadField();
    }
    for (const Module& module : *modules) {
        if (!LinkMib(info, module) || !WriteAgentConfig(info, module)) {
            return kWorkerFailed;
        }
    }
    return WorkerResult(RestartAgent());
}

int SNMPConfig::Release(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    const auto modules = ReadModules(info, request);
    if (!modules) {
        return BadField();
    }
    for (const Module& module : *modules) {
        Remove(module.mibLink);
        Remove(module.configFile);
        Remove(module.library);
    }
    RestartAgent();
    return kWorkerOk;
}

SNMPConfig::~SNMPConfig() = default;

int SNMPConfig::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                         WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
