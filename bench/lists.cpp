/*
 * Times lists, sorts and start orders of many installed packages, to see how the cost grows with
 * their number and how `quorpkg list` compares with dpkg-query. An Installation lays out its
 * packages once in a folder of its own, and its Use mounts that folder over /var/packages for the
 * length of one piece of work. Growth holds the same shape in two sizes and passes both to
 * Medians. The work functions run the host, check its whole answer against the shape, and only
 * then return a figure, so a check fits only the shape it was written for.
 */
#include "measure.h"

#include "support/processes.h"
#include "support/store.h"
#include "util/text.h"

#include <algorithm>

namespace bench {
namespace {

using namespace test;

// Ten times the packages may take at most 13 times as long. Linear work comes near 10 and
// quadratic work near 100, so the limit tells them apart.
constexpr int kFew = 500;
constexpr int kMany = 5000;
constexpr double kGrowthLimit = 13;
constexpr double kMemoryLimitMebibytes = 48;
// Each run of a status script adds one empty line to this file, which TimeStartOrder counts.
constexpr char kStatusQuestions[] = "/tmp/status-questions";
constexpr char kDescription[] = "One of many packages that differ only in their names and dependencies";

std::string NameOf(int number)
{
    return "package" + std::to_string(number);
}

// A shape gives the "install_dep_packages" of a package. The last package needs all the others.
using Shape = std::string (*)(int number);

std::string Chain(int number)
{
    return number == 0 ? "" : NameOf(number - 1);
}

// Every third package is a tip, which needs two sides that both need the tip below.
std::string Diamonds(int number)
{
    // Packages 1 and 2 both need package 0, and 4 and 5 both need package 3.
    if (number % 3 != 0) {
        return NameOf(number - number % 3);
    }
    // Package 3 needs "package2:package1". The paths down double with each diamond: 500 packages
    // stack 166 of them, so a walk that visits a package once per path would not end. The count
    // must not be a multiple of three, or the last package would be a second side, which does not
    // need the first.
    return number == 0 ? "" : NameOf(number - 1) + ":" + NameOf(number - 2);
}

/// A set of installed packages that can take the place of the system's. They are laid out directly and
/// share one user, as thousands of installs would take minutes.
class Installation {
public:
    Installation(int count, Shape shape) : count_(count), folder_(Shell("mktemp -dp /var/lib"))
    {
        // Anyone may write to it, as the status scripts run as the package's user and not as the
        // one who makes the file.
        WriteFile(kStatusQuestions, "", 0666);
        // mktemp makes a folder that only its owner can enter, so the package's user needs the
        // wider mode. The user is added once and then shared by later installations.
        Shell("chmod 755 " + folder_.Path() + " && (id stopped || useradd --system stopped)");
        // Mounted while the packages are placed, so that they land in this folder and not among
        // the system's own.
        Mount();
        for (int number = 0; number < count; ++number) {
            TestPackage(NameOf(number))
                .Info("description", kDescription)
                .Info("install_dep_packages", shape(number))
                .Conf("privilege", R"({"defaults": {"run-as": "package"}, "username": "stopped"})")
                .Script("start-stop-status", util::Format("echo >>%s; exit 3", kStatusQuestions))
                .Place();
        }
        Unmount();
    }

    int Count() const { return count_; }

    /// Does the work while these are the installed packages, and the library has nothing cached of them.
    double Use(const Contender& work) const
    {
        Mount();
        const double seconds = work();
        Unmount();
        return seconds;
    }

private:
    void Mount() const
    {
        // The bind mount hides the system's packages without touching them. The cache has to go
        // first, or the library could answer from what it kept of another set.
        Shell("rm -rf /var/cache/quorpkg && mount --bind " + folder_.Path() + " /var/packages");
    }
    // Takes off the topmost mount, whichever installation made it, so uses must not overlap. The
    // cache goes too, or it would describe packages that are no longer there.
    static void Unmount() { Shell("umount /var/packages && rm -rf /var/cache/quorpkg"); }

