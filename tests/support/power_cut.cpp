#include "support/power_cut.h"

#include "support/processes.h"
#include "util/json.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace test {
namespace {

namespace fs = std::filesystem;

const std::string kLog = "/tmp/power_cut.trace";

constexpr char kTraced[] =
    "write,pwrite64,writev,pwritev,pwritev2,copy_file_range,sendfile,truncate,ftruncate,"
    "fallocate,open,openat,creat,rename,renameat,renameat2,unlink,unlinkat,rmdir,mkdir,"
    "mkdirat,link,linkat,symlink,symlinkat,fsync,fdatasync,syncfs,sync,sync_file_range";

// strace splits a call of one process that another's interrupts into "... <unfinished ...>" and
// "<... name resumed>...": they are joined here.
std::vector<Call> ReadTrace(const std::string& path)
{
    std::vector<Call> calls;
    std::map<pid_t, std::string> unfinished;
    for (const std::string& line : ReadLines(path)) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(line.substr(0, space));
        std::string text = util::Trim(line.substr(space + 1));
        if (text.ends_with(" <unfinished ...>")) {
            unfinished[pid] = text.substr(0, text.size() - std::string(" <unfinished ...>").size());
            continue;
        }
        if (text.starts_with("<... ")) {
            text = unfinished[pid] + text.substr(text.find(" resumed>") + std::string(" resumed>").size());
        }
        // strace pads a short call with spaces before its result.
        static const std::regex kCall(R"(^(\w+)\((.*)\) +=  *(.*)$)");
        std::smatch parts;
        if (std::regex_match(text, parts, kCall)) {
            calls.push_back({pid, parts[1], parts[2], parts[3]});
        }
    }
    return calls;
}

std::string Normal(const std::string& path)
{
    std::string normal = fs::path(path).lexically_normal().string();
    if (normal.size() > 1 && normal.ends_with('/')) {
        normal.pop_back();
    }
    return normal;
}

// The paths that a call names, in order: that of each descriptor, shown as <...> after its number or after
// AT_FDCWD, and each quoted name, which is joined to the descriptor just before it when it is relative.
Strings PathsOf(const Call& call)
{
    Strings paths;
    const std::string& text = call.arguments;
    std::size_t folderEnd = std::string::npos; // where the last descriptor's path ends
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '<' && at > 0 && (std::isdigit(text[at - 1]) != 0 || text[at - 1] == 'D')) {
            folderEnd = text.find('>', at);
            paths.push_back(text.substr(at + 1, folderEnd - at - 1));
            at = folderEnd;
        } else if (text[at] == '"') {
            const std::size_t end = text.find('"', at + 1);
            const std::string name = text.substr(at + 1, end - at - 1);
            const bool inFolder =
                folderEnd != std::string::npos && text.substr(folderEnd + 1, at - folderEnd - 1) == ", ";
            // With -s 0 the data of a write shows as "", which names nothing.
            if (!name.empty()) {
                if (inFolder) {
                    // A name that starts with a slash replaces the folder.
                    paths.back() = Normal((fs::path(paths.back()) / name).string());
                } else {
                    paths.push_back(Normal(name));
                }
            }
            at = end;
        }
    }
    return paths;
}

bool IsUnder(const std::string& path, const std::string& folder)
{
    return path == folder || path.starts_with(folder + "/");
}

// What lies on a file system in memory goes whole at a cut, and the system makes it anew. /volume1 stands for
// a volume on disk.
bool InMemory(const std::string& path)
{
    return IsUnder(path, "/tmp") || IsUnder(path, "/run") || IsUnder(path, "/dev");
}

// The mount point of the file system that holds a path.
std::string FileSystemOf(const std::string& path)
{
    std::string best = "/";
    for (const std::string& line : ReadLines("/proc/self/mounts")) {
        const std::string point = util::Split(line, " ").at(1);
        if (IsUnder(path, point) && point.size() > best.size()) {
            best = point;
        }
    }
    return best;
}

// The files whose data a cut would lose: each name leads to a file that was written after its last flush.
// Files are told apart by a number, so that a flush through one name cleans every link to the same file.
class Disk {
public:
    void Apply(const Call& call)
    {
        const Strings paths = PathsOf(call);
        const std::string& name = call.name;
        if (!call.Succeeded() || paths.empty()) {
            return;
        }
        if (kWrites.contains(name)) {
            Dirty(name == "copy_file_range" || name == "sendfile" ? Written(call, paths) : paths.front());
        } else if (name.starts_with("rename") && paths.size() == 2) {
            Rename(paths[0], paths[1], util::Contains(call.arguments, "RENAME_EXCHANGE"));
        } else if (name.starts_with("unlink")) {
            files_.erase(paths.back());
        } else if (name.starts_with("link") && paths.size() == 2 && files_.contains(paths[0])) {
            files_[paths[1]] = files_[paths[0]];
        } else if (name == "fsync" || name == "fdatasync") {
            Flush(paths.front());
        } else if (name == "syncfs") {
            const std::string mount = FileSystemOf(paths.front());
            std::erase_if(files_, [&](const auto& file) { return FileSystemOf(file.first) == mount; });
        }
    }
    void Apply(const std::vector<Call>& calls)
    {
        for (const Call& call : calls) {
            if (call.name == "sync") {
                files_.clear();
            }
            Apply(call);
        }
    }

