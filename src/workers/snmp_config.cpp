/*
 * Publishes the SNMP agent modules that a package's request lists, and takes them away again.
 * Acquire parses the request, then for each module claims its shared names, copies the MIB and
 * library, and writes a dlmod line, before one restart of snmpd. Release parses the same request
 * and gives the names back, so it needs no record of what Acquire managed to do. Rollback is the
 * same as Release.
 */
#include "quorpkg/workers/snmp_config.h"

#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/shared_names.h"
#include "workers/worker_support.h"

#include <quor/systemd.h>

#include <algorithm>
#include <iterator>
#include <optional>

namespace QUORPackageTool::Resource {
namespace {

struct Module {
    std::string name;
    std::string mibRelPath;
    std::string libraryRelPath;
};

// The names of a module, each claimed before anything is made under it: first the one that the agent loads
// it by, which no file of another's may load as well, then its three files.
constexpr SharedNames::Kind kModuleKinds[] = {SharedNames::kSnmpModuleName, SharedNames::kSnmpMib,
                                              SharedNames::kSnmpConfig, SharedNames::kSnmpModule};

// The name is both part of a file name and one word of the agent's configuration.
bool IsModuleName(const std::string& name)
{
    // The unsigned parameter matters: as a signed char, a UTF-8 byte such as 0xC3 would be
    // negative and count as a control character. "my mod" and "a/b" are refused, "my-mod" passes.
    return std::ranges::none_of(name, [](unsigned char c) { return c <= ' ' || c == '\x7f' || c == '/'; });
}

// The usable entries; nothing when "configs" is no array.
std::optional<std::vector<Module>> ReadModules(const Json::Value& request)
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
        // An entry that fails a test is dropped without failing the request, so the list may come
        // back shorter than "configs", or empty.
        if (name.isString() && mib.isString() && library.isString() && IsModuleName(name.asString()) &&
            library.asString().find_first_of("\r\n") == std::string::npos) {
            modules.push_back({name.asString(), mib.asString(), library.asString()});
        }
    }
    return modules;
}

bool MakeFolderOf(const std::string& path)
{
    return MakeSystemFolder(util::DirName(path));
}

bool SaveConfig(const std::string& path, const std::string& content)
{
    if (!util::SaveFile(path, content, 0644, util::FileOwner{0, 0})) {
        PKG_LOG(LOG_ERR, "Failed to write file(%s) [%m]", path.c_str());
        return false;
    }
    return true;
}

// The agent runs as root and reads the MIB and loads the module: each gets a copy that the package's account
// cannot change.
bool PublishModule(const ActionInfo& info, const Module& module)
{
    std::optional<SharedNames::Name> names[std::size(kModuleKinds)];
    for (std::size_t i = 0; i < std::size(kModuleKinds); ++i) {
        // A refusal leaves the names claimed so far in place; Release later goes through all the
        // kinds and gives them back.
        if (!(names[i] = SharedNames::Claim(kModuleKinds[i], info.GetPkgName(), module.name))) {
            return false;
        }
    }
    // The bindings follow the order of kModuleKinds, so a change there must be made here too. Each
    // one holds a value, since the loop returns on the first empty claim.
    const auto& [loaded, mib, config, library] = names;
    std::string mibSource;
    std::string librarySource;
    // The chain stops at the first failure. Both sources are resolved before anything is copied,
    // and the configuration comes last, so that no dlmod line names a library that is not yet in
    // place.
    return ResolvePayloadFile(info, module.mibRelPath, mibSource) &&
           ResolvePayloadFile(info, module.libraryRelPath, librarySource) && MakeFolderOf(mib->Path()) &&
           PublishTrustedFile(info, mibSource, mib->Path()) && MakeFolderOf(library->Path()) &&
           PublishTrustedFile(info, librarySource, library->Path()) && MakeFolderOf(config->Path()) &&
           SaveConfig(config->Path(), "dlmod " + module.name + ' ' + library->Path() + '\n');
}

bool Unpublish(const ActionInfo& info, const Module& module)
{
    bool removed = true;
    for (const SharedNames::Kind kind : kModuleKinds) {
        // Release stands before the && so that it still runs after an earlier failure; kNothing
        // counts as success.
        removed =
            SharedNames::Release(kind, info.GetPkgName(), module.name) != SharedNames::Released::kFailed &&
            removed;
    }
    return removed;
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
    const auto modules = ReadModules(request);
    if (!modules) {
        return BadField();
    }
    for (const Module& module : *modules) {
        if (!PublishModule(info, module)) {
            return kWorkerFailed;
        }
    }
    // One restart serves all modules, and an empty list restarts the agent too.
    return WorkerResult(RestartAgent());
}

int SNMPConfig::Release(const ActionInfo& info, const Json::Value& request, Json::Value&, WorkerResp&)
{
    const auto modules = ReadModules(request);
    if (!modules) {
        return BadField();
    }
    bool removed = true;
    for (const Module& module : *modules) {
        // Unpublish comes first, so one module's failure does not keep the rest in place.
        removed = Unpublish(info, module) && removed;
    }
    // Runs even after a failed removal, so that the agent drops what did go. Its own failure is
    // logged but does not change the result.
    RestartAgent();
    return WorkerResult(removed);
}

SNMPConfig::~SNMPConfig() = default;

int SNMPConfig::Rollback(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                         WorkerResp& resp)
{
    return Release(info, request, own, resp);
}

} // namespace QUORPackageTool::Resource