    int count_;
    util::TempDir folder_;
};

void RequireCount(const Json::Value& elements, int count, const std::string& what)
{
    Require(std::cmp_equal(elements.size(), count),
            util::Format("%s has %u entries, not %d", what.c_str(), elements.size(), count));
}

Json::Value ListInstalled(int count)
{
    Json::Value report = RunHost("list", "status_sketch");
    const Json::Value& packages = report["answer"]["packages"];
    RequireCount(packages, count, "the installed list");
    for (const Json::Value& package : packages) {
        // The count alone would also pass a list whose statuses were never filled in.
        Require(package["additional"]["status"] == "stop", "a wrong status: " + package.toStyledString());
    }
    return report;
}

double TimeInstalledList(int count)
{
    return ListInstalled(count)["seconds"].asDouble();
}

double PeakOfInstalledList(int count)
{
    return ListInstalled(count)["peak_kib"].asDouble() / 1024;
}

double TimeSort(int count)
{
    const Json::Value report = RunHost("sort");
    RequireCount(report["answer"], count, "the sorted chain");
    for (const Json::Value& name : report["answer"]) {
        // Packages come before what they need: of 500, the first must be package499 and the last
        // package0. A chain allows no other order, so each place can be checked.
        Require(name == NameOf(--count), "the chain is out of order");
    }
    return report["seconds"].asDouble();
}

double TimeStartOrder(int count)
{
    // Emptied before each run, so that the lines counted below come from this run alone.
    WriteFile(kStatusQuestions, "", 0666);
    const Json::Value report = RunHost("start-order", NameOf(count - 1));
    Require(ReadText(kStatusQuestions) == std::string(count, '\n'), "not every status script ran once");
    const Strings order = Each(report["answer"]["steps"], "pkg");
    RequireCount(report["answer"]["steps"], count, "the start order");
    // Only the two ends are fixed, as the two sides of a diamond may come in either order.
    Require(order.front() == NameOf(0) && order.back() == NameOf(count - 1), "the diamonds are out of order");
    return report["seconds"].asDouble();
}

Json::Value Offers(int first, int count, const std::string& version)
{
    Json::Value list;
    for (int number = first; number < first + count; ++number) {
        Json::Value& entry = list["packages"].append(Json::objectValue);
        entry["package"] = NameOf(number);
        entry["version"] = version;
        entry["desc"] = kDescription;
        entry["deppkgs"] = Chain(number);
        entry["link"] = "https://store.example/" + NameOf(number) + ".qbx";
        entry["size"] = 1 << 20;
        entry["md5"] = "d41d8cd98f00b204e9800998ecf8427e";
    }
    return list;
}

/// A store that offers every installed package, and a feed of as many, half of which the store has too.
class StoreWithFeed {
public:
    StoreWithFeed() { store_.AddFeed(kFeedPath, {}); }

    double TimeRefresh(int count)
    {
        // No earlier answer has this version.
        const std::string version = "2.0-" + std::to_string(++edition_);
        // With 500 packages the store offers 0 to 499 and the feed 250 to 749. The 250 that both
        // have are expected in the official list only, which leaves count / 2 for the feeds.
        store_.SetList(Offers(0, count, version));
        store_.ServeJson(kFeedPath, Offers(count / 2, count, version));

        const Json::Value report = RunHost("store-lists");
        for (const auto& [source, listed] : {std::pair{"official", count}, {"feeds", count / 2}}) {
            // Comparing all the versions at once checks both the number of entries and that each
            // is from this edition.
            Require(Each(report["answer"][source]["packages"], "version") == Strings(listed, version),
                    std::string("a list is stale or incomplete: ") + source);
        }
        return report["seconds"].asDouble();
    }

private:
    static constexpr char kFeedPath[] = "/feed";
    Store store_;
    int edition_ = 0;
};

/// One shape in two sizes.
class Growth {
public:
    explicit Growth(Shape shape) : few_(kFew, shape), many_(kMany, shape) {}

    void Measure(const std::string& work, int rounds, const std::function<double(int count)>& time) const
    {
        const auto on = [&time](const Installation& packages) {
            // Mounting stays out of the figure, as the result is what the work itself reports.
            return [&] { return packages.Use([&] { return time(packages.Count()); }); };
        };
        // The larger size comes first, so the ratio is many to few: if 500 packages take 20 ms,
        // 5000 may take 260 ms.
        const std::vector<double> medians = Medians(rounds, {on(many_), on(few_)});
        PrintTimes(util::Format("%s, %d packages", work.c_str(), kMany), medians[0], std::to_string(kFew),
                   medians[1], kGrowthLimit);
    }

