#include "quorpkg/package_info.h"
#include "quorpkg/tool.h"
#include "tool/pkgtool.h"
#include "util/file.h"
#include "util/log.h"
#include "util/path.h"
#include "util/text.h"

#include <quor/fileop.h>
#include <quor/process_runner.h>

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>

namespace QUORPackageTool {
namespace {

constexpr char kLogDir[] = "/var/log/packages";
constexpr std::size_t kMaxLogMessage = 4351;
constexpr std::size_t kMaxSyslogMessage = 1023;
// A script's message for the user lies in /tmp, which is memory, and root reads it whole.
constexpr std::size_t kScriptMessageLimit = 1024UL * 1024;

util::UniqueFd OpenPackageLog(const std::string& package)
{
    if (!util::IsPlainName(package)) {
        return util::UniqueFd();
    }
    if (QUORFSMkdirP(kLogDir, kKeepOwner, kKeepGroup, 0755) < 0) {
        PKG_LOG(LOG_ERR, "Failed to create directory for package logs [%s] errno=[%m]", kLogDir);
    }
    const std::string path = kLogDir + ("/" + package) + ".log";
    util::UniqueFd log(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!log) {
        PKG_LOG(LOG_ERR, "Failed to open package log [%s] errno=[%m]", path.c_str());
    }
    return log;
}

void WriteLogLine(const util::UniqueFd& log, const std::string& message)
{
    if (log) {
        // Built whole, so that another writer cannot split the line.
        util::WriteAll(log.Get(), FormatLocalTime(std::time(nullptr), "%Y/%m/%d %H:%M:%S") + '\t' +
                                      message.substr(0, kMaxLogMessage) + '\n');
    }
    PMSWriteSysLog("%s", message.c_str());
}

} // namespace

const char* parseInstallTypeToStr(PKG_INSTALLATION_TYPE type)
{
    switch (type) {
    case kTypeInstall:
        return "install";
    case kTypeUpgrade:
        return "upgrade";
    case kTypeUninstall:
        return "uninstall";
    case kTypeStart:
        return "start";
    case kTypeStop:
        return "stop";
    case kTypeRestart:
        return "restart";
    default:
        return "(system) trigger";
    }
}

void PMSWriteSysLog(const char* format, ...)
{
    char message[kMaxSyslogMessage + 1];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    util::Log(LOG_INFO, "QUORPKG: %s", message);
}

int PMSRunAndWriteScriptLog(const PackageInfo& info, PKG_INSTALLATION_TYPE type,
                            QUORUtils::ProcessRunner& runner, int /*runOption*/)
{
    const util::UniqueFd log = OpenPackageLog(info.package);
    if (!log) {
        PKG_LOG(LOG_ERR, "Failed to open package log for [%s]", info.package.c_str());
    }
    const std::string subject =
        util::Format("%s %s %s", parseInstallTypeToStr(type), info.package.c_str(), info.version.c_str());
    const std::string command = runner.toString();

    WriteLogLine(log, util::Format("%s Begin %s", subject.c_str(), command.c_str()));
    const int status = runner.run(log.Get());
    WriteLogLine(log, util::Format("%s End %s ret=[%d]", subject.c_str(), command.c_str(), status));
    return status;
}

std::string PMSReadPackageLog(const std::string& path)
{
    return ReadScriptFile(path, kScriptMessageLimit).value_or("");
}

} // namespace QUORPackageTool
