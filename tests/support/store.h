#pragma once

#include "support/package.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace test {

struct HttpRequest {
    std::string method;
    /// Those of the query and of a form body, decoded.
    std::map<std::string, std::string> params;
    std::string userAgent;
};

struct HttpReply {
    std::string body{};
    int status = 200;
    std::string contentType = "application/octet-stream";
    /// Where a redirect leads.
    std::string location{};
    /// A file that is sent in place of the body, piece by piece.
    std::string file{};
    /// Runs on the server's thread when half of the body is sent. False drops the connection there.
    std::function<bool()> midway{};
    /// When set, the body is sent again and again, with this pause before each, until the client hangs up or
    /// `midway`, which then runs before each, gives false.
    std::optional<std::chrono::milliseconds> repeatEvery{};
};

/// A real web server on the sandbox's loopback. A path that the test has not scripted answers 404.
class WebServer {
public:
    enum class Scheme {
        kHttp,
        kHttps, ///< with a certificate that nobody trusts until Trust()
    };
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit WebServer(Scheme scheme = Scheme::kHttp);
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;
    ~WebServer();

    std::string Url(const std::string& path = "") const;

    /// These script a path, in place of what it answered before, and give its URL.
    std::string On(const std::string& path, Handler handler);
    std::string Serve(const std::string& path, const HttpReply& reply);
    std::string ServeJson(const std::string& path, const Json::Value& document);

    /// What was asked of a path so far.
    std::vector<HttpRequest> Requests(const std::string& path) const;

    /// Makes the server's certificate the system's only authority.
    void Trust() const;
    /// Connections are refused from now on.
    void Stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The official package store of the sandbox, which starts out empty. Every change drops the system's cached
/// lists, so that the next query sees it.
class Store : public WebServer {
public:
    static constexpr char kListPath[] = "/appdepot/v3/getList";
    static constexpr char kHistoryPath[] = "/appdepot/v1/getRestoreList";

    explicit Store(Scheme scheme = Scheme::kHttp);

    /// Replaces the whole list: {"packages": [...], "beta_packages": [...]}.
    void SetList(const Json::Value& list);
    /// Adds an entry such as {"package": "demo", "version": "2.0"}, to the beta packages if it says "beta".
    void Offer(const Json::Value& entry);
    /// Serves the package's archive at ArchivePath and offers it for silent installs and upgrades. The
    /// members of `extra` go over those of the entry, which is returned.
    Json::Value Offer(const TestPackage& package, const Json::Value& extra = {},
                      Signer signer = Signer::kMaker);
    /// Serves the reply of another source at `path`, adds it to the system's feeds, and gives its URL.
    std::string AddFeed(const std::string& path, const Json::Value& reply);

    static std::string ArchivePath(const std::string& package) { return "/archives/" + package + ".qbx"; }

private:
    Json::Value list_;
};

/// Images of `bytes` bytes whose header and structure are whole, and whose pixels are filler.
std::string PngImage(std::size_t bytes = 64);
std::string JpegImage(std::size_t bytes = 64);

/// The paths of the download tasks and folders that exist, one a line.
std::string DownloadLeftovers();

/// "KEY PLACEHOLDERS" of each desktop notice so far, without the placeholders of links.
Strings DesktopNotices();

} // namespace test
