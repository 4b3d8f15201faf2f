/*
 * Answers HTTP or HTTPS requests on a free local port by handlers that tests set for each path,
 * and poses as a package server on top of that. A request goes through State::Answer, which
 * records it and runs its handler, and then through Send, which picks how the reply's body is
 * delivered. The test's thread and the server's threads share the handlers and the records under
 * one mutex. Store keeps a package list, and serves it anew and drops the cached lists after each
 * change.
 */
#include "support/store.h"

#include "support/processes.h"
#include "util/json.h"

#include <quor/key_value.h>

#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>

namespace test {
namespace {

constexpr char kHost[] = "127.0.0.1";
constexpr char kCertificate[] = "/run/test-server.crt";
constexpr char kKey[] = "/run/test-server.key";
constexpr char kFeedsFile[] = "/usr/quor/etc/packages/feeds";

std::unique_ptr<httplib::Server> MakeServer(WebServer::Scheme scheme)
{
    if (scheme == WebServer::Scheme::kHttp) {
        return std::make_unique<httplib::Server>();
    }
    // Clients reach the server by its address, so the certificate must name that address as an IP.
    // Both files have fixed paths, and a later HTTPS server replaces them.
    Shell(
        std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=store") +
        " -addext subjectAltName=IP:" + kHost + " -keyout " + kKey + " -out " + kCertificate);
    return std::make_unique<httplib::SSLServer>(kCertificate, kKey);
}

// Streams the file in pieces of up to 64 KiB, so a large archive never lies in memory whole. The
// provider runs after this function has returned, so the shared pointer keeps the descriptor open
// for it.
void SendFile(const HttpReply& reply, httplib::Response& response)
{
    const auto file = std::make_shared<util::UniqueFd>(util::OpenRegularFile(reply.file));
    const auto sendPiece = [file](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        char piece[1 << 16];
        const ssize_t size = pread(file->Get(), piece, sizeof piece, static_cast<off_t>(offset));
        // A file that has become shorter than the announced length gives 0 here, which breaks off
        // the response.
        return size > 0 && sink.write(piece, size);
    };
    response.set_content_provider(lseek(file->Get(), 0, SEEK_END), reply.contentType, sendPiece);
}

// The first that is set decides: a file, then a repeated body, then a pause midway, then the plain
// body. Status and location go with each of them.
void Send(const HttpReply& reply, httplib::Response& response)
{
    response.status = reply.status;
    if (!reply.location.empty()) {
        response.set_header("Location", reply.location);
    }
    if (!reply.file.empty()) {
        SendFile(reply, response);
        return;
    }
    if (reply.repeatEvery) {
        // The body has no end of its own: it stops when midway() answers false or the client has
        // gone.
        response.set_chunked_content_provider(
            reply.contentType, [reply](std::size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(*reply.repeatEvery);
                return (!reply.midway || reply.midway()) && sink.is_writable() &&
                       sink.write(reply.body.data(), reply.body.size());
            });
        return;
    }
    if (!reply.midway) {
        response.set_content(reply.body, reply.contentType);
        return;
    }
    // Of 5 bytes, 2 are sent, then midway() runs and may block, then the other 3 follow. If it
    // answers false, the client has been promised 5 bytes and gets 2, as in a broken download.
    response.set_content_provider(reply.body.size(), reply.contentType,
                                  [reply](std::size_t, std::size_t size, httplib::DataSink& sink) {
                                      const std::size_t half = size / 2;
                                      return sink.write(reply.body.data(), half) && reply.midway() &&
                                             sink.write(reply.body.data() + half, size - half);
                                  });
}

void DropCachedLists()
{
    util::RemoveTree("/var/cache/quorpkg/pkglist");
}

} // namespace

struct WebServer::State {
    std::unique_ptr<httplib::Server> server;
    std::string url;
    std::thread listener;
    std::mutex mutex;
    std::map<std::string, Handler> handlers;
    std::map<std::string, std::vector<HttpRequest>> requests;

