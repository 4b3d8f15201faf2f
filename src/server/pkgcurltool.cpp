/*
 * Sends requests and downloads files through libcurl, with bounds on size, time and the shape of
 * JSON replies. A Transfer owns one handle: Open sets it up, then FetchText collects a reply in
 * memory or FetchFile writes to a file, both with repeated attempts, and IsAnswered accepts only a
 * status of 200. Text replies are charged to an allowance and a deadline kept per thread, which
 * ReplyBudget and ReplyDeadline open and ReplyShare divides for a while. A download goes to a
 * partial file beside its target and takes the target's name only once it is complete.
 */
#include "server/pkgcurltool.h"

#include "core/system_files.h"
#include "quorpkg/errcode.h"
#include "quorpkg/files.h"
#include "quorpkg/http_client.h"
#include "server/curl_library.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/path.h"
#include "util/temporary.h"
#include "util/text.h"

#include <json/reader.h>

#include <quor/device.h>
#include <quor/key_value.h>
#include <quor/szhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace QUORPackageTool {
namespace {

constexpr char kCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";
// Lists name their own links, and must not be able to point the system at its files.
constexpr char kProtocols[] = "http,https";
// What was asked over https is not handed to a man in the middle by a redirect to plain http.
constexpr char kSecureProtocols[] = "https";
// A store moves an address once or twice; a loop must end.
constexpr long kRedirectHops = 5;
constexpr char kFallbackNameServerKey[] = "pkg_fallback_dns";
// Together with the next value: a transfer that stays under 128 bytes a second for 60 seconds is
// ended.
constexpr long kStallBytesPerSecond = 128;
constexpr long kStallSeconds = 60;
constexpr long kConnectSeconds = 120;
constexpr unsigned kSecondsBetweenAttempts = 1;
// All attempts at a list, lookup or feed together. A store answers in seconds; a trickle that stays above the
// stall guard must still end.
constexpr long kReplySeconds = 120;
// A partial download sits beside the file it becomes, under its name and this suffix, which mkstemp fills in.
constexpr char kPartialSuffix[] = ".XXXXXX";

// Guards the count of open transfers, by which the first sets libcurl up and the last cleans it
// up.
std::mutex gTransfersMutex;
unsigned gOpenTransfers = 0;
thread_local PKG_ERRCODE gLastDownloadResult = kErrNone;

/// What the replies of the current budget may still bring.
struct ReplyAllowance {
    std::size_t bytes = kReplyLimit;
    std::size_t values = kReplyElements;
};
// Empty outside a ReplyBudget; each reply is then measured on its own against the full limits.
thread_local std::optional<ReplyAllowance> gReplyAllowance;
thread_local std::optional<std::chrono::steady_clock::time_point> gReplyDeadline;

/// The values of a reply read as JSON, when it stays within the depth and `values`.
std::optional<std::size_t> CountReplyValues(std::string_view reply, std::size_t values)
{
    // Whether each open array or object is an array; no deeper than the bound.
    std::vector<bool> arrays;
    // Counts values, not keys: {"a":[1,2]} gives 4, for the object, the array and the two numbers.
    // The key adds nothing, because no value is due after '{'.
    std::size_t elements = 0;
    bool inString = false;
    bool escaped = false;
    bool valueDue = true; // at the start, and after '[' a first element unless it ends at once
    for (const char c : reply) {
        if (inString) {
            // A quote ends the string unless a backslash escapes it. A backslash that is itself
            // escaped does not escape what follows, so the string "\\" ends at its last quote.
            // Brackets and commas within a string are passed over.
            inString = escaped || c != '"';
            escaped = !escaped && c == '\\';
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        // Only the first character of a value counts, since the flag is cleared right after: 123
        // is one value. A ']' straight after '[' closes an empty array and adds none.
        if (valueDue && c != ']') {
            ++elements;
        }
        valueDue = false;
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // Tested before the push, so kReplyDepth open levels are accepted and one more is
            // refused.
            if (arrays.size() == kReplyDepth) {
                return std::nullopt;
            }
            arrays.push_back(c == '[');
            valueDue = c == '[';
            break;
        case ']':
        case '}':
            // A closing bracket with nothing open is passed over: this only counts, and judging
            // the syntax is left to the parser.
            if (!arrays.empty()) {
                arrays.pop_back();
            }
            break;
        case ':':
            valueDue = true;
            break;
        case ',':
            // In an object a comma is followed by a key, so a value is due there only after the
            // next ':'.
            valueDue = !arrays.empty() && arrays.back();
            break;
        default:
            break;
        }
        // Tested within the loop, so the scan ends at the first value too many instead of reading
        // the rest.
        if (elements > values) {
            return std::nullopt;
        }
    }
    return elements;
}

/// Whether a reply fits what the current budget has left, which it then no longer has.
bool TakeFromBudget(std::string_view reply)
{
    const ReplyAllowance left = gReplyAllowance.value_or(ReplyAllowance{});
    // The size is compared first, so that an oversized reply is not scanned at all.
    const auto values = reply.size() <= left.bytes ? CountReplyValues(reply, left.values) : std::nullopt;
    // Only a reply that fits is charged. Its size and count were held against what is left, so
    // neither subtraction can wrap below zero.
    if (values && gReplyAllowance) {
        gReplyAllowance->bytes -= reply.size();
        gReplyAllowance->values -= *values;
    }
    return values.has_value();
}

// Logs a refusal and turns it into false, so that options can be chained with &&.
template <typename Value>
bool SetOption(CURL* handle, CURLoption option, Value value)
{
    const CURLcode code = CurlSetOption(handle, option, value);
    if (code != CURLE_OK) {
        PKG_LOG(LOG_ERR, "Failed to set curl opt error:(%d)%s", code, CurlError(code));
    }
    return code == CURLE_OK;
}

bool SetTimeLimit(CURL* handle, CURLoption option, long value)
{
    const CURLcode code = CurlSetOption(handle, option, value);
    if (code != CURLE_OK) {
        PKG_LOG(LOG_ERR, "Failed to set time-out, return value=%d, err=%s", code, CurlError(code));
    }
    return code == CURLE_OK;
}

bool SetUrl(CURL* handle, const char* url)
{
    // libcurl keeps its own copy of the address, so the caller's string may go before the transfer
    // runs. SetParameters relies on this with its local fullUrl.
    const CURLcode code = CurlSetOption(handle, CURLOPT_URL, url);
    if (code != CURLE_OK) {
        PKG_LOG(LOG_ERR, "Failed to set url to %s, code=%d, err=%s", util::WithoutCredentials(url).c_str(),
                code, CurlError(code));
    }
    return code == CURLE_OK;
}

bool FollowRedirects(CURL* handle, const char* url)
{
    const CURLcode code = CurlSetOption(handle, CURLOPT_FOLLOWLOCATION, 1L);
    if (code != CURLE_OK) {
        PKG_LOG(LOG_ERR, "Failed to set %s, code=%d, err=%s", util::WithoutCredentials(url).c_str(), code,
                CurlError(code));
    }
    return code == CURLE_OK;
}

bool SetCurlUserAgent(CURL* handle)
{
    const auto agent = QLIBHxinfoUserAgentGet("package");
    if (!agent) {
        PKG_LOG_CORE(LOG_ERR, "Failed to get UserAgent");
        // A missing agent does not stop the transfer, which then goes out without one.
        return true;
    }
    return SetOption(handle, CURLOPT_USERAGENT, agent->c_str());
}

bool IsSecure(const char* url)
{
    return strncasecmp(url, "https://", std::string_view("https://").size()) == 0;
}

bool SetSecurityOptions(CURL* handle, const char* url)
{
    // The first option refused ends the chain and fails the set-up, so no transfer starts without
    // the checks of certificate and host name. The value 2 for the host has libcurl match the name
    // in the certificate against the server's.
    return SetOption(handle, CURLOPT_PROTOCOLS_STR, kProtocols) &&
           SetOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, IsSecure(url) ? kSecureProtocols : kProtocols) &&
           SetOption(handle, CURLOPT_MAXREDIRS, kRedirectHops) &&
           SetOption(handle, CURLOPT_SSL_VERIFYPEER, 1L) && SetOption(handle, CURLOPT_SSL_VERIFYHOST, 2L) &&
           SetOption(handle, CURLOPT_CAPATH, kCaBundle) && SetOption(handle, CURLOPT_CAINFO, kCaBundle) &&
           SetOption(handle, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1});
}

