/*
 * Unpacks archives with the external archive tool and turns its exit status into the service's
 * verdicts. To spare a second pass over the same archive, one whole extraction can be kept for the
 * process: KeepWholeExtraction stores it, the next VerifyFile of that whole archive moves its
 * members into place, and DropWholeExtraction removes it if nobody took it. A mutex guards that
 * single slot, while the text of the last failure is kept per thread.
 */
#include "lifecycle/pkgqbx.h"

#include "util/file.h"
#include "util/log.h"
#include "util/run.h"
#include "util/text.h"

#include <quor/process_runner.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace QUORPackageCore {
namespace {

constexpr char kArchiveTool[] = "/usr/quor/sbin/quorarchive";
// Enough for the tool's one line of complaint; what it writes is an archive's to steer.
constexpr std::size_t kMaxReportedErrors = 256;

// Per thread, so that a run on another thread cannot replace the text between a failure and its
// report.
thread_local std::string lastFailure;

std::string DescribeFailure(const QUORUtils::ProcessRunner& tool, int status)
{
    std::string errors = tool.getCapturedOutputErr().substr(0, kMaxReportedErrors);
    // Line breaks go too, so "a\nb" is reported as "ab" on one line. The parameter is unsigned
    // because a signed char would make the bytes of UTF-8 text negative, and they would be erased
    // as control characters.
    std::erase_if(errors, [](unsigned char c) { return c < ' ' || c == 0x7F; });
    return util::Format("status %d: %s", status, errors.c_str());
}

// An empty `member` unpacks the whole archive. `purpose` only words the log line.
int RunArchiveTool(const char* purpose, const std::string& archive, const std::string& dir,
                   const std::string& member)
{
    std::vector<std::string> argv{kArchiveTool, "-xf", archive, "-C", dir};
    if (!member.empty()) {
        argv.push_back(member);
    }
    QUORUtils::ProcessRunner tool = util::Runner(kArchiveTool, std::move(argv));
    const int status = tool.run(QUORUtils::ProcessRunner::Output::kCapture);
    // kNotMakers is a verdict on the archive and no failure of the tool, so it leaves no text.
    lastFailure = status == PackageQbxService::kOk || status == PackageQbxService::kNotMakers
                      ? std::string()
                      : DescribeFailure(tool, status);
    if (status == PackageQbxService::kError) {
        PKG_LOG(LOG_DEBUG, "Failed to %s qbx, stdout=[%s] stderr=[%s]", purpose,
                tool.getCapturedOutput().c_str(), tool.getCapturedOutputErr().c_str());
    }
    // Callers know only the verdicts up to kError, so a negative status or one above it becomes
    // kError. The text in lastFailure still has the original number.
    return status < 0 || status > PackageQbxService::kError ? PackageQbxService::kError : status;
}

// `before` dates from ahead of the pass, so a change made while the tool was reading shows as
// well. The verdict starts as a failure until a real one is filled in.
struct WholeExtraction {
    std::string archive;
    struct stat before {};
    std::string folder;
    int verdict = PackageQbxService::kError;
};

std::mutex keptMutex;
std::optional<WholeExtraction> kept;

// The change time is compared too, since a rewrite can put the modification time back but not that
// one. A mere chmod also counts as a change, which costs no more than another run of the tool.
bool IsSameFile(const struct stat& one, const struct stat& other)
{
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino && one.st_size == other.st_size &&
           same(one.st_mtim, other.st_mtim) && same(one.st_ctim, other.st_ctim);
}

// Moves the members of what was kept of the archive into the empty folder `dir`, and gives the verdict of the
// pass that extracted them. Nothing where none was kept of it, the archive changed since, or the members
// cannot be moved there in one rename each: the tool then makes the pass.
std::optional<int> TakeWholeExtraction(const std::string& archive, const std::string& dir)
{
    std::optional<WholeExtraction> taken;
    {
        const std::scoped_lock lock(keptMutex);
        if (!kept || kept->archive != archive) {
            return std::nullopt;
        }
        // Emptying the slot under the lock makes this thread the sole owner, so the slower moves
        // can run without it. Another archive's extraction stays in the slot.
        taken = std::exchange(kept, std::nullopt);
    }
    // Removes the kept folder on each way out, with whatever was not moved from it.
    const util::TempDir folder(taken->folder);
    struct stat now {};
    struct stat from {};
    struct stat to {};
    const auto names = util::ListDirectory(folder.Path());
    // A rename cannot cross file systems, hence the comparison of the two devices.
    if (stat(archive.c_str(), &now) != 0 || !IsSameFile(now, taken->before) ||
        stat(folder.Path().c_str(), &from) != 0 || stat(dir.c_str(), &to) != 0 || from.st_dev != to.st_dev ||
        !names) {
        return std::nullopt;
    }
    for (std::size_t moved = 0; moved < names->size(); ++moved) {
        const std::string& name = (*names)[moved];
        const std::string source = util::Format("%s/%s", folder.Path().c_str(), name.c_str());
        if (std::rename(source.c_str(), util::Format("%s/%s", dir.c_str(), name.c_str()).c_str()) != 0) {
            PKG_LOG(LOG_ERR, "Failed to move %s/%s to %s (%m)", folder.Path().c_str(), name.c_str(),
                    dir.c_str());
            // The tool must find `dir` empty again. If the third of five names fails, `moved` is
            // 2: the first two are removed from `dir`, and the other three go with the kept
            // folder.
            for (std::size_t back = 0; back < moved; ++back) {
                util::RemoveTree(util::Format("%s/%s", dir.c_str(), (*names)[back].c_str()));
            }
            return std::nullopt;
        }
    }
    // No tool ran for this verdict, so the complaint of an earlier run must not be taken for its
    // own.
    lastFailure.clear();
    return taken->verdict;
}

} // namespace