    HttpReply Answer(const httplib::Request& raw)
    {
        const HttpRequest request{
            raw.method, {raw.params.begin(), raw.params.end()}, raw.get_header_value("User-Agent")};
        // Held for the tables only. The handler is copied and runs without the lock, as it may
        // block or call On() or Requests(), which take the same mutex.
        std::unique_lock lock(mutex);
        requests[raw.path].push_back(request);
        const Handler handler = handlers[raw.path];
        lock.unlock();
        // A path without a handler is recorded too, and answered with 404.
        return handler ? handler(request) : HttpReply{.status = 404};
    }
};

WebServer::WebServer(Scheme scheme) : state_(std::make_unique<State>())
{
    // Keeps clients in this process, and in those it starts, from sending local requests to a
    // proxy.
    setenv("no_proxy", "*", 1);
    state_->server = MakeServer(scheme);
    httplib::Server& server = *state_->server;
    // The raw pointer stays valid because the destructor joins the listener before the state goes.
    const auto answer = [state = state_.get()](const httplib::Request& request, httplib::Response& response) {
        Send(state->Answer(request), response);
    };
    // One request per connection, so that no idle connection keeps a thread of the pool.
    server.Get(".*", answer).Post(".*", answer).set_keep_alive_max_count(1).set_tcp_nodelay(true);
    // Enough for a download whose bytes are held back midway not to hold up the others.
    server.new_task_queue = [] { return new httplib::ThreadPool(4); };

    // Binding before the thread starts makes the port known here, so Url() works as soon as the
    // constructor ends.
    const int port = server.bind_to_any_port(kHost);
    state_->url = (scheme == Scheme::kHttp ? "http://" : "https://") + (kHost + (":" + std::to_string(port)));
    state_->listener = std::thread([&server] { server.listen_after_bind(); });
    // Neither a request nor Stop() may come before the loop runs.
    WaitUntil([&] { return server.is_running(); });
}

WebServer::~WebServer()
{
    Stop();
}

std::string WebServer::Url(const std::string& path) const
{
    return state_->url + path;
}

// Replaces an earlier handler of the path; a request already being answered keeps its copy of the
// old one.
std::string WebServer::On(const std::string& path, Handler handler)
{
    const std::lock_guard lock(state_->mutex);
    state_->handlers[path] = std::move(handler);
    return Url(path);
}

std::string WebServer::Serve(const std::string& path, const HttpReply& reply)
{
    return On(path, [reply](const HttpRequest&) { return reply; });
}

std::string WebServer::ServeJson(const std::string& path, const Json::Value& document)
{
    return Serve(path, {.body = util::ToCompactJson(document), .contentType = "application/json"});
}

// Gives a copy, so requests that arrive later don't change it. A path never asked for gives an
// empty list.
std::vector<HttpRequest> WebServer::Requests(const std::string& path) const
{
    const std::lock_guard lock(state_->mutex);
    return state_->requests[path];
}

// Replaces the system's whole bundle, so this server's certificate is then the only one in it. It
// needs an HTTPS server, as only that writes the certificate.
void WebServer::Trust() const
{
    WriteFile("/etc/ssl/certs/ca-certificates.crt", ReadText(kCertificate));
}

void WebServer::Stop()
{
    // A second call, such as the destructor's after a test's own, finds nothing to join. stop()
    // must come first, or join() would wait forever.
    if (state_->listener.joinable()) {
        state_->server->stop();
        state_->listener.join();
    }
}

Store::Store(Scheme scheme) : WebServer(scheme)
{
    QLIBCFileSetKeyValue("/etc.defaults/quorinfo.conf", "pkgupdate_server", Url());
    SetList(J(R"({"packages": [], "beta_packages": []})"));
}

// The list is served as text made now, so a change to list_ shows only through here. The cache
// goes last, so that it cannot be filled again from the old list.
void Store::SetList(const Json::Value& list)
{
    list_ = list;
    ServeJson(kListPath, list_);
    DropCachedLists();
}

void Store::Offer(const Json::Value& entry)
{
    list_[util::BoolMember(entry, "beta") ? "beta_packages" : "packages"].append(entry);
    SetList(list_);
}

// Size and checksum are taken from the packed archive, which is served before the list names it.
Json::Value Store::Offer(const TestPackage& package, const Json::Value& extra, Signer signer)
{
    const std::string archive = package.Pack(signer);
    Json::Value entry = J(R"({"silent_install": true, "silent_upgrade": true})");
    entry["package"] = package.InfoValue("package");
    entry["version"] = package.InfoValue("version");
    entry["deppkgs"] = package.InfoValue("install_dep_packages");
    entry["link"] = Serve(ArchivePath(package.InfoValue("package")), {.file = archive});
    entry["size"] = Json::UInt64{std::stoull(Shell("stat -c %s " + archive))};
    entry["md5"] = Shell("md5sum <'" + archive + "' | cut -d ' ' -f 1");
    // Comes last so that a test can override any member, for example with a wrong "md5" or "size".
    for (const std::string& key : extra.getMemberNames()) {
        entry[key] = extra[key];
    }
    Offer(entry);
    return entry;
}

std::string Store::AddFeed(const std::string& path, const Json::Value& reply)
{
    Json::Value feeds = ReadJson(kFeedsFile);
    feeds.append(Json::objectValue)["feed"] = ServeJson(path, reply);
    WriteJson(kFeedsFile, feeds);
    DropCachedLists();
    return Url(path);
}

// Gives exactly `bytes` bytes, but at least 57: 33 for the start, 12 for the frame of IDAT and 12
// for the end. For 100 the filler is 43.
std::string PngImage(std::size_t bytes)
{
    const auto chunk = [](std::string_view type, std::string_view data) {
        const auto size = static_cast<std::uint32_t>(data.size());
        // The length is big-endian, so 300 becomes 00 00 01 2C. The checksum is left as four zero
        // bytes, so this suits only readers that don't verify it.
        std::string framed{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                           static_cast<char>(size >> 8), static_cast<char>(size)};
        return framed.append(type).append(data).append(4, '\0');
    };
    const std::string header("\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 13); // 1x1, 8-bit RGB
    const std::string start = std::string("\x89PNG\r\n\x1A\n") + chunk("IHDR", header);
    const std::string end = chunk("IEND", "");
    // std::min keeps the unsigned subtraction from wrapping when fewer bytes are asked for than
    // the frame takes.
    const std::size_t filler = bytes - std::min(bytes, start.size() + end.size() + 12);
    return start + chunk("IDAT", std::string(filler, 'x')) + end;
}

std::string JpegImage(std::size_t bytes)
{
    // A baseline frame of one component, and the scan of it.
    const std::string start("\xFF\xD8\xFF\xC0\0\x0B\x08\0\x01\0\x01\x01\x01\x11\0"
                            "\xFF\xDA\0\x08\x01\x01\0\0\x3F\0",
                            25);
    // The start has 25 bytes and the end 2, so 100 gives 73 of filler, and less than 27 still
    // gives 27. The filler holds no 0xFF, which would begin a marker.
    return start + std::string(bytes - std::min(bytes, start.size() + 2), 'x') + "\xFF\xD9";
}

// Empty when nothing is left. At least one /volume folder with a number must exist, or the shell
// passes the pattern on as it is and find fails.
std::string DownloadLeftovers()
{
    // A live download removes its own folder meanwhile.
    return Shell("find /tmp /var/tmp /volume[0-9]* -ignore_readdir_race -path '*/@download/*' -o -name "
                 "'@QUORPKG_DOWNLOAD_*'");
}

// Reads each call from its end: the last argument is the JSON of placeholders and the one before
// it names the notice, so a call needs at least two. The link placeholders are taken out, so
// comparisons don't depend on them.
Strings DesktopNotices()
{
    Strings notices;
    for (const Strings& call : ToolCalls("quorqvxnotify")) {
        Json::Value placeholders = J(call.back());
        placeholders.removeMember("%PRE_APP_LINK%");
        placeholders.removeMember("%POST_APP_LINK%");
        notices.push_back(call[call.size() - 2] + " " + util::ToCompactJson(placeholders));
    }
    return notices;
}

} // namespace test