    /// Once in each size, as the figure hardly varies.
    void MeasurePeak(const std::string& work, const std::function<double(int count)>& peak) const
    {
        for (const Installation* packages : {&few_, &many_}) {
            const double mebibytes = packages->Use([&] { return peak(packages->Count()); });
            PrintPeak(util::Format("peak memory of the %s, %d packages", work.c_str(), packages->Count()),
                      mebibytes, kMemoryLimitMebibytes);
        }
    }

private:
    Installation few_;
    Installation many_;
};

// The same packages as dpkg would have them on record.
void WriteDebDatabase(const std::string& folder, int count)
{
    std::string status;
    // The blank line at the end of each record separates it from the next.
    for (int number = 0; number < count; ++number) {
        status +=
            util::Format("Package: %s\nStatus: install ok installed\nMaintainer: Tests\nArchitecture: all\n"
                         "Version: 1.0-1\nDepends: %s\nDescription: %s\n\n",
                         NameOf(number).c_str(), Chain(number).c_str(), kDescription);
    }
    WriteFile(folder + "/status", status);
}

} // namespace

void MeasureListCommand()
{
    constexpr int kCount = 1000;
    constexpr int kRounds = 21;
    const Installation packages(kCount, Chain);
    const util::TempDir database("/var/lib/reference-dpkg");
    WriteDebDatabase(database.Path(), kCount);

    const auto list = [] {
        const CommandRun run = TimeCommand({kPackageCommand, "list"});
        RequireCount(J(run.output)["packages"], kCount, "the installed list");
        return run.seconds;
    };
    // A list that the cache served leaves its file as it was.
    const auto cached = [&list] {
        const auto dated = [] {
            return TryShell("stat -c %y /var/cache/quorpkg/pkglist/installed.enu").output;
        };
        const std::string before = dated();
        const double seconds = list();
        // Before the warm-up round there is no file yet, since mounting removed the cache, so that
        // round has nothing to compare.
        Require(before.empty() || dated() == before, "the list was not served from its cache");
        return seconds;
    };
    const auto query = [&] {
        const CommandRun run = TimeCommand({"/usr/bin/dpkg-query", "--admindir", database.Path(), "-W"});
        Require(std::ranges::count(run.output, '\n') == kCount, "dpkg-query misses packages");
        return run.seconds;
    };
    // Each list gets a mount of its own, which drops the cache, so this is the uncached time.
    const std::vector<double> medians = Medians(kRounds, {[&] { return packages.Use(list); }, query});
    PrintTimes(util::Format("`quorpkg list`, %d packages", kCount), medians[0], "`dpkg-query -W`", medians[1],
               15);

    // Within the seconds that a cached list is served for; its first round fills the cache.
    std::vector<double> again;
    // One mount spans all rounds here, so that the cache lasts from one to the next. The 0.0 only
    // satisfies the type that Use expects.
    packages.Use([&] {
        again = Medians(kRounds, {cached, query});
        return 0.0;
    });
    PrintTimes(util::Format("`quorpkg list`, %d packages, from its cache", kCount), again[0],
               "`dpkg-query -W`", again[1], 6);
}

void MeasureGrowth()
{
    constexpr int kRounds = 15;
    const Growth chain(Chain);
    chain.Measure("installed list", kRounds, TimeInstalledList);
    chain.MeasurePeak("installed list", PeakOfInstalledList);
    chain.Measure("dependency sort of a chain", kRounds, TimeSort);
    StoreWithFeed store;
    chain.Measure("store list with a feed", kRounds,
                  [&store](int count) { return store.TimeRefresh(count); });
}

void MeasureGrowthWithScripts()
{
    // Each run starts the status script of every package.
    constexpr int kRounds = 3;
    // With the warm-up, four turns at 5000 and 500 packages start 22000 scripts.
    const Growth diamonds(Diamonds);
    diamonds.Measure("start order of stacked diamonds", kRounds, TimeStartOrder);
}

} // namespace bench
