/*
 * Ties each built-in resource type to the workers that handle it, as one constant table. A row
 * joins a type name, the interval between acquiring and releasing, a public or internal mark, and
 * a function that makes the worker, so nothing is constructed until a reader of the table calls
 * that function. A type may have several rows: "media-index" gets MediaIndex from postinst to
 * preuninst and MediaIndexInfo from startup to halt. A row with a null type and a null function
 * ends the table, and a loop over it has to stop there.
 */
#include "quorpkg/resource.h"

#include "quorpkg/workers/apppriv_rule.h"
#include "quorpkg/workers/authentication.h"
#include "quorpkg/workers/backup_backend.h"
#include "quorpkg/workers/cert_config.h"
#include "quorpkg/workers/content_extractor.h"
#include "quorpkg/workers/crontab_job.h"
#include "quorpkg/workers/csp_rule.h"
#include "quorpkg/workers/data_share.h"
#include "quorpkg/workers/feasibility_config.h"
#include "quorpkg/workers/healthcheck.h"
#include "quorpkg/workers/indexdb.h"
#include "quorpkg/workers/media_index.h"
#include "quorpkg/workers/pam_config.h"
#include "quorpkg/workers/pgsqldb.h"
#include "quorpkg/workers/port_config.h"
#include "quorpkg/workers/quorcrond.h"
#include "quorpkg/workers/quorcrondnonroot.h"
#include "quorpkg/workers/quorlog.h"
#include "quorpkg/workers/quorscheduler.h"
#include "quorpkg/workers/sdk_plugin.h"
#include "quorpkg/workers/selfcheck.h"
#include "quorpkg/workers/snmp_config.h"
#include "quorpkg/workers/syslog_config.h"
#include "quorpkg/workers/sysnotify.h"
#include "quorpkg/workers/systemd_unit.h"
#include "quorpkg/workers/systemd_user_unit.h"
#include "quorpkg/workers/tls_profile_config.h"
#include "quorpkg/workers/userdata_collector.h"
#include "quorpkg/workers/usr_local_linker.h"
#include "quorpkg/workers/video_driver.h"
#include "quorpkg/workers/web_config.h"
#include "quorpkg/workers/webapi_desc.h"
#include "quorpkg/workers/webapi_desc_daemon.h"
#include "quorpkg/workers/worker_plugin.h"
#include "workers/systemd_unit_check.h"

#include <new>