// Joins the pairs as key=value with '&' between them. Only values are escaped, so "a b" under the
// key q becomes q=a%20b; a key must already be fit for an address.
bool AppendHashAsQuery(CURL* handle, const QueryParams& params, std::string& text)
{
    const char* separator = "";
    for (const auto& [key, value] : params) {
        // A length of 0 has libcurl measure the text itself. The result is libcurl's memory, hence
        // CurlFree as the deleter.
        const std::unique_ptr<char, void (*)(void*)> escaped(CurlEscape(handle, value.c_str(), 0), CurlFree);
        if (!escaped) {
            PKG_LOG(LOG_ERR, "URL encoding failed: %s", value.c_str());
            return false;
        }
        text.append(separator).append(key).append("=").append(escaped.get());
        separator = "&";
    }
    return true;
}

// A write callback that takes fewer bytes than it was given aborts the transfer.
std::size_t CurlWriteToBuffer(char* data, std::size_t size, std::size_t count, void* buffer)
{
    std::string& body = *static_cast<std::string*>(buffer);
    const std::size_t limit = gReplyAllowance ? gReplyAllowance->bytes : kReplyLimit;
    // Taking the smaller of the two keeps the room left from wrapping below zero. With a limit of
    // 100 and 90 bytes held, a chunk of 10 is taken and one of 11 ends the transfer.
    if (size * count > limit - std::min(limit, body.size())) {
        PKG_LOG(LOG_ERR, "Failed to receive reply, more than %zu bytes", limit);
        return 0;
    }
    try {
        body.append(data, size * count);
        return size * count;
    } catch (const std::exception&) {
        // No exception may pass through libcurl's C code, so running out of memory ends the
        // transfer as a short write.
        return 0;
    }
}

