#include "quorpkg/workers/nginx_static_config.h"

#include "runcontrol/unit_file.h"
#include "tool/script_limits.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "workers/nginx_directives.h"
#include "workers/shared_names.h"
#include "workers/worker_support.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <sys/mman.h>
#include <vector>

namespace QUORPackageTool::Resource {
namespace {

using ConfInfo = NginxStaticConfig::ConfInfo;
using CONFLIFE = NginxStaticConfig::CONFLIFE;
using CONFTYPE = NginxStaticConfig::CONFTYPE;
using enum NginxStaticConfig::CONFLIFE;

constexpr char kAvailableReady[] = "available_ready";
constexpr std::string_view kNameSuffix = ".conf";

struct NGX_CONF_TYPE_INFO {
    std::string_view typeName;
    bool isSite;
    std::string_view namePrefix;
};

// In the order of CONFTYPE.
constexpr std::array<NGX_CONF_TYPE_INFO, 6> g_NgxConfTypeInfo{{
    {"qvx", false, "qvx"},
    {"www", false, "www"},
    {"http", false, "http"},
    {"server", true, "server"},
    {"x-accel", false, "x-accel"},
    {"main", false, "main"},
}};

constexpr std::pair<CONFLIFE, const char*> g_NgxConfLifeName[] = {
    {CONF_LIFE_INSTALL, "install"},
    {CONF_LIFE_ENABLE, "enable"},
    {CONF_LIFE_DISABLE, "disable"},
};

// A type and a path in the payload.
using Fragment = std::pair<CONFTYPE, std::string>;

bool ReadFragments(const Json::Value& list, const ActionInfo& info, std::set<Fragment>& fragments)
{
    for (const Json::Value& element : util::IfArray(list)) {
        const Json::Value& relPath = util::Member(element, "relpath");
        const Json::Value& type = util::Member(element, "type");
        if (!relPath.isString() || !type.isString() ||
            !QUOR::PkgUtils::IsLegalRelPath(info.GetRootDir(), relPath.asString())) {
            return CORE_FAIL(CoreError::kBadField);
        }
        const auto row = std::ranges::find(g_NgxConfTypeInfo, type.asString(), &NGX_CONF_TYPE_INFO::typeName);
        if (row == g_NgxConfTypeInfo.end()) {
            PKG_LOG(LOG_ERR, "This config type %s is not support.", type.asCString());
            return CORE_FAIL(CoreError::kNotApplicable);
        }
        fragments.emplace(static_cast<CONFTYPE>(row - g_NgxConfTypeInfo.begin()), relPath.asString());
    }
    return true;
}

// Registered names hold this value, so it is 32 bits over signed bytes on every target.
std::uint32_t HashOf(const std::string& relPath)
{
    std::uint32_t hash = 5381;
    for (const char byte : relPath) {
        hash = hash * 33 + static_cast<std::uint32_t>(static_cast<std::int8_t>(byte));
    }
    return hash;
}

// What stands between the type and the hash in the name of each fragment of the package.
std::string OwnerMark(const ActionInfo& info)
{
    return ".pkg-static." + info.GetPkgName() + "-";
}

ConfInfo Describe(const Fragment& fragment, const ActionInfo& info)
{
    const auto& [type, relPath] = fragment;
    const NGX_CONF_TYPE_INFO& row = g_NgxConfTypeInfo.at(type);
    std::string target(row.namePrefix);
    target.append(OwnerMark(info)).append(std::to_string(HashOf(relPath))).append(kNameSuffix);
    return {row.isSite, info.GetRootDir() + "/" + relPath, target};
}

// The whole name counts: a type, the mark and digits. Only digits may follow the mark, or the fragments of
// "foo-extra" would count as those of "foo", and only a type may stand before it, or those of
// "x.pkg-static.foo" would.
bool IsFragmentOf(const ActionInfo& info, std::string_view name)
{
    if (!name.ends_with(kNameSuffix)) {
        return false;
    }
    name.remove_suffix(kNameSuffix.size());
    const std::size_t hashStart = name.find_last_not_of("0123456789") + 1;
    if (hashStart == name.size()) {
        return false;
    }
    const std::string_view prefix = name.substr(0, hashStart);
    return std::ranges::any_of(g_NgxConfTypeInfo, [&](const NGX_CONF_TYPE_INFO& row) {
        return prefix.size() > row.namePrefix.size() && prefix.starts_with(row.namePrefix) &&
               prefix.substr(row.namePrefix.size()) == OwnerMark(info);
    });
}

// The gate's items of a fragment: its registered copy, and the link that enables it.
std::array<std::string, 2> GateItems(const std::string& name, bool isSite)
{
    return {(isSite ? "sites-available/" : "conf.d-available/") + name,
            (isSite ? "sites-enabled/" : "conf.d/") + name};
}

// Both names are held before the registrar makes either, so that it neither replaces nor removes a file of
// the system's or another package's under them.
bool ClaimFragments(const ActionInfo& info, const std::map<CONFLIFE, std::list<ConfInfo>>& confs)
{
    for (const auto& [life, list] : confs) {
        for (const ConfInfo& conf : list) {
            for (const std::string& item : GateItems(conf.target, conf.isSite)) {
                if (!SharedNames::Claim(SharedNames::kWebFragment, info.GetPkgName(), item)) {
                    PKG_LOG(LOG_ERR, "Refused nginx fragment %s, it is not the package's", item.c_str());
                    return false;
                }
            }
        }
    }
    return true;
}

// A fragment is the package's to withdraw where the gate holds its copy, and its link unless there is none.
bool HoldsFragment(const ActionInfo& info, const std::string& name, bool isSite)
{
    const auto [kept, link] = GateItems(name, isSite);
    const auto linkPath = SharedNames::Encode(SharedNames::kWebFragment, info.GetPkgName(), link);
    return SharedNames::Holds(SharedNames::kWebFragment, info.GetPkgName(), kept) && linkPath &&
           (SharedNames::Holds(SharedNames::kWebFragment, info.GetPkgName(), link) ||
            !util::IsPresent(*linkPath));
}

// Once the registrar has withdrawn them, what is left of their names is the record's alone: the withdrawn
// fragments', and those of the configuration, which the gate may hold without the registrar's having made
// them.
bool ReleaseFragments(const ActionInfo& info, const quorw3::NginxConfRegActions& withdrawn,
                      const std::map<CONFLIFE, std::list<ConfInfo>>& confs)
{
    std::set<std::pair<std::string, bool>> fragments;
    for (const auto& action : withdrawn) {
        fragments.emplace(action->name, action->isSite);
    }
    for (const auto& [life, list] : confs) {
        for (const ConfInfo& conf : list) {
            fragments.emplace(conf.target, conf.isSite);
        }
    }
    bool released = true;
    for (const auto& [name, isSite] : fragments) {
        for (const std::string& item : GateItems(name, isSite)) {
            released = SharedNames::Release(SharedNames::kWebFragment, info.GetPkgName(), item) !=
                           SharedNames::Released::kFailed &&
                       released;
        }
    }
    return released;
}

// The fragment's file of root's, which the registrar copies.
struct TrustedSource {
    TrustedSource(util::UniqueFd opened, std::string source)
        : file(std::move(opened)), path(std::move(source))
    {
    }
    util::UniqueFd file;
    std::string path;
};

// The registrar copies the fragment into nginx's configuration, which root runs; it copies the file of root's
// that was opened here, so that the package can neither change it nor put another in its place meanwhile.
template <typename Registration>
struct TrustedRegistration : Registration, TrustedSource {
    TrustedRegistration(util::UniqueFd opened, const ConfInfo& conf)
        : Registration(util::DescriptorPath(opened.Get()), conf.target, conf.isSite),
          TrustedSource(std::move(opened), conf.source)
    {
    }
};

// Whether the fragments that are to be registered or enabled have the web server take no file but root's: a
// file of root's that names one that the package's account writes, or can lay a link in place of, would hand
// that account root's web server, or have it write or hand over a file or folder of root's where the link
// leads. The copy that a start enables is checked again, as the file system may have changed since.
bool ObeysOnlyRoot(const ActionInfo& info, const quorw3::NginxConfRegActions& actions,
                   const std::map<CONFLIFE, std::list<ConfInfo>>& confs, WorkerResp* resp)
{
    const std::vector<std::string> trees = Service::PackageTrees(info.GetPkgName());
    for (const auto& action : actions) {
        std::string shown;
        util::UniqueFd kept;
        int file = -1;
        if (const auto* source = dynamic_cast<const TrustedSource*>(action.get())) {
            shown = source->path;
            file = source->file.Get();
        } else if (action->type() == quorw3::NginxConfRegAction::Type::Enable) {
            const auto path = SharedNames::Encode(SharedNames::kWebFragment, info.GetPkgName(),
                                                  GateItems(action->name, action->isSite)[0]);
            kept = path ? util::OpenRootOnlyPath(*path) : util::UniqueFd();
            file = kept.Get();
            shown = path.value_or(action->name);
            for (const auto& [life, list] : confs) {
                const auto conf = std::ranges::find(list, action->name, &ConfInfo::target);
                shown = conf != list.end() ? conf->source : shown;
            }
        } else {
            continue;
        }
        const auto text = file >= 0 ? util::ReadAll(file, kPackageFileLimit) : std::nullopt;
        if (!text) {
            PKG_LOG(LOG_ERR, "Failed to read %s (%m)", shown.c_str());
            return false;
        }
        if (const auto refused = Nginx::CheckFragment(*text, trees)) {
            PKG_LOG(LOG_ERR, "Refused %s, line %zu: %s", shown.c_str(), refused->line,
                    refused->cause.c_str());
            if (resp) {
                resp->SetI18NErrMsg("pkgmgr:setting_is_refused", "%s", shown.c_str());
            }
            return false;
        }
    }
    return true;
}

// A fragment that stays enabled from install to removal is checked again at each start too. One that is
// refused is disabled, and a later start that finds it root's alone enables it again, through `actions`.
bool RecheckAlwaysEnabled(const ActionInfo& info, const std::map<CONFLIFE, std::list<ConfInfo>>& confs,
                          quorw3::NginxConfRegActions& actions, WorkerResp* resp)
{
    const auto always = confs.find(CONF_LIFE_INSTALL);
    if (always == confs.end()) {
        return true;
    }
    for (const ConfInfo& conf : always->second) {
        const quorw3::NginxConfRegActions enable = {
            std::make_shared<quorw3::NginxConfRegActionEnable>(conf.target, conf.isSite)};
        if (!ObeysOnlyRoot(info, enable, confs, resp)) {
            const quorw3::JsonResult disabled = quorw3::NginxConfRegister().DoAction(
                {std::make_shared<quorw3::NginxConfRegActionDisable>(conf.target, conf.isSite)}, true);
            if (!disabled.Succeeded()) {
                PKG_LOG(LOG_ERR, "Failed to disable nginx fragment %s, %s", conf.target.c_str(),
                        quorw3::CodeMsg(disabled.code));
            }
            return false;
        }
        const auto link = SharedNames::Encode(SharedNames::kWebFragment, info.GetPkgName(),
                                              GateItems(conf.target, conf.isSite)[1]);
        if (link && !util::IsPresent(*link)) {
            actions.push_back(enable.front());
        }
    }
    return true;
}

// How the fragments that the actions change stood before them, with the text of each registered one: nginx
// checks the configuration only once it is changed, and one that it refuses would hold back every later
// reload and restart.
struct Before {
    struct Fragment {
        std::string name;
        bool isSite;
        bool registered;
        bool enabled;
        std::optional<std::string> text;
    };
    std::vector<Fragment> fragments;

