#include "lifecycle/pkgqbx.h"

#include "util/log.h"
#include "util/run.h"
#include "util/text.h"

#include <quor/process_runner.h>

namespace QUORPackageCore {
namespace {

constexpr char kArchiveTool[] = "/usr/quor/sbin/quorarchive";
// Enough for the tool's one line of complaint; what it writes is an archive's to steer.
constexpr std::size_t kMaxReportedErrors = 256;

thread_local std::string lastFailure;

std::string DescribeFailure(const QUORUtils::ProcessRunner& tool, int status)
{
    std::string errors = tool.getCapturedOutputErr().substr(0, kMaxReportedErrors);
    std::erase_if(errors, [](unsigned char c) { return c < ' ' || c == 0x7F; });
    return util::Format("status %d: %s", status, errors.c_str());
}

int RunArchiveTool(const char* purpose, const std::string& archive, const std::string& dir,
                   const std::string& member)
{
    std::vector<std::string> argv{kArchiveTool, "-xf", archive, "-C", dir};
    if (!member.empty()) {
        argv.push_back(member);
    }
    QUORUtils::ProcessRunner tool = util::Runner(kArchiveTool, std::move(argv));
    const int status = tool.run(QUORUtils::ProcessRunner::Output::kCapture);
    lastFailure = status == PackageQbxService::kOk || status == PackageQbxService::kNotMakers
                      ? std::string()
                      : DescribeFailure(tool, status);
    if (status == PackageQbxService::kError) {
        PKG_LOG(LOG_DEBUG, "Failed to %s qbx, stdout=[%s] stderr=[%s]", purpose,
                tool.getCapturedOutput().c_str(), tool.getCapturedOutputErr().c_str());
    }
    return status < 0 || status > PackageQbxService::kError ? PackageQbxService::kError : status;
}

} // namespace

const std::string& LastArchiveToolFailure()
{
    return lastFailure;
}

PackageQbxServiceImpl::PackageQbxServiceImpl(PackageSettingService& settings) : settings_(settings) {}

PackageQbxServiceImpl::~PackageQbxServiceImpl() = default;

int PackageQbxServiceImpl::ExtractFile(const std::string& archive, const std::string& dir,
                                       const std::string& member)
{
    const int verdict = RunArchiveTool("extract", archive, dir, member);
    return verdict == kNotMakers ? kOk : verdict;
}

int PackageQbxServiceImpl::VerifyFile(const std::string& archive, const std::string& dir,
                                      const std::string& member)
{
    return RunArchiveTool("verify", archive, dir, member);
}

int GetBuildNumber(const std::string& version)
{
    if (const std::size_t dash = version.find('-'); dash != std::string::npos) {
        return util::LeadingInt(version.substr(dash + 1));
    }
    return version.find_first_not_of("0123456789") == std::string::npos ? util::LeadingInt(version) : -1;
}

} // namespace QUORPackageCore