    // Empties what the cut loses.
    Strings Cut() const
    {
        Strings lost;
        for (const auto& [path, file] : files_) {
            struct stat status {};
            if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
                EXPECT_EQ(truncate(path.c_str(), 0), 0) << path;
                lost.push_back(path);
            }
        }
        return lost;
    }

private:
    inline static const std::set<std::string> kWrites = {
        "write",           "pwrite64", "writev",   "pwritev",   "pwritev2",
        "copy_file_range", "sendfile", "truncate", "ftruncate", "fallocate"};

    // The target of a copy is its third descriptor, that of a sendfile its first.
    static std::string Written(const Call& call, const Strings& paths)
    {
        return call.name == "sendfile" || paths.size() < 2 ? paths.front() : paths[1];
    }
    void Dirty(const std::string& path)
    {
        if (path.starts_with('/') && !InMemory(path) && !files_.contains(path)) {
            files_[path] = next_++;
        }
    }
    void Flush(const std::string& path)
    {
        if (const auto file = files_.find(path); file != files_.end()) {
            const int number = file->second;
            std::erase_if(files_, [number](const auto& each) { return each.second == number; });
        }
    }
    void Rename(const std::string& from, const std::string& to, bool exchange)
    {
        std::map<std::string, int> moved;
        for (const auto& [path, number] : files_) {
            if (IsUnder(path, from)) {
                moved[to + path.substr(from.size())] = number;
            } else if (IsUnder(path, to)) {
                if (exchange) {
                    moved[from + path.substr(to.size())] = number;
                }
            } else {
                moved[path] = number;
            }
        }
        files_ = std::move(moved);
    }

    std::map<std::string, int> files_;
    int next_ = 0;
};

} // namespace

Strings LoseUnflushed(const std::vector<Call>& calls)
{
    Disk disk;
    disk.Apply(calls);
    return disk.Cut();
}

namespace {
bool WasKilled(pid_t pid, const std::string& log)
{
    return std::ranges::any_of(ReadLines(log), [pid](const std::string& line) {
        return line.starts_with(std::to_string(pid) + " ") && util::Contains(line, "+++ killed by SIGKILL");
    });
}
} // namespace

Traces Traced(const std::string& command, const std::string& cut)
{
    std::string inject;
    if (!cut.empty()) {
        const Strings parts = util::Split(cut, ":");
        inject = " -e inject=" + parts.at(0) + ":signal=SIGKILL:when=" + parts.at(1);
    }
    // Nothing that the setup wrote is to be lost with the operation's own writes.
    Shell("sync");
    const Outcome outcome = TryShell(kStrace + std::string("-f -y -q -s 0 -o ") + kLog +
                                     " -e trace=" + kTraced + inject + " " + command + " 2>&1");
    std::vector<Call> calls = ReadTrace(kLog);
    const bool killed = !calls.empty() && WasKilled(calls.front().pid, kLog);
    return {std::move(calls), outcome.status == 0, outcome.output, killed};
}

namespace {
// The record of resources counts what each worker acquired, which differs after a repair: it need only be
// whole, as an empty one loses what is to be released.
std::string ContentOf(const std::string& path)
{
    std::string content = ReadText(path);
    if (path != kRegistry + "/conf/resource.own") {
        return content;
    }
    const std::optional<Json::Value> record = util::ParseJson(content);
    return record && record->isObject() ? "a record" : "no record: " + content;
}

// Nothing reaches a payload that no registry lists. The mark of a package that runs is no part of a version:
// a stop in an upgrade takes it, and a repeat gives it back, as the judge checks.
Picture Take()
{
    Picture picture;
    if (!Exists(kRegistry)) {
        return picture;
    }
    for (const std::string& root : {kRegistry, kPayload}) {
        if (!Exists(root)) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string path = entry.path().string();
            if (path == kRegistry + "/enabled") {
                continue;
            }
            if (entry.is_symlink()) {
                picture[path] = "-> " + TargetOf(path);
            } else if (entry.is_regular_file()) {
                picture[path] = ContentOf(path);
            }
        }
    }
    return picture;
}

std::string DescribePicture(const Picture& picture)
{
    std::string text;
    for (const auto& [path, content] : picture) {
        text += path + ": " + content.substr(0, 80) + "\n";
    }
    return text;
}