// What a user other than root may still fill; root keeps the rest for the system.
std::uint64_t FreeSpace(int fd)
{
    struct statvfs volume {};
    // A volume that cannot be measured counts as full, which makes CurlWriteToFile refuse the
    // data.
    return fstatvfs(fd, &volume) == 0 ? std::uint64_t{volume.f_bavail} * volume.f_frsize : 0;
}

std::size_t CurlWriteToFile(char* data, std::size_t size, std::size_t count, void* target)
{
    FileSink& sink = *static_cast<FileSink*>(target);
    const std::size_t bytes = size * count;
    // Measured anew for each chunk, since others fill the volume meanwhile.
    const std::uint64_t free = FreeSpace(sink.fd);
    // The order matters for unsigned numbers: free space is held against keepFree before keepFree
    // is subtracted from it. With 1000 bytes free and 800 to keep, a chunk may have up to 200.
    if (bytes > sink.limit - sink.written || free < sink.keepFree || bytes > free - sink.keepFree) {
        PKG_LOG(LOG_ERR, "Failed to receive file, more than %llu bytes or than the free space",
                static_cast<unsigned long long>(sink.limit));
        return 0;
    }
    if (!util::WriteAll(sink.fd, {data, bytes})) {
        return 0;
    }
    sink.written += bytes;
    return bytes;
}

CURLcode SetWriter(CURL* handle, curl_write_callback write, void* target)
{
    CURLcode code = CurlSetOption(handle, CURLOPT_WRITEFUNCTION, write);
    if (code != CURLE_OK) {
        PKG_LOG(LOG_ERR, "Failed to set CURLOPT_WRITEFUNCTION, return value=%d, err=%s", code,
                CurlError(code));
        return code;
    }
    // Only the address is stored, so the target must live until the last Perform that uses it.
    code = CurlSetOption(handle, CURLOPT_WRITEDATA, target);
    if (code != CURLE_OK) {
        PKG_LOG(LOG_ERR, "Failed to set CURLOPT_WRITEDATA, return value=%d, err=%s", code, CurlError(code));
    }
    return code;
}

/// Whether the transfer ended well and the server answered 200.
bool IsAnswered(CURL* handle, const char* url, CURLcode code)
{
    if (code != CURLE_OK) {
        PKG_LOG(LOG_ERR, "Failed to download %s, code=%d, err=%s", util::WithoutCredentials(url).c_str(),
                code, CurlError(code));
        return false;
    }
    long status = 0;
    code = CurlGetInfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        PKG_LOG(LOG_ERR, "%s, Failed to curl_easy_getinfo, code=%d, err=%s",
                util::WithoutCredentials(url).c_str(), code, CurlError(code));
        return false;
    }
    // To libcurl a 404 that arrives whole is a good transfer, so the status needs its own test. As
    // redirects are followed, it is the status of the last answer.
    if (status != kHttpOk) {
        PKG_LOG(LOG_ERR, "%s, Failed to request packages, httpResponseCode=%ld",
                util::WithoutCredentials(url).c_str(), status);
    }
    return status == kHttpOk;
}