    static Before Of(const ActionInfo& info, const quorw3::NginxConfRegActions& actions)
    {
        Before before;
        for (const auto& action : actions) {
            const auto [kept, link] = GateItems(action->name, action->isSite);
            const auto keptPath = SharedNames::Encode(SharedNames::kWebFragment, info.GetPkgName(), kept);
            const auto linkPath = SharedNames::Encode(SharedNames::kWebFragment, info.GetPkgName(), link);
            const bool registered = keptPath && util::IsPresent(*keptPath);
            const util::UniqueFd file = registered ? util::OpenRootOnlyPath(*keptPath) : util::UniqueFd();
            before.fragments.push_back({action->name, action->isSite, registered,
                                        linkPath && util::IsPresent(*linkPath),
                                        file ? util::ReadAll(file.Get(), kPackageFileLimit) : std::nullopt});
        }
        return before;
    }
};

// A registration of `text`, from a file of its own that the actions' registrar copies.
std::shared_ptr<quorw3::NginxConfRegAction> RegisterText(const Before::Fragment& fragment,
                                                         std::vector<util::UniqueFd>& files)
{
    util::UniqueFd file(memfd_create("fragment", MFD_CLOEXEC));
    if (!file || !util::WriteAll(file.Get(), *fragment.text)) {
        PKG_LOG(LOG_ERR, "Failed to keep nginx fragment %s (%m)", fragment.name.c_str());
        return nullptr;
    }
    const std::string path = util::DescriptorPath(file.Get());
    files.push_back(std::move(file));
    if (fragment.enabled) {
        return std::make_shared<quorw3::NginxConfRegActionRegAndEnable>(path, fragment.name, fragment.isSite);
    }
    return std::make_shared<quorw3::NginxConfRegActionRegAndDisable>(path, fragment.name, fragment.isSite);
}

// Puts the fragments back as they stood: a registered one with its text, enabled or not, and one that was not
// registered gone with its names. nginx still runs the configuration that it had, which is then on disk
// again.
void TakeBack(const ActionInfo& info, const Before& before)
{
    quorw3::NginxConfRegActions restore;
    std::vector<util::UniqueFd> files;
    for (const Before::Fragment& fragment : before.fragments) {
        if (!fragment.registered) {
            for (const std::string& item : GateItems(fragment.name, fragment.isSite)) {
                if (SharedNames::Release(SharedNames::kWebFragment, info.GetPkgName(), item) ==
                    SharedNames::Released::kFailed) {
                    PKG_LOG(LOG_ERR, "Failed to take back nginx fragment %s", item.c_str());
                }
            }
        } else if (auto registration = fragment.text ? RegisterText(fragment, files) : nullptr) {
            restore.push_back(std::move(registration));
        } else if (fragment.enabled) {
            restore.push_back(
                std::make_shared<quorw3::NginxConfRegActionEnable>(fragment.name, fragment.isSite));
        } else {
            restore.push_back(
                std::make_shared<quorw3::NginxConfRegActionDisable>(fragment.name, fragment.isSite));
        }
    }
    if (const quorw3::JsonResult restored = quorw3::NginxConfRegister().DoAction(restore, false);
        !restored.Succeeded()) {
        PKG_LOG(LOG_ERR, "Failed to put nginx fragments of %s back, %s", info.GetPkgName().c_str(),
                quorw3::CodeMsg(restored.code));
    }
}

template <typename Registration>
std::shared_ptr<quorw3::NginxConfRegAction> Register(const ActionInfo& info, const ConfInfo& conf)
{
    util::UniqueFd file = OpenTrustedFile(info, conf.source);
    if (!file) {
        return nullptr;
    }
    return std::make_shared<TrustedRegistration<Registration>>(std::move(file), conf);
}

// Null when the fragment's file is refused.
std::shared_ptr<quorw3::NginxConfRegAction> MakeAction(const ActionInfo& info, const ConfInfo& conf,
                                                       bool registered, bool enable)
{
    using namespace quorw3;
    if (registered && enable) {
        return std::make_shared<NginxConfRegActionEnable>(conf.target, conf.isSite);
    }
    if (registered) {
        return std::make_shared<NginxConfRegActionDisable>(conf.target, conf.isSite);
    }
    if (enable) {
        return Register<NginxConfRegActionRegAndEnable>(info, conf);
    }
    return Register<NginxConfRegActionRegAndDisable>(info, conf);
}

} // namespace

int NginxStaticConfig::Acquire(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                               WorkerResp& resp, INTERVAL interval)
{
    if (interval != FROM_STARTUP_TO_HALT && interval != FROM_POSTINST_TO_PREUNINST) {
        return kWorkerOk;
    }
    if (interval == FROM_STARTUP_TO_HALT || info.GetActionType() != kTypeUpgrade ||
        !util::FlagMember(own, kAvailableReady)) {
        return SwitchFragments(interval == FROM_STARTUP_TO_HALT, info, request, own, &resp);
    }
    // The old version's fragments stay until the new version's are in place, and stay as they are when nginx
    // refuses those; then the old ones that the new version does not bring again go.
    quorw3::NginxConfRegister registrar;
    ActionResult old = MakeClearAction(registrar, info);
    Json::Value fresh(Json::objectValue);
    if (!old.Succeeded() || SwitchFragments(false, info, request, fresh, &resp) != kWorkerOk) {
        return kWorkerFailed;
    }
    std::erase_if(old.value, [this](const auto& action) {
        return std::ranges::any_of(confMap_, [&action](const auto& life) {
            return std::ranges::find(life.second, action->name, &ConfInfo::target) != life.second.end();
        });
    });
    if (!CarryOut(registrar, old) || !ReleaseFragments(info, old.value, {})) {
        return kWorkerFailed;
    }
    own = std::move(fresh);
    return kWorkerOk;
}

int NginxStaticConfig::Release(const ActionInfo& info, const Json::Value& request, Json::Value& own,
                               WorkerResp&, INTERVAL interval)
{
    // The acquisition has told the user of a fragment that is refused.
    if (interval == FROM_STARTUP_TO_HALT) {
        return SwitchFragments(false, info, request, own, nullptr);
    }
    // The new version's acquisition takes over what it brings again and withdraws the rest.
    if (interval == FROM_POSTINST_TO_PREUNINST && info.GetActionType() == kTypeUpgrade) {
        return kWorkerOk;
    }
    if (interval == FROM_POSTINST_TO_PREUNINST) {
        availableReady_ = util::FlagMember(own, kAvailableReady);
        quorw3::NginxConfRegister registrar;
        const ActionResult actions = MakeClearAction(registrar, info);
        if (!CarryOut(registrar, actions)) {
            return kWorkerFailed;
        }
        // A configuration that cannot be read has no names beyond those withdrawn.
        if (!ParseNginxStaticConf(request, own, info)) {
            confMap_.clear();
        }
        if (!ReleaseFragments(info, actions.value, confMap_)) {
            return kWorkerFailed;
        }
        own = Json::Value(Json::objectValue);
    }
    return kWorkerOk;
}

// Puts the fragments into the running or the stopped state, registering them first when there is no record.
int NginxStaticConfig::SwitchFragments(bool startup, const ActionInfo& info, const Json::Value& request,
                                       Json::Value& own, WorkerResp* resp)
{
    availableReady_ = util::FlagMember(own, kAvailableReady);
    if (!SharedNames::Meet(info.GetPkgName())) {
        return kWorkerFailed;
    }
    quorw3::NginxConfRegister registrar;
    ActionResult actions = MakeActionFromConfData(startup, request, own, info);
    if (startup && availableReady_ && actions.Succeeded() &&
        !RecheckAlwaysEnabled(info, confMap_, actions.value, resp)) {
        return kWorkerFailed;
    }
    if (actions.Succeeded() && !ObeysOnlyRoot(info, actions.value, confMap_, resp)) {
        return kWorkerFailed;
    }
    const Before before = actions.Succeeded() ? Before::Of(info, actions.value) : Before{};
    if ((actions.Succeeded() && !ClaimFragments(info, confMap_)) || !CarryOut(registrar, actions)) {
        TakeBack(info, before);
        return kWorkerFailed;
    }
    if (!availableReady_) {
        DumpToJOwn(util::MakeObject(own));
        own[kAvailableReady] = true;
    }
    return kWorkerOk;
}

NginxStaticConfig::ActionResult NginxStaticConfig::MakeActionFromConfData(bool startup,
                                                                          const Json::Value& request,
                                                                          const Json::Value& own,
                                                                          const ActionInfo& info)
{
    if (!ParseNginxStaticConf(request, own, info)) {
        PKG_LOG(LOG_ERR, "Failed to parse resource config");
        return {quorw3::W3Code::BadConfig, {}};
    }
    ActionResult actions;
    for (const auto& [life, confs] : confMap_) {
        if (life == CONF_LIFE_INSTALL && availableReady_) {
            continue;
        }
        const bool enable =
            life == CONF_LIFE_INSTALL || life == (startup ? CONF_LIFE_ENABLE : CONF_LIFE_DISABLE);
        for (const ConfInfo& conf : confs) {
            auto action = MakeAction(info, conf, availableReady_, enable);
            if (!action) {
                return {quorw3::W3Code::FileError, {}};
            }
            actions.value.push_back(std::move(action));
        }
    }
    return actions;
}

// Goes by the registrar's list, so that fragments are withdrawn even when the record has lost them; what the
// gate does not hold is left alone.
NginxStaticConfig::ActionResult NginxStaticConfig::MakeClearAction(quorw3::NginxConfRegister& registrar,
                                                                   const ActionInfo& info)
{
    const quorw3::JsonResult listed = registrar.ListConfig();
    if (!listed.Succeeded()) {
        PKG_LOG(LOG_ERR, "Failed to load nginx plugin config");
        return {listed.code, {}};
    }
    ActionResult actions;
    for (const Json::Value& fragment : listed.value) {
        const std::string name = util::StringMember(fragment, "name");
        const bool isSite = util::BoolMember(fragment, "sites");
        if (!IsFragmentOf(info, name)) {
            continue;
        }
        if (!HoldsFragment(info, name, isSite)) {
            PKG_LOG(LOG_WARNING, "Kept nginx fragment %s, it is not the package's", name.c_str());
            continue;
        }
        actions.value.push_back(
            std::make_shared<quorw3::NginxConfRegActionForceDisableAndUnReg>(name, isSite));
    }
    return actions;
}

bool NginxStaticConfig::CarryOut(quorw3::NginxConfRegister& registrar, const ActionResult& actions)
{
    if (!actions.Succeeded()) {
        PKG_LOG(LOG_ERR, "Failed to get config reg action, %s", quorw3::CodeMsg(actions.code));
        return false;
    }
    const quorw3::JsonResult done = registrar.DoAction(actions.value, true);
    if (!done.Succeeded()) {
        PKG_LOG(LOG_ERR, "Failed to update nginx static config, %s", quorw3::CodeMsg(done.code));
    }
    return done.Succeeded();
}

bool NginxStaticConfig::ParseNginxStaticConf(const Json::Value& request, const Json::Value& own,
                                             const ActionInfo& info)
{
    if (parsed_) {
        return true;
    }
    if (availableReady_) {
        LoadFromJOwn(own);
    } else {
        std::set<Fragment> running;
        std::set<Fragment> stopped;
        if (!ReadFragments(util::Member(request, "enable"), info, running) ||
            !ReadFragments(util::Member(request, "disable"), info, stopped)) {
            return false;
        }
        for (const Fragment& fragment : running) {
            const bool always = stopped.erase(fragment) != 0;
            confMap_[always ? CONF_LIFE_INSTALL : CONF_LIFE_ENABLE].push_back(Describe(fragment, info));
        }
        for (const Fragment& fragment : stopped) {
            confMap_[CONF_LIFE_DISABLE].push_back(Describe(fragment, info));
        }
    }
    parsed_ = true;
    return true;
}

bool NginxStaticConfig::LoadFromJOwn(const Json::Value& own)
{
    for (const auto& [life, key] : g_NgxConfLifeName) {
        for (const Json::Value& conf : util::IfArray(util::Member(own, key))) {
            confMap_[life].push_back({util::FlagMember(conf, "isSite"), util::TextMember(conf, "source"),
                                      util::TextMember(conf, "target")});
        }
    }
    return true;
}

bool NginxStaticConfig::DumpToJOwn(Json::Value& own)
{
    for (const auto& [life, key] : g_NgxConfLifeName) {
        Json::Value& list = own[key] = Json::Value(Json::arrayValue);
        for (const ConfInfo& conf : confMap_[life]) {
            Json::Value& element = list.append(Json::objectValue);
            element["isSite"] = conf.isSite;
            element["source"] = conf.source;
            element["target"] = conf.target;
        }
    }
    return true;
}

NginxStaticConfig::NginxStaticConfig() = default;

NginxStaticConfig::~NginxStaticConfig() = default;

} // namespace QUORPackageTool::Resource
