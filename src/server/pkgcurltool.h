#pragma once

#include <curl/curl.h>
#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct QLIBSZHASH;

namespace QUORPackageTool {

/// The parameters of a request, in the order in which they are sent.
using QueryParams = std::map<std::string, std::string>;

/// The parameters of a string hash; false, logged, when it cannot be read.
bool ReadQueryParams(QLIBSZHASH* hash, QueryParams& params);
/// PMSCurlGetQueryURL and PMSDownloadSendRequest on parameters of our own.
bool GetQueryUrl(void* handle, const char* url, const QueryParams& params, std::string& out);
bool SendRequest(const char* url, bool post, std::string& reply, const QueryParams* params);

// Replies that are held in memory: lists, lookups, feeds and keyrings. A real store's stay far below these,
// and at all of them at once the reply and its tree still fit the appliance's memory. More is not believed.
inline constexpr std::size_t kReplyLimit = 4UL * 1024 * 1024;
/// The values of a reply's JSON: the whole, each member and each array element.
inline constexpr std::size_t kReplyElements = 60'000;
/// Arrays and objects within one another.
inline constexpr std::size_t kReplyDepth = 32;

/// All replies that the calling thread receives while one lives: together they stay within the bounds of one
/// reply, so that an operation that asks several stores holds no more than one reply would. Scopes nest, and
/// the outermost counts.
class ReplyBudget {
public:
    ReplyBudget();
    ~ReplyBudget();
    ReplyBudget(const ReplyBudget&) = delete;
    ReplyBudget& operator=(const ReplyBudget&) = delete;

private:
    bool outermost_;
};

/// One of `parts` sources that an operation asks in turn, while one lives: it may take that part of what the
/// current budget and deadline have left, and what it leaves goes to the sources after it. So a source that
/// answers at a bound, or trickles, fails by itself and not those after it.
class ReplyShare {
public:
    explicit ReplyShare(std::size_t parts);
    ~ReplyShare();
    ReplyShare(const ReplyShare&) = delete;
    ReplyShare& operator=(const ReplyShare&) = delete;

private:
    std::optional<std::pair<std::size_t, std::size_t>> heldBack_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

/// All requests of the calling thread while one lives, and every attempt of each, end by one deadline: the
/// time of one request from the outermost scope's start. A store answers in seconds; a list asked in two ways
/// must not take twice the time of one.
class ReplyDeadline {
public:
    ReplyDeadline();
    ~ReplyDeadline();
    ReplyDeadline(const ReplyDeadline&) = delete;
    ReplyDeadline& operator=(const ReplyDeadline&) = delete;

private:
    bool outermost_;
};

/// Whether a reply, read as JSON, stays within the bounds above. It looks only at the text, so it costs no
/// memory, and is exact for any text that the reply parser takes.
bool IsWithinReplyBounds(std::string_view reply);
/// A reply as JSON, when it is JSON within the bounds; the parser's complaint otherwise.
std::optional<Json::Value> ParseReply(std::string_view reply, std::string* errors = nullptr);

inline constexpr int kTransferAttempts = 3;
inline constexpr long kHttpOk = 200;

/// A file that a body goes into, how much of it may come, and how much of its volume must stay free. More
/// fails the transfer.
struct FileSink {
    int fd = -1;
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t written = 0;
    std::uint64_t keepFree = 0;
};

/// Owns one libcurl handle. libcurl's global state lives as long as any Transfer does.
class Transfer {
public:
    Transfer();
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    /// False when no handle could be made.
    explicit operator bool() const { return handle_ != nullptr; }
    CURL* Handle() const { return handle_; }

    /// Applies the common settings.
    bool Open(const char* url);
    /// Sends the body to the file, which must outlive the transfer. A failed write fails it, and so does a
    /// body larger than the sink's limit or than the free space of the file's volume.
    CURLcode WriteTo(FileSink& sink);
    /// One attempt. A host that does not resolve is tried once more through the fallback name server.
    CURLcode Perform(bool logFailures = false);

private:
    bool UseFallbackNameServer();

    CURL* handle_ = nullptr;
};

void PauseBetweenAttempts();

/// PMSDownloadFile of a file that may not be larger than `limit`, nor leave less than `keepFree` bytes free
/// on its volume.
bool DownloadFileAtMost(const char* url, const char* path, std::uint64_t limit, std::string* contentType,
                        std::string* effectiveUrl, const int* timeoutSeconds, std::uint64_t keepFree = 0);

/// Empties the file and rewinds its descriptor for the next attempt.
bool RestartFile(FileSink& sink);

} // namespace QUORPackageTool