bool SetPostBody(CURL* handle, const char* body)
{
    // libcurl does not copy this text: the body must stay in place, unchanged, until the transfer
    // is over.
    CURLcode code = CurlSetOption(handle, CURLOPT_POSTFIELDS, body);
    if (code == CURLE_OK) {
        code = CurlSetOption(handle, CURLOPT_POST, 1L);
    }
    if (code != CURLE_OK) {
        PKG_LOG(LOG_ERR, "Failed to set POST parameters, code=%d, err=%s", code, CurlError(code));
    }
    return code == CURLE_OK;
}

bool SetParameters(CURL* handle, const char* url, bool post, const QueryParams& params, std::string& postBody)
{
    if (post) {
        // The body is built in the caller's string because the handle goes on pointing at it after
        // this method returns.
        const bool set = AppendHashAsQuery(handle, params, postBody) && SetPostBody(handle, postBody.c_str());
        if (!set) {
            PKG_LOG(LOG_ERR, "%s, Failed to CurlSetPostField", util::WithoutCredentials(url).c_str());
        }
        return set;
    }
    std::string fullUrl;
    if (!GetQueryUrl(handle, url, params, fullUrl)) {
        PKG_LOG(LOG_ERR, "%s, Failed to set get parameters", util::WithoutCredentials(url).c_str());
        return false;
    }
    // Replaces the address that Transfer::Open has set.
    return SetUrl(handle, fullUrl.c_str());
}

CURLcode FetchText(Transfer& transfer, std::string& body)
{
    CURLcode code = SetWriter(transfer.Handle(), CurlWriteToBuffer, &body);
    if (code != CURLE_OK) {
        return code;
    }
    // Within a ReplyDeadline the attempts share its time with the thread's other requests;
    // otherwise this request gets 120 seconds of its own.
    const auto deadline =
        gReplyDeadline.value_or(std::chrono::steady_clock::now() + std::chrono::seconds(kReplySeconds));
    for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
        // Rounded up, so that a remainder under a millisecond becomes 1: libcurl would read a
        // time-out of 0 as no limit.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            PKG_LOG(LOG_ERR, "Failed to send request, no time is left of %ld seconds", kReplySeconds);
            return CURLE_OPERATION_TIMEDOUT;
        }
        if (!SetTimeLimit(transfer.Handle(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()))) {
            break;
        }
        // Drops what a broken attempt has brought, or the next reply would be appended to it.
        body.clear();
        code = transfer.Perform(true);
        // Success leaves the loop here as well as an error that a new attempt would not cure.
        if (!PMSIsCurlRetRetryable(code)) {
            break;
        }
        PKG_LOG(LOG_WARNING, "curl failed to download, curl ret=%d", code);
        PauseBetweenAttempts();
    }
    return code;
}

/// When all attempts of a transfer end; max() for never.
using Deadline = std::chrono::steady_clock::time_point;

CURLcode FetchFile(Transfer& transfer, const std::string& path, const FileSink& bounds, Deadline deadline)
{
    // The file must exist already, as nothing here creates it, and a symbolic link at its place is
    // refused.
    util::UniqueFd file(open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        PKG_LOG(LOG_ERR, "faile to open %s, %m", path.c_str());
        return CURLE_WRITE_ERROR;
    }
    // The bounds bring the limit and the space to keep free; the descriptor and the count of bytes
    // belong to this download.
    FileSink sink = bounds;
    sink.fd = file.Get();
    // The handle now holds the address of a local, so it must not perform again after this method
    // returns unless it is given a new writer.
    CURLcode code = transfer.WriteTo(sink);
    if (code != CURLE_OK) {
        return code;
    }
    for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
        // Without a deadline the handle gets no total time-out, and a slow attempt is ended only
        // by the connect limit or the stall guard.
        if (deadline != Deadline::max()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                code = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            if (!SetTimeLimit(transfer.Handle(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()))) {
                code = CURLE_FAILED_INIT;
                break;
            }
        }
        // Each attempt starts with an empty file, since the transfer begins again from the first
        // byte.
        code = RestartFile(sink) ? transfer.Perform() : CURLE_WRITE_ERROR;
        // Another attempt needs the pause to end before the deadline. With half a second left, the
        // one-second pause would outlast it, so the last error is returned at once.
        const bool another =
            attempt + 1 < kTransferAttempts &&
            std::chrono::steady_clock::now() + std::chrono::seconds(kSecondsBetweenAttempts) < deadline;
        // Narrower than PMSIsCurlRetRetryable: a file that broke off part way or failed in
        // receiving is not fetched again here.
        if ((code != CURLE_OPERATION_TIMEDOUT && code != CURLE_COULDNT_RESOLVE_HOST &&
             code != CURLE_COULDNT_RESOLVE_PROXY) ||
            !another) {
            break;
        }
        PauseBetweenAttempts();
    }
    // Closing can still report a failed write, so a good transfer counts only if the close
    // succeeds too.
    return code == CURLE_OK && !file.Close() ? CURLE_WRITE_ERROR : code;
}