namespace QUORPackageTool::Resource {
namespace {

// The mark belongs to the type, not to the single worker: where a type has several rows, as
// "data-share" has three, each carries the same value. Keep it so when adding a row, since a
// reader that looks only at the first row of a type would otherwise miss the difference.
constexpr std::uint32_t kPublic = 0;
// The closing row carries this value too, but only to fill the field; its null type is what tells
// it apart.
constexpr std::uint32_t kInternal = 1;

// Gives every worker class a maker of the same signature, so that the table can hold plain
// function pointers. The class needs a default constructor and must convert to IWorker. Each call
// makes a new object, so two rows that name the same class, as those of "systemd-user-unit" do,
// share no instance.
template <typename WorkerClass>
QUOR::PkgUtils::IWorker* New()
{
    // When memory runs out this yields null instead of throwing, so the caller has to check the
    // result; an exception from the constructor itself still gets through. Nothing here keeps the
    // pointer, so the object is the caller's to delete. Without parentheses after the class name,
    // a plain member that neither an initialiser nor a constructor sets holds no defined value.
    return new (std::nothrow) WorkerClass;
}

} // namespace

// The order matters: workers acquire from the top down and release from the bottom up, and an update goes to
// the first row of its type.
const BuiltinWorker g_BuiltinWorkers[] = {
    {"sdk-plugin", FROM_POSTINST_TO_PREUNINST, kInternal, New<SDKPluginInstallWorker>},
    {"sdk-plugin", FROM_STARTUP_TO_HALT, kInternal, New<SDKPluginStartupWorker>},
    {"systemd-unit", FROM_POSTINST_TO_PREUNINST, kPublic, New<SystemdUnit>},
    {"systemd-user-unit", FROM_POSTINST_TO_POSTUNINST, kPublic, New<SystemdUserUnit>},
    {"systemd-user-unit", FROM_ENABLE_TO_DISABLE, kPublic, New<SystemdUserUnit>},
    {"sysnotify", FROM_POSTINST_TO_POSTUNINST, kInternal, New<SysnotifyInstallWorker>},
    {"sysnotify", FROM_STARTUP_TO_HALT, kInternal, New<Sysnotify>},
    {"indexdb", FROM_ENABLE_TO_DISABLE, kPublic, New<IndexDB>},
    {"pam-config", FROM_STARTUP_TO_HALT, kInternal, New<PAMConfig>},
    {"syslog-config", FROM_STARTUP_TO_HALT, kPublic, New<SyslogConfig>},
    {"quorlog", FROM_STARTUP_TO_HALT, kInternal, New<Quorlog>},
    {"userdata-collector", FROM_STARTUP_TO_HALT, kInternal, New<UserDataCollector>},
    {"webapi-desc", FROM_STARTUP_TO_HALT, kInternal, New<WebAPIDesc>},
    {"webapi-desc", FROM_STARTUP_TO_HALT, kInternal, New<WebAPIDescDaemon>},
    {"data-share", FROM_PREINST_TO_POSTUNINST, kPublic, New<DataShareRecorder>},
    {"data-share", FROM_STARTUP_TO_POSTUNINST, kPublic, New<DataShare>},
    {"data-share", FROM_POSTINST_TO_POSTUNINST, kPublic, New<DataShare>},
    {"video-driver", FROM_POSTINST_TO_POSTUNINST, kPublic, New<VideoDriver>},
    {"crontab-job", FROM_STARTUP_TO_HALT, kInternal, New<CrontabJob>},
    {"port-config", FROM_POSTINST_TO_POSTUNINST, kPublic, New<PortConfig>},
    {"port-config", FROM_STARTUP_TO_HALT, kPublic, New<PortConflictChecker>},
    {"pgsql-db", FROM_POSTINST_TO_POSTUNINST, kInternal, New<PgsqlDB>},
    {"web-config", FROM_STARTUP_TO_HALT, kInternal, New<WebConfigEnableWorker>},
    {"web-config", FROM_POSTINST_TO_PREUNINST, kInternal, New<WebConfigInstallWorker>},
    {"feasibility-config", FROM_POSTINST_TO_PREUNINST, kInternal, New<FeasibilityConfig>},
    {"healthcheck", FROM_POSTINST_TO_POSTUNINST, kInternal, New<HealthCheck>},
    {"worker-plugin", FROM_POSTINST_TO_PREUNINST, kInternal, New<WorkerPlugin>},
    {"usr-local-linker", FROM_STARTUP_TO_HALT, kPublic, New<UsrLocalLinker>},
    {"backup-backend", FROM_STARTUP_TO_HALT, kInternal, New<BackupBackend>},
    {"quorcrond", FROM_STARTUP_TO_HALT, kInternal, New<QuorCrond>},
    {"quorcrond-nonroot", FROM_STARTUP_TO_HALT, kInternal, New<QuorCrondNonRoot>},
    {"quorscheduler", FROM_STARTUP_TO_POSTUNINST, kInternal, New<QuorScheduler>},
    {"csp-rule", FROM_STARTUP_TO_HALT, kInternal, New<CspRule>},
    {"authentication", FROM_POSTINST_TO_POSTUNINST, kInternal, New<Authentication>},
    {"media-index", FROM_POSTINST_TO_PREUNINST, kInternal, New<MediaIndex>},
    {"media-index", FROM_STARTUP_TO_HALT, kInternal, New<MediaIndexInfo>},
    {"selfcheck", FROM_POSTINST_TO_PREUNINST, kInternal, New<SelfCheck>},
    {"certificate-config", FROM_POSTINST_TO_PREUNINST, kInternal, New<CertConfig>},
    {"content-extractor", FROM_STARTUP_TO_HALT, kInternal, New<ContentExtractor>},
    {"tls-profile", FROM_POSTINST_TO_PREUNINST, kInternal, New<TlsProfileConfig>},
    {"snmp", FROM_ENABLE_TO_DISABLE, kInternal, New<SNMPConfig>},
    {"app-privilege", FROM_POSTINST_TO_POSTUNINST, kInternal, New<AppPrivRule>},
    // Last, so that it sees the links that the others have laid for this start.
    {"systemd-unit", FROM_STARTUP_TO_HALT, kPublic, New<SystemdUnitCheck>},
    {nullptr, INTERVAL{}, kInternal, nullptr},
};

} // namespace QUORPackageTool::Resource