// `folder` must not be the one already kept, because that one is removed once the new entry is in
// the slot.
void KeepWholeExtraction(const std::string& archive, const struct stat& before, std::string folder,
                         int verdict)
{
    std::optional<WholeExtraction> replaced;
    const std::scoped_lock lock(keptMutex);
    replaced = std::exchange(kept, WholeExtraction{archive, before, std::move(folder), verdict});
    if (replaced) {
        const util::TempDir gone(replaced->folder);
    }
}

void DropWholeExtraction()
{
    const std::scoped_lock lock(keptMutex);
    if (kept) {
        const util::TempDir gone(std::exchange(kept, std::nullopt)->folder);
    }
}

const std::string& LastArchiveToolFailure()
{
    return lastFailure;
}

PackageQbxServiceImpl::PackageQbxServiceImpl(PackageSettingService& settings) : settings_(settings) {}

PackageQbxServiceImpl::~PackageQbxServiceImpl() = default;

// Here only the contents matter, so kNotMakers passes as success; VerifyFile hands it on to its
// caller.
int PackageQbxServiceImpl::ExtractFile(const std::string& archive, const std::string& dir,
                                       const std::string& member)
{
    const int verdict = RunArchiveTool("extract", archive, dir, member);
    return verdict == kNotMakers ? kOk : verdict;
}

int PackageQbxServiceImpl::VerifyFile(const std::string& archive, const std::string& dir,
                                      const std::string& member)
{
    // What is kept is a whole archive, so a request for one member goes to the tool and leaves the
    // slot alone.
    if (const auto verdict = member.empty() ? TakeWholeExtraction(archive, dir) : std::nullopt) {
        return *verdict;
    }
    return RunArchiveTool("verify", archive, dir, member);
}

// Takes what follows the first dash: "7.1-42" gives 42. Without a dash, a version of digits alone
// is the build number itself, so "42" gives 42 and "7.1" gives -1.
int GetBuildNumber(const std::string& version)
{
    if (const std::size_t dash = version.find('-'); dash != std::string::npos) {
        return util::LeadingInt(version.substr(dash + 1));
    }
    return version.find_first_not_of("0123456789") == std::string::npos ? util::LeadingInt(version) : -1;
}

} // namespace QUORPackageCore