/// Copies a fact about the finished transfer to `out`, when it is wanted and the server gave it.
bool ReportInfo(CURL* handle, const char* url, CURLINFO info, const char* infoName, std::string* out)
{
    if (out == nullptr) {
        return true;
    }
    // The text belongs to the handle and is copied while that is still open.
    const char* text = nullptr;
    const CURLcode code = CurlGetInfo(handle, info, &text);
    if (code != CURLE_OK) {
        PKG_LOG(LOG_ERR, "%s, err in %s, code=%d, err=%s", util::WithoutCredentials(url).c_str(), infoName,
                code, CurlError(code));
        return false;
    }
    // A server may send no content type; libcurl then gives null, and the caller's string keeps
    // what it held.
    if (text != nullptr) {
        *out = text;
    }
    return true;
}

// Returns false so that a caller can record the cause and leave in one statement.
bool FailDownload(PKG_ERRCODE code)
{
    gLastDownloadResult = code;
    return false;
}

// The partial downloads of this file that killed processes left. Others may write in the folder, so only
// root's own go.
void SweepPartials(const std::string& path)
{
    const std::string name = util::BaseName(path);
    const util::UniqueFd folder = util::OpenDirectoryAt(AT_FDCWD, util::DirName(path));
    // Sweeping is a courtesy: where the folder cannot be opened, the download goes on without it.
    if (!folder) {
        return;
    }
    util::SweepLeftovers(folder.Get(), name + '.', [&](const std::string& entry) {
        struct stat status {};
        // The length tells a partial file from other neighbours: for a.pkg, the name a.pkg.Ab12Cd
        // has the 12 characters of name and suffix, while a.pkg.old has 9 and stays.
        return entry.size() == name.size() + std::strlen(kPartialSuffix) &&
               fstatat(folder.Get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               status.st_uid == geteuid();
    });
}

bool DownloadInto(Transfer& transfer, const char* url, const std::string& path, const FileSink& bounds,
                  Deadline deadline, std::string* contentType, std::string* effectiveUrl)
{
    CURL* handle = transfer.Handle();
    // No good answer is reported as kErrTransfer; facts that cannot be read from a finished
    // transfer are reported as kErrGeneral below.
    if (!IsAnswered(handle, url, FetchFile(transfer, path, bounds, deadline))) {
        return FailDownload(kErrTransfer);
    }
    if (!ReportInfo(handle, url, CURLINFO_CONTENT_TYPE, "CURLINFO_CONTENT_TYPE", contentType) ||
        !ReportInfo(handle, url, CURLINFO_EFFECTIVE_URL, "CURLINFO_EFFECTIVE_URL", effectiveUrl)) {
        return FailDownload(kErrGeneral);
    }
    return true;
}

} // namespace

Transfer::Transfer()
{
    {
        // The set-up runs under the lock, so a second thread cannot open its handle before the
        // first has finished setting libcurl up. The count rises even if no handle comes of it,
        // and the destructor lowers it in either case.
        const std::lock_guard lock(gTransfersMutex);
        if (gOpenTransfers++ == 0) {
            CurlGlobalInit(CURL_GLOBAL_ALL);
        }
    }
    handle_ = CurlOpen();
    if (handle_ == nullptr) {
        PKG_LOG(LOG_ERR, "Failed to init curl.");
    }
}

Transfer::~Transfer()
{
    // The handle goes first, as the global clean-up must follow the end of the last one.
    CurlClose(handle_);
    const std::lock_guard lock(gTransfersMutex);
    if (--gOpenTransfers == 0) {
        CurlGlobalCleanup();
    }
}