// sync_file_range flushes nothing in the model, but a cut before it shows what its caller took for flushed.
bool IsFlush(const std::string& name)
{
    return name == "fsync" || name == "fdatasync" || name == "syncfs" || name == "sync" ||
           name == "sync_file_range";
}
} // namespace

// Where to cut an operation whose uncut run logged `calls`: before each flush and each rename of the
// operation's own process, where a missing flush shows; after each run of the tools that it starts, which do
// the moves and removals; and at every tenth of its other calls, for the states in between. strace counts
// the calls of each process apart, so a cut is "name:n", the n-th call of that name; one that a tool would
// reach first moves to the process's next call that no tool reaches first.
Strings CutsOf(const std::vector<Call>& calls)
{
    const pid_t own = calls.front().pid;
    std::map<std::pair<pid_t, std::string>, int> counts;
    std::map<std::string, int> byTools; // the most calls of each name that a tool had made so far
    std::vector<std::string> free;      // for each call of the process, its cut if no tool reaches it first
    std::set<std::size_t> wanted;
    bool toolsRan = false;
    for (const Call& call : calls) {
        const int n = ++counts[{call.pid, call.name}];
        if (call.pid != own) {
            byTools[call.name] = std::max(byTools[call.name], n);
            toolsRan = true;
            continue;
        }
        free.push_back(n > byTools[call.name] ? call.name + ":" + std::to_string(n) : "");
        if (IsFlush(call.name) || call.name.starts_with("rename") || toolsRan || free.size() % 10 == 0) {
            wanted.insert(free.size() - 1);
        }
        toolsRan = false;
    }
    Strings cuts;
    for (std::size_t at : wanted) {
        while (at < free.size() && free[at].empty()) {
            ++at;
        }
        if (at < free.size() && std::ranges::find(cuts, free[at]) == cuts.end()) {
            cuts.push_back(free[at]);
        }
    }
    return cuts;
}

namespace {
// The version of each package that the package command lists, and whether it is listed broken. A cut stops
// what ran, so whether it runs is no part of a state.
Strings Listed()
{
    const Json::Value list = J(Shell("/usr/quor/bin/quorpkg list status"));
    Strings listed;
    for (const Json::Value& package : list["packages"]) {
        const bool broken = package["additional"]["status"] == "broken";
        listed.push_back(package["version"].asString() + (broken ? " broken" : ""));
    }
    return listed;
}
} // namespace

bool IsListedBroken()
{
    const Strings listed = Listed();
    return listed.size() == 1 && listed[0].ends_with(" broken");
}

DiskState DiskNow()
{
    return {Take(), Listed()};
}

std::string Describe(const DiskState& state)
{
    return "listed: " + util::Join(state.listed, ", ") + "\n" + DescribePicture(state.picture);
}

// The paths where two pictures differ, with the content of each.
std::string Differences(const Picture& left, const Picture& right)
{
    std::string text;
    std::set<std::string> paths;
    for (const Picture* picture : {&left, &right}) {
        for (const auto& entry : *picture) {
            paths.insert(entry.first);
        }
    }
    for (const std::string& path : paths) {
        const auto one = left.find(path);
        const auto other = right.find(path);
        const std::string a = one == left.end() ? "(none)" : one->second;
        const std::string b = other == right.end() ? "(none)" : other->second;
        if (a != b) {
            text.append(path).append(": [").append(a).append("] / [").append(b).append("]\n");
        }
    }
    return text;
}

void PrintTo(const DiskState& state, std::ostream* out)
{
    *out << Describe(state);
}

// The files that a cut emptied, beyond the registry and the payload, which the states show, and beyond the
// logs, the extraction and the temporaries that a rename publishes only once they are flushed, which are no
// state of a package: each is a fault.
Strings LostElsewhere(Strings lost)
{
    std::erase_if(lost, [](const std::string& path) {
        return IsUnder(path, "/var/log") || IsUnder(path, "/volume1/@tmp") || IsUnder(path, kRegistry) ||
               IsUnder(path, "/var/packages/@staged") || IsUnder(path, kPayload) ||
               util::Contains(path, "/.quorpkg.");
    });
    return lost;
}

void ExpectOldNewOrListedBroken(const Strings& emptied, const DiskState& cut, const DiskState& old,
                                const DiskState& whole)
{
    if (cut != old && cut != whole) {
        EXPECT_TRUE(IsListedBroken()) << "emptied:\n"
                                      << util::Join(emptied, "\n") << "\nnow:\n"
                                      << Describe(cut) << "\nagainst the old:\n"
                                      << Differences(cut.picture, old.picture) << "\nagainst the new:\n"
                                      << Differences(cut.picture, whole.picture);
    }
}

} // namespace test
