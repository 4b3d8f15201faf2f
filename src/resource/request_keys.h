#pragma once

#include <json/forwards.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

// What each built-in worker reads of its request, taken from its code, so that an install refuses a key that
// no worker would read (a misspelling that would pass for an absent key) and a value of a type that it would
// take for another. examples/resource-keys.json holds the same for the maker's own checks.
namespace QUORPackageTool::Resource::RequestKeys {

// The JSON types that a worker's read takes as the value it means.
enum class Kind {
    kString,  // a string (StringMember, isString)
    kText,    // a string, number or boolean, read as its text (TextMember, AsString)
    kBool,    // a boolean (BoolMember)
    kFlag,    // a boolean or number, read as a truth value (FlagMember, AsBool)
    kInteger, // an integer (isInt)
    kStrings, // an array of strings
    kObject,  // an object of the keys below
    kObjects, // an array of objects of the keys below
};

struct Key {
    std::string_view name;
    Kind kind;
    // Of an object, or of each object of an array.
    std::span<const Key> keys = {};
    // Each object is handed on whole to a service of the system's, which reads keys of its own besides these.
    bool open = false;
};

struct Request {
    std::string_view type;
    std::span<const Key> keys;
};

namespace Tables {

inline constexpr Key kRelPath[] = {{"relpath", Kind::kString}};
inline constexpr Key kAuthSetting[] = {{"type", Kind::kString}};
inline constexpr Key kAuth = {"QUOR.API.Auth", Kind::kObjects, kAuthSetting, true};

inline constexpr Key kSdkPluginEntry[] = {
    {"event", Kind::kString}, {"relpath", Kind::kString}, {"timing", Kind::kString}};
inline constexpr Key kSdkPlugin[] = {{"plugins", Kind::kObjects, kSdkPluginEntry}};

inline constexpr Key kNotifyPrivilege[] = {{"app_id", Kind::kText}, {"catrgories", Kind::kStrings}};
inline constexpr Key kSysnotify[] = {{"texts_dir", Kind::kString},
                                     {"app_privileges", Kind::kObjects, kNotifyPrivilege}};

inline constexpr Key kIndexPair[] = {{"conf-relpath", Kind::kText}, {"db-relpath", Kind::kText}};
inline constexpr Key kIndexDb[] = {{"app-index", Kind::kObject, kIndexPair},
                                   {"help-index", Kind::kObject, kIndexPair}};

inline constexpr Key kAutoblock[] = {
    {"service-name", Kind::kString}, {"log-success", Kind::kBool}, {"log-failure", Kind::kBool}};
inline constexpr Key kPamAppPrivilege[] = {{"app-id", Kind::kString}};
inline constexpr Key kPamEntry[] = {{"filename", Kind::kString},
                                    {"auth-types", Kind::kStrings},
                                    {"id", Kind::kString},
                                    {"autoblock", Kind::kObject, kAutoblock},
                                    {"app-privilege", Kind::kObject, kPamAppPrivilege}};
inline constexpr Key kHelperArgs[] = {{"id-list", Kind::kStrings}};
// The framework sets "@helper-args" when a helper updates the resource; the worker reads it from any request.
inline constexpr Key kPamConfig[] = {{"configs", Kind::kObjects, kPamEntry},
                                     {"defaults", Kind::kStrings},
                                     {"@helper-args", Kind::kObject, kHelperArgs}};

inline constexpr Key kPatternInclude[] = {{"conf-relpath", Kind::kString}, {"target-dir", Kind::kString}};
inline constexpr Key kSyslogConfig[] = {{"patterndb-relpath", Kind::kString},
                                        {"patterninc", Kind::kObjects, kPatternInclude},
                                        {"logrotate-relpath", Kind::kString}};

inline constexpr Key kQuorlogApp[] = {{"config", Kind::kString}, {"event", Kind::kString}};
inline constexpr Key kQuorlog[] = {{"app", Kind::kObject, kQuorlogApp}};

inline constexpr Key kUserDataCollector[] = {{"dir", Kind::kString},
                                             {"conf", Kind::kString},
                                             {"bin", Kind::kString},
                                             {"configs", Kind::kObjects, kRelPath}};

inline constexpr Key kWebApi[] = {{"type", Kind::kString},
                                  {"auth", Kind::kStrings},
                                  {"lib", Kind::kStrings},
                                  {"api-dir", Kind::kString},
                                  {"link-name", Kind::kText}};
inline constexpr Key kApiDaemon[] = {{"auto_preload_webapi_libs", Kind::kFlag},
                                     {"daemon_config", Kind::kText}};
inline constexpr Key kWebApiDesc[] = {{"apis", Kind::kObjects, kWebApi},
                                      {"scope", Kind::kString},
                                      {"texts_dir", Kind::kString},
                                      kAuth,
                                      {"apidaemon", Kind::kObject, kApiDaemon}};

inline constexpr Key kSharePermission[] = {{"rw", Kind::kStrings},
                                           {"ro", Kind::kStrings},
                                           {"group_rw", Kind::kStrings},
                                           {"group_ro", Kind::kStrings}};
// The registry of installed packages reads "strong-dependence", for which packages start once a share is
// there.
inline constexpr Key kShare[] = {{"name", Kind::kString},
                                 {"cow", Kind::kBool},
                                 {"once", Kind::kBool},
                                 {"strong-dependence", Kind::kFlag},
                                 {"permission", Kind::kObject, kSharePermission}};
inline constexpr Key kDataShare[] = {{"shares", Kind::kObjects, kShare}};

inline constexpr Key kCrontabJob[] = {{"relpath", Kind::kString}};
inline constexpr Key kPortConfig[] = {{"protocol-file", Kind::kString}};

inline constexpr Key kGrantUser[] = {{"group", Kind::kStrings}, {"createdb", Kind::kBool}};
inline constexpr Key kDatabase[] = {{"db-name", Kind::kString},
                                    {"db-owner", Kind::kString},
                                    {"db-collision", Kind::kString},
                                    {"db-enable-lang-c", Kind::kBool},
                                    {"db-encoding", Kind::kString}};
inline constexpr Key kPgsqlDb[] = {{"create-user", Kind::kBool},
                                   {"grant-user", Kind::kObject, kGrantUser},
                                   {"create-database", Kind::kObjects, kDatabase},
                                   {"drop-db-uninst", Kind::kBool},
                                   {"drop-user-uninst", Kind::kBool}};

inline constexpr Key kAppPortal[] = {{"json-relpath", Kind::kString}, {"mustache-relpath", Kind::kString}};
inline constexpr Key kFragment[] = {{"type", Kind::kString}, {"relpath", Kind::kString}};
inline constexpr Key kNginxStaticConfig[] = {{"enable", Kind::kObjects, kFragment},
                                             {"disable", Kind::kObjects, kFragment}};
inline constexpr Key kWebConfig[] = {{"app-portal", Kind::kObject, kAppPortal},
                                     {"nginx-static-config", Kind::kObject, kNginxStaticConfig}};

inline constexpr Key kFeasibilityCheck[] = {{"check-type", Kind::kString},     {"name", Kind::kString},
                                            {"task", Kind::kString},           {"type", Kind::kString},
                                            {"plugin-relpath", Kind::kString}, {"version", Kind::kInteger},
                                            {"task_i18n", Kind::kString}};
inline constexpr Key kFeasibilityConfig[] = {{"configs", Kind::kObjects, kFeasibilityCheck}};

inline constexpr Key kHealthCheck[] = {{"conf", Kind::kStrings}};

inline constexpr Key kApiVersion[] = {{"major", Kind::kInteger}, {"minor", Kind::kInteger}};
inline constexpr Key kPluginDeclaration[] = {{"id", Kind::kString},
                                             {"acquire", Kind::kString},
                                             {"release", Kind::kString},
                                             {"relpath", Kind::kString},
                                             {"api-version", Kind::kObject, kApiVersion}};
inline constexpr Key kWorkerPlugin[] = {{"plugins", Kind::kObjects, kPluginDeclaration}};

inline constexpr Key kUsrLocalLinker[] = {
    {"bin", Kind::kStrings}, {"lib", Kind::kStrings}, {"etc", Kind::kStrings}};
inline constexpr Key kBackupBackend[] = {{"configs", Kind::kObjects, kRelPath}};
inline constexpr Key kConf[] = {{"conf", Kind::kString}};
inline constexpr Key kAuthentication[] = {kAuth};

inline constexpr Key kMediaIndex[] = {{"info-relpath", Kind::kText}, {"plugin-relpath", Kind::kText}};
inline constexpr Key kSelfCheck[] = {{"support", Kind::kBool}};

inline constexpr Key kCertService[] = {
    {"display_name", Kind::kString}, {"display_name_i18n", Kind::kString}, {"service", Kind::kString}};
inline constexpr Key kCertConfig[] = {{"reloader-relpath", Kind::kString},
                                      {"services", Kind::kObjects, kCertService}};

inline constexpr Key kExtension[] = {{"name", Kind::kText},
                                     {"type", Kind::kText},
                                     {"conf-relpath", Kind::kText},
                                     {"lib-relpath", Kind::kText}};
inline constexpr Key kContentExtractor[] = {{"extensions", Kind::kObjects, kExtension}};

// The framework reads the absolute paths that the worker makes of the relative ones, and takes them as given.
inline constexpr Key kTlsService[] = {{"service", Kind::kText},
                                      {"reloader-relpath", Kind::kString},
                                      {"mustache-relpath", Kind::kString},
                                      {"reloader-path", Kind::kString},
                                      {"mustache-path", Kind::kString}};
inline constexpr Key kTlsProfile[] = {{"services", Kind::kObjects, kTlsService}};

inline constexpr Key kSnmpModule[] = {
    {"name", Kind::kString}, {"mib-file-relpath", Kind::kString}, {"module-so-relpath", Kind::kString}};
inline constexpr Key kSnmp[] = {{"configs", Kind::kObjects, kSnmpModule}};

inline constexpr Key kAppPrivRule[] = {{"app_name", Kind::kText}, {"default_on", Kind::kFlag}};
inline constexpr Key kAppPrivilege[] = {{"rules", Kind::kObjects, kAppPrivRule}};

} // namespace Tables

// One entry for each type of the built-in rows, with what all of its rows read. A worker that reads nothing
// has no keys.
inline constexpr Request kBuiltinRequests[] = {
    {"sdk-plugin", Tables::kSdkPlugin},
    {"systemd-unit", {}},
    {"systemd-user-unit", {}},
    {"sysnotify", Tables::kSysnotify},
    {"indexdb", Tables::kIndexDb},
    {"pam-config", Tables::kPamConfig},
    {"syslog-config", Tables::kSyslogConfig},
    {"quorlog", Tables::kQuorlog},
    {"userdata-collector", Tables::kUserDataCollector},
    {"webapi-desc", Tables::kWebApiDesc},
    {"data-share", Tables::kDataShare},
    {"video-driver", {}},
    {"crontab-job", Tables::kCrontabJob},
    {"port-config", Tables::kPortConfig},
    {"pgsql-db", Tables::kPgsqlDb},
    {"web-config", Tables::kWebConfig},
    {"feasibility-config", Tables::kFeasibilityConfig},
    {"healthcheck", Tables::kHealthCheck},
    {"worker-plugin", Tables::kWorkerPlugin},
    {"usr-local-linker", Tables::kUsrLocalLinker},
    {"backup-backend", Tables::kBackupBackend},
    {"quorcrond", Tables::kConf},
    {"quorcrond-nonroot", {}},
    {"quorscheduler", {}},
    {"csp-rule", Tables::kConf},
    {"authentication", Tables::kAuthentication},
    {"media-index", Tables::kMediaIndex},
    {"selfcheck", Tables::kSelfCheck},
    {"certificate-config", Tables::kCertConfig},
    {"content-extractor", Tables::kContentExtractor},
    {"tls-profile", Tables::kTlsProfile},
    {"snmp", Tables::kSnmp},
    {"app-privilege", Tables::kAppPrivilege},
};

/// The name of a kind as examples/resource-keys.json and the causes spell it.
constexpr std::string_view NameOf(Kind kind)
{
    constexpr std::string_view kNames[] = {"string",  "text",    "boolean", "flag",
                                           "integer", "strings", "object",  "objects"};
    return kNames[static_cast<int>(kind)];
}

/// What is wrong with the request of a built-in type, as "\"TYPE\".\"KEY\" ..." with what to do; nothing
/// when it is right or the type is no built-in one. A string with a placeholder of the framework's variables
/// stands for any value that is no object or array, which the substitution may make of it.
std::optional<std::string> FindWrongKey(const std::string& type, const Json::Value& request);

} // namespace QUORPackageTool::Resource::RequestKeys