bool Transfer::Open(const char* url)
{
    if (handle_ == nullptr) {
        return false;
    }
    if (!PMSCurlSetupConfig(handle_, url)) {
        PKG_LOG(LOG_ERR, "Failed to set curl.");
        return false;
    }
    return true;
}

// The sink is not copied: it must outlive every Perform that follows.
CURLcode Transfer::WriteTo(FileSink& sink)
{
    return SetWriter(handle_, CurlWriteToFile, &sink);
}

CURLcode Transfer::Perform(bool logFailures)
{
    const auto perform = [&] {
        const CURLcode code = CurlPerform(handle_);
        if (code != CURLE_OK && logFailures) {
            PKG_LOG(LOG_ERR, "Failed to curl perform, code=%d, err=%s", code, CurlError(code));
        }
        return code;
    };
    const CURLcode code = perform();
    // Only a host name that could not be resolved brings a second try, and just one, within the
    // same call. Without a usable fallback server the first error is returned.
    return code == CURLE_COULDNT_RESOLVE_HOST && UseFallbackNameServer() ? perform() : code;
}

bool Transfer::UseFallbackNameServer()
{
    std::string server;
    // Covers a key that is missing or cannot be read.
    if (QLIBCFileGetKeyValue(QUORPackageCore::kSystemConf, kFallbackNameServerKey, server) <= 0 ||
        server.empty()) {
        return false;
    }
    PKG_LOG(LOG_ERR, "Fallback dns to %s", server.c_str());
    // Stays set on the handle, so later attempts of this transfer ask the fallback server as well.
    // A libcurl built without c-ares refuses the option.
    const CURLcode code = CurlSetOption(handle_, CURLOPT_DNS_SERVERS, server.c_str());
    if (code != CURLE_OK) {
        PKG_LOG(LOG_ERR, "Failed to set CURLOPT_DNS_SERVERS, return value=%d, err=%s", code, CurlError(code));
    }
    return code == CURLE_OK;
}

void PauseBetweenAttempts()
{
    sleep(kSecondsBetweenAttempts);
}

bool RestartFile(FileSink& sink)
{
    sink.written = 0;
    // Truncating does not move the write position: without the seek, the next attempt would write
    // at the old offset and leave a gap of zeros before it.
    return ftruncate(sink.fd, 0) == 0 && lseek(sink.fd, 0, SEEK_SET) == 0;
}

bool PMSCurlSetupConfig(void* handle, const char* url)
{
    if (handle == nullptr || url == nullptr || !SetCurlUserAgent(handle) || !SetUrl(handle, url) ||
        !FollowRedirects(handle, url) || !SetSecurityOptions(handle, url)) {
        return false;
    }
    // A refusal of either half of the stall guard is only logged, whereas one of the connect limit
    // fails the set-up.
    SetTimeLimit(handle, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
    SetTimeLimit(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    return SetTimeLimit(handle, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
}

bool IsWithinReplyBounds(std::string_view reply)
{
    // Measures against the full limits and takes nothing from the thread's budget.
    return reply.size() <= kReplyLimit && CountReplyValues(reply, kReplyElements).has_value();
}

// Only the first budget on a thread opens an allowance. One created within it draws on the same
// allowance and leaves it in place at its end.
ReplyBudget::ReplyBudget() : outermost_(!gReplyAllowance)
{
    if (outermost_) {
        gReplyAllowance.emplace();
    }
}

ReplyBudget::~ReplyBudget()
{
    if (outermost_) {
        gReplyAllowance.reset();
    }
}

ReplyShare::ReplyShare(std::size_t parts) : deadline_(gReplyDeadline)
{
    // Zero parts count as one, which avoids a division by zero below.
    parts = std::max<std::size_t>(parts, 1);
    if (gReplyAllowance) {
        ReplyAllowance& left = *gReplyAllowance;
        // Holds back all but one part. Of 100 bytes in 3 parts, 33 stay available and 67 are set
        // aside; if 20 are spent, the destructor brings the 13 left back to 80.
        heldBack_.emplace(left.bytes - left.bytes / parts, left.values - left.values / parts);
        left.bytes -= heldBack_->first;
        left.values -= heldBack_->second;
    }
    if (gReplyDeadline) {
        const auto now = std::chrono::steady_clock::now();
        // The time left is divided likewise: 90 seconds in 3 parts leave 30. A deadline already
        // past counts as no time left, not as a negative span.
        gReplyDeadline = now + std::max(*gReplyDeadline - now, std::chrono::steady_clock::duration{}) / parts;
    }
}

ReplyShare::~ReplyShare()
{
    if (heldBack_ && gReplyAllowance) {
        gReplyAllowance->bytes += heldBack_->first;
        gReplyAllowance->values += heldBack_->second;
    }
    // Puts back the deadline from before the share. Shares must therefore end in the reverse order
    // of their start, as scopes do.
    gReplyDeadline = deadline_;
}

ReplyDeadline::ReplyDeadline() : outermost_(!gReplyDeadline)
{
    // A deadline within another keeps the outer one, so nesting cannot extend the time.
    if (outermost_) {
        gReplyDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReplySeconds);
    }
}

ReplyDeadline::~ReplyDeadline()
{
    if (outermost_) {
        gReplyDeadline.reset();
    }
}

std::optional<Json::Value> ParseReply(std::string_view reply, std::string* errors)
{
    // Tested before parsing, because the parser builds the whole tree in memory.
    if (!IsWithinReplyBounds(reply)) {
        if (errors != nullptr) {
            *errors = "the reply exceeds the bounds of a store's";
        }
        return std::nullopt;
    }
    // Without comments, where brackets could hide from the bounds.
    Json::Features strict;
    strict.allowComments_ = false;
    Json::Reader reader(strict);
    Json::Value value;
    try {
        if (reader.parse(reply.data(), reply.data() + reply.size(), value, false)) {
            return value;
        }
    } catch (const Json::Exception&) {
        // Deeper than jsoncpp's own limit, which the bounds keep far away.
    }
    if (errors != nullptr) {
        *errors = reader.getFormattedErrorMessages();
    }
    return std::nullopt;
}

bool ReadQueryParams(QLIBSZHASH* hash, QueryParams& params)
{
    std::vector<std::string> keys;
    if (QLIBCSzHashEnumKey(hash, keys) < 0) {
        PKG_LOG_CORE(LOG_ERR, "Failed to enum hash keys");
        return false;
    }
    for (const std::string& key : keys) {
        const char* value = QLIBCSzHashGetValue(hash, key.c_str());
        if (value == nullptr) {
            PKG_LOG_CORE(LOG_ERR, "No value for hash key (%s)", key.c_str());
            // Pairs read before this one stay in params, so the map is of use only after true.
            return false;
        }
        params[key] = value;
    }
    return true;
}

bool GetQueryUrl(void* handle, const char* url, const QueryParams& params, std::string& out)
{
    std::string query;
    if (url == nullptr || !AppendHashAsQuery(handle, params, query)) {
        return false;
    }
    // An address that has a query already is extended: list?x=1 with b=2 gives list?x=1&b=2, and
    // list alone gives list?b=2.
    out = url + ((util::Contains(url, "?") ? "&" : "?") + query);
    return true;
}

bool PMSCurlSetPostField(void* handle, QLIBSZHASH* params, char** body, int* capacity)
{
    QueryParams pairs;
    std::string text;
    if (body == nullptr || capacity == nullptr || !ReadQueryParams(params, pairs) ||
        !AppendHashAsQuery(handle, pairs, text)) {
        return false;
    }
    if (QLIBCStrCat(body, capacity, text.c_str()) < 0) {
        PKG_LOG_CORE(LOG_ERR, "Fail to concat string");
        return false;
    }
    // The handle points into the caller's buffer, which must neither change nor be freed until the
    // transfer is over.
    return SetPostBody(handle, *body);
}

bool PMSCurlGetQueryURL(void* handle, const char* url, QLIBSZHASH* params, std::string& out)
{
    QueryParams pairs;
    return ReadQueryParams(params, pairs) && GetQueryUrl(handle, url, pairs, out);
}

// Names these errors as passing ones: a failed lookup, a transfer broken off, a time-out. Others,
// such as a refused certificate, would come back the same.
bool PMSIsCurlRetRetryable(CURLcode curlCode)
{
    return curlCode == CURLE_COULDNT_RESOLVE_PROXY || curlCode == CURLE_COULDNT_RESOLVE_HOST ||
           curlCode == CURLE_PARTIAL_FILE || curlCode == CURLE_OPERATION_TIMEDOUT ||
           curlCode == CURLE_RECV_ERROR;
}

bool SendRequest(const char* url, bool post, std::string& reply, const QueryParams* params)
{
    if (url == nullptr) {
        return false;
    }
    // Declared before the transfer so that it is destroyed after it: the handle points at this
    // text for a POST.
    std::string postBody;
    std::string body;
    Transfer transfer;
    if (!transfer.Open(url) ||
        (params != nullptr && !SetParameters(transfer.Handle(), url, post, *params, postBody))) {
        return false;
    }

    const CURLcode code = FetchText(transfer, body);
    // After a failure of this kind the caller finds a JSON error in reply although the method
    // returns false. The other failures leave reply as it was.
    if (PMSIsCurlRetRetryable(code)) {
        Json::Value failure;
        failure["success"] = false;
        failure["sec"] = "common";
        failure["key"] = "commfail";
        reply = util::ToCompactJson(failure);
    }
    // An empty body counts as a failure even with a status of 200.
    if (!IsAnswered(transfer.Handle(), url, code) || body.empty()) {
        return false;
    }
    // Cuts the reply at its first NUL byte; without one, find gives npos and the full size stands.
    body.resize(std::min(body.find('\0'), body.size()));
    // Callers parse it, and a tree of millions of empty arrays would not fit the appliance.
    if (!TakeFromBudget(body)) {
        PKG_LOG(LOG_ERR,
                "Failed to receive reply from %s, more bytes or values than are left, or %zu levels deep",
                util::WithoutCredentials(url).c_str(), kReplyDepth);
        return false;
    }
    reply = std::move(body);
    return true;
}

bool PMSDownloadSendRequest(const char* url, bool post, std::string& reply, QLIBSZHASH* params)
{
    QueryParams pairs;
    if (params != nullptr && !ReadQueryParams(params, pairs)) {
        return false;
    }
    // A null hash must stay null: an empty set of parameters would still append a bare '?' to the
    // address of a GET.
    return SendRequest(url, post, reply, params != nullptr ? &pairs : nullptr);
}

bool DownloadFileAtMost(const char* url, const char* path, std::uint64_t limit, std::string* contentType,
                        std::string* effectiveUrl, const int* timeoutSeconds, std::uint64_t keepFree)
{
    if (url == nullptr || path == nullptr) {
        return FailDownload(kErrGeneral);
    }
    Transfer transfer;
    if (!transfer.Open(url)) {
        return FailDownload(kErrGeneral);
    }
    // The time given bounds the download, all of its attempts together.
    const Deadline deadline =
        timeoutSeconds != nullptr
            ? Deadline(std::chrono::steady_clock::now() + std::chrono::seconds(*timeoutSeconds))
            : Deadline::max();

    // Comes before the new partial file is made, whose name would match the sweep too.
    SweepPartials(path);
    std::string partial = path + std::string(kPartialSuffix);
    // Stays open until the rename, which is given this descriptor along with the name.
    const util::UniqueFd held = util::MakeHeldFile(partial);
    if (!held) {
        return false;
    }
    if (!DownloadInto(transfer, url, partial, {.limit = limit, .keepFree = keepFree}, deadline, contentType,
                      effectiveUrl)) {
        // Only the partial file goes: whatever stood at path before is untouched by a failed
        // download.
        unlink(partial.c_str());
        return false;
    }
    return util::RenameIntoPlace(held.Get(), partial, path);
}

bool PMSDownloadFile(const char* url, const char* path, std::string* contentType, std::string* effectiveUrl,
                     int* timeoutSeconds)
{
    return DownloadFileAtMost(url, path, FileSink().limit, contentType, effectiveUrl, timeoutSeconds);
}

int getResult()
{
    return gLastDownloadResult;
}

int PMSLockFile(const char* path, bool exclusive)
{
    // The file must exist, as it is not created here. A null path or a failed open gives -1.
    const int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    // Waits until the lock is free.
    while (fd >= 0 && flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        // A signal must not pass for the lock.
    }
    return fd;
}

void PMSUnlockFile(int fd)
{
    // A negative descriptor is passed over, so the result of a failed PMSLockFile can be handed in
    // as it is.
    if (fd >= 0) {
        flock(fd, LOCK_UN);
        close(fd);
    }
}

void PMSParseUrlToFileName(const char* url, std::string& name)
{
    // An address without a slash, or a null one, gives an empty name.
    const std::string last = url != nullptr && util::Contains(url, "/") ? util::BaseName(url) : "";
    // Drops the query: dir/a.pkg?v=1 gives a.pkg. Without a '?', find gives npos and the whole
    // last part is kept.
    name = last.substr(0, last.find('?'));
}

} // namespace QUORPackageTool
