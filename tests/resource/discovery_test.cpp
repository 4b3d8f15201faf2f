/*
 * Checks how resource workers are found among the built-in ones and those that packages provide as
 * plug-ins, and how the worker-plugin type registers such packages. Providers stand in one list
 * file, and each has a record file beside it that names its types, timings, API version and
 * library. The Discovery tests write these files directly and load workers from them; the
 * WorkerPlugin tests let a package's acquire and release write them. Both sides work on the same
 * paths, so the format that one writes is the one that the other reads.
 */
#include "providers.h"
#include "quorpkg/worker_proxy.h"
#include "support/resources.h"

#include <quor/error.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace test {
namespace {

using namespace QUORPackageTool::Resource;

// A package that provides the probe worker under one type, with these timings and API minor version.
ResourceDriver PlugInProvider(const std::string& name, const std::string& id, const std::string& timings,
                              int minor)
{
    // The timings are pasted in as JSON members, so the caller gives "acquire" and "release" as
    // text without braces. The probe library is copied into the payload, where the relative path
    // finds it.
    return ResourceDriver(TestPackage(name).Payload("probe.so", ReadText(PROBE_WORKER)), "worker-plugin",
                          R"({"plugins": [{"id": ")" + id + R"(", )" + timings +
                              R"(, "relpath": "probe.so", "api-version": {"major": 1, "minor": )" +
                              std::to_string(minor) + "}}]}");
}

// The providers of the workers of one type, in the list's order.
Strings ProvidersOf(const WorkerProxyList& workers, const std::string& id)
{
    Strings providers;
    for (const auto& worker : workers) {
        if (worker->GetResourceID() == id) {
            providers.push_back(worker->GetProvider());
        }
    }
    return providers;
}

std::string ProviderForUpdate(const std::string& id)
{
    // The pointer that comes back is the caller's to delete, and null means that no provider has
    // the type.
    const std::unique_ptr<WorkerProxy> worker(FindRunnableWorker(id));
    return worker ? worker->GetProvider() : "none";
}

TEST(Discovery, OrdersBuiltInWorkersAndProviders)
{
    // The interval may be written with or without 0x. The order of the two calls matters, because
    // the provider added last is expected first.
    Provide("old",
            {PluginRecord("x", "0x0012"), PluginRecord("systemd-unit", "12"), PluginRecord("y", "12")});
    Provide("new", {PluginRecord("x", "12")});

    WorkerProxyList workers;
    ASSERT_TRUE(LoadRunnableWorkers({"x", "systemd-unit"}, TIMING_POSTINST, workers, false));
    // Later providers come before earlier ones, and the built-in worker, whose provider is QVX,
    // before both. Two workers for each of the two types make four; y was not asked for and is
    // left out.
    EXPECT_EQ(ProvidersOf(workers, "x"), (Strings{"new", "old"}));
    EXPECT_EQ(ProvidersOf(workers, "systemd-unit"), (Strings{"QVX", "old"}));
    EXPECT_EQ(workers.size(), 4U);

    // Replaces the content of the list and keeps one worker for each type, the first in the order
    // above.
    ASSERT_TRUE(FindRunnableWorkers(TIMING_POSTINST, workers));
    EXPECT_EQ(ProvidersOf(workers, "x"), Strings{"new"});
    EXPECT_EQ(ProvidersOf(workers, "systemd-unit"), Strings{"QVX"});
    // A built-in type whose worker does not run at this timing does not appear at all.
    EXPECT_EQ(ProvidersOf(workers, "usr-local-linker"), Strings{});
    // Types that only plug-ins provide follow the built-in ones.
    EXPECT_EQ(workers.back()->GetResourceID(), "y");

    EXPECT_EQ(ProviderForUpdate("x"), "new");
    EXPECT_EQ(ProviderForUpdate("systemd-unit"), "QVX");
    EXPECT_EQ(ProviderForUpdate("z"), "none");
}

TEST(Discovery, SkipsRecordsThatDoNotApplyAndReportsBrokenOnes)
{
    // Each case spoils one member of a valid record. A timing or version that does not fit makes
    // the record not applicable; a member of the wrong type, such as the string "1" or the number
    // 18, makes it broken. An interval that is a string but no number still counts as not
    // applicable. The last three fail at the library: an empty path, no file, and a library
    // without all the functions that it must export.
    const struct {
        const char* key;
        Json::Value value;
        int error;
    } cases[] = {
        {"interval", "88", CoreError::kNotApplicable},
        {"interval", "soon", CoreError::kNotApplicable},
        {"major", 2, CoreError::kNotApplicable},
        {"minor", 3, CoreError::kNotApplicable},
        {"minor", "1", CoreError::kBadField},
        {"interval", 18, CoreError::kBadField},
        {"path", "", CoreError::kBadArgument},
        {"path", "/nowhere.so", CoreError::kOpenFailed},
        {"path", INCOMPLETE_WORKER, CoreError::kKeyNotFound},
    };
    for (const auto& [key, value, error] : cases) {
        SCOPED_TRACE(key + value.toStyledString());
        Json::Value record = PluginRecord("x", "12");
        record[key] = value;
        // The 5 is no record, and the load has to go past it to reach the one under test.
        Provide("odd", {5, record});
        WorkerProxyList workers;
        // A record that does not apply is no failure, yet its reason can still be read from the
        // error afterwards.
        EXPECT_EQ(LoadRunnableWorkers({"x"}, TIMING_POSTINST, workers, false),
                  error == CoreError::kNotApplicable);
        EXPECT_EQ(QLIBCErrGet(), error);
        EXPECT_TRUE(workers.empty());
    }
}

TEST(Discovery, OnlyADamagedListOfProvidersIsAFailure)
{
    Provide("good", {PluginRecord("x", "12")});
    WriteFile("/usr/local/share/quorpkg/broken", "{");
    WriteFile("/usr/local/share/quorpkg/shapeless", "[]");
    // Only "good" yields a worker. The last entry is a path that leads to the same record file, so
    // a size of 2 would mean that names with slashes are accepted.
    WriteFile(kProviderList,
              R"({"providers": ["missing", "good", "broken", "shapeless", 7, "../quorpkg/good"]})");
    WorkerProxyList workers;
    EXPECT_TRUE(LoadRunnableWorkers({"x"}, TIMING_POSTINST, workers, false));
    EXPECT_EQ(workers.size(), 1U);

    // Wrong shape, wrong type and text that does not parse count alike as a damaged list.
    for (const char* list : {"[]", R"({"providers": 1})", "{"}) {
        SCOPED_TRACE(list);
        WriteFile(kProviderList, list);
        EXPECT_FALSE(LoadRunnableWorkers({"x"}, TIMING_POSTINST, workers, true));
        EXPECT_TRUE(LoadRunnableWorkers({"systemd-unit"}, TIMING_POSTINST, workers, false));
        // The result reports the damaged list, but the built-in workers are filled in all the
        // same, so a caller can go on with them.
        EXPECT_FALSE(FindRunnableWorkers(TIMING_POSTINST, workers));
        EXPECT_EQ(ProvidersOf(workers, "systemd-unit"), Strings{"QVX"});
    }
}

TEST(Discovery, APlugInStaysLoadedWhileOneOfItsWorkersLives)
{
    // The proxy and its backend are temporaries that die at the end of this statement. The
    // instance must keep the library loaded by itself, or the next call would jump into code that
    // is no longer mapped.
    auto worker = WorkerProxy(new DSOBackend(PROBE_WORKER)).CreateInstance();
    ASSERT_TRUE(worker);
    EXPECT_TRUE(worker->IsUpdatable());
    worker.reset();
    // The file is written by the library's own free function, so the worker went back to the
    // library that made it.
    EXPECT_TRUE(Exists("/tmp/freed"));
}

TEST(Discovery, ReadsAProviderAsOftenAsTheListNamesIt)
{
    // The first round has no list file and the second has one without "providers"; both mean that
    // there are no providers.
    for (const char* list : {"", R"({"other": 1})"}) {
        SCOPED_TRACE(list);
        if (*list != '\0') {
            WriteFile(kProviderList, list);
        }
        WorkerProxyList workers;
        EXPECT_TRUE(LoadRunnableWorkers({"systemd-unit", "x"}, TIMING_PREINST, workers, false));
        EXPECT_TRUE(workers.empty());
        EXPECT_TRUE(FindRunnableWorkers(TIMING_POSTINST, workers));
        EXPECT_EQ(ProvidersOf(workers, "systemd-unit"), Strings{"QVX"});
    }

    // The name "twice" enters the list on both sides of "once", with the same records.
    Provide("twice", {PluginRecord("x", "0x0012"), PluginRecord("y", "0x0012")});
    Provide("once", {PluginRecord("y", "0x0012")});
    Provide("twice", {PluginRecord("x", "0x0012"), PluginRecord("y", "0x0012")});
    WorkerProxyList workers;
    ASSERT_TRUE(LoadRunnableWorkers({"x", "y"}, TIMING_POSTINST, workers, false));
    EXPECT_EQ(ProvidersOf(workers, "x"), (Strings{"twice", "twice"}));
    // The repeated provider is not merged: y comes from all three entries, in reverse order of the
    // list. Below, one worker for each type remains.
    EXPECT_EQ(ProvidersOf(workers, "y"), (Strings{"twice", "once", "twice"}));
    ASSERT_TRUE(FindRunnableWorkers(TIMING_POSTINST, workers));
    EXPECT_EQ(ProvidersOf(workers, "x"), Strings{"twice"});
    EXPECT_EQ(ProvidersOf(workers, "y"), Strings{"twice"});
}

// The descriptors that this process holds on a file of that name.
int DescriptorsOf(const std::string& name)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // Listing the folder opens a descriptor of its own, and others may close meanwhile. With
        // the error code, a link that cannot be read gives an empty path, which does not match,
        // instead of an exception.
        std::error_code error;
        count += std::filesystem::read_symlink(entry.path(), error).string().find(name) != std::string::npos;
    }
    return count;
}

// A host process lives on while providers come and go: once their workers are gone, nothing of a removed
// library stays open in it.
TEST(Discovery, KeepsNothingOfAPlugInOnceItsWorkersAreGone)
{
    // A copy, because the test deletes the library later and the other tests still need the
    // original.
    const std::string library = "/usr/local/lib/departing_worker.so";
    WriteFile(library, ReadText(PROBE_WORKER), 0755);
    Provide("departing", {PluginRecord("x", "12", library.c_str())});
    {
        // The block ends the lives of the whole list and of the single worker, since either would
        // keep the library open.
        WorkerProxyList workers;
        ASSERT_TRUE(FindRunnableWorkers(TIMING_POSTINST, workers));
        ASSERT_EQ(ProvidersOf(workers, "x"), Strings{"departing"});
        const std::unique_ptr<WorkerProxy> update(FindRunnableWorker("x"));
        ASSERT_TRUE(update);
    }
    ASSERT_EQ(unlink(library.c_str()), 0);
    // Linux adds " (deleted)" to the link of a removed file that is still open, so searching for
    // the name would still find it.
    EXPECT_EQ(DescriptorsOf("departing_worker.so"), 0);
}

TEST(WorkerPlugin, RegistersAPackageAsOftenAsItAcquiresAndReleasesOnlyItsOwn)
{
    const auto provider = [](const std::string& name, const std::string& id) {
        return PlugInProvider(name, id, R"("acquire": "postinst", "release": "preuninst")", 7);
    };
    // The list starts with an entry that is no name and with a member that the type does not know.
    // An acquire keeps both; the release below drops the 7 but keeps the note.
    WriteFile(kProviderList, R"({"providers": [7, "earlier"], "note": "kept"})");
    ResourceDriver tools = provider("tools", "probe");
    ResourceDriver kit = provider("kit", "kitprobe");
    ASSERT_TRUE(tools.Acquire(TIMING_POSTINST));
    ASSERT_TRUE(kit.Acquire(TIMING_POSTINST));
    ASSERT_TRUE(tools.Acquire(TIMING_POSTINST));
    // Two acquires of tools leave two entries, in the order of the calls, with kit between them.
    EXPECT_EQ(ReadJson(kProviderList),
              J(R"({"providers": [7, "earlier", "tools", "kit", "tools"], "note": "kept"})"));
    // The two timings are stored as one interval: postinst with preuninst gives 0x0012. The
    // relative path becomes a full one below the package's target.
    EXPECT_EQ(ReadJson("/usr/local/share/quorpkg/kit"),
              J(R"({"workers": [{"id": "kitprobe", "interval": "0x0012", "major": 1, "minor": 7,
                                 "path": "/var/packages/kit/target/probe.so"}]})"));

    // Whether a plug-in's version is one that can be loaded is decided when it is.
    WorkerProxyList workers;
    EXPECT_TRUE(LoadRunnableWorkers({"probe", "kitprobe"}, TIMING_POSTINST, workers, false));
    EXPECT_TRUE(workers.empty());

    EXPECT_TRUE(tools.Release(TIMING_PREUNINST));
    // One release removes both entries of tools and its record file, and leaves those of kit
    // alone.
    EXPECT_EQ(ReadJson(kProviderList), J(R"({"providers": ["earlier", "kit"], "note": "kept"})"));
    EXPECT_FALSE(Exists("/usr/local/share/quorpkg/tools"));
    EXPECT_EQ(ReadJson("/usr/local/share/quorpkg/kit")["workers"].size(), 1U);

    // A package that did not acquire can be released, and nothing changes in the list.
    ResourceDriver never(TestPackage("never"), "worker-plugin");
    EXPECT_TRUE(never.Release(TIMING_PREUNINST));
    EXPECT_EQ(ReadJson(kProviderList), J(R"({"providers": ["earlier", "kit"], "note": "kept"})"));
}

TEST(WorkerPlugin, LendsItsWorkersToOtherPackagesUntilItIsReleased)
{
    Provide("other", {});
    ResourceDriver provider(TestPackage("tools").Payload("probe.so", ReadText(PROBE_WORKER)),
                            "worker-plugin");
    const Json::Value valid =
        J(R"({"id": "probe", "acquire": "startup", "release": "halt", "relpath": "probe.so",
                                    "api-version": {"major": 1, "minor": 0}})");
    Json::Value request;
    // One entry is a string and five are copies of the valid one with a single member spoiled: an
    // empty id, a moment that belongs to release, an unknown moment, a path out of the package,
    // and a version that is no object. The valid one comes last, so the others must not stop the
    // reading.
    request["plugins"].append("nonsense");
    for (const auto& [key, value] : {std::pair{"id", ""},
                                     {"acquire", "halt"},
                                     {"release", "never"},
                                     {"relpath", "../../../../bin/sh"},
                                     {"api-version", "1.0"}}) {
        // append returns a reference to the new element, so the assignment spoils that copy and
        // leaves "valid" as it is.
        request["plugins"].append(valid)[key] = value;
    }
    request["plugins"].append(valid);
    provider.SetRequest(request);

    ASSERT_TRUE(provider.Acquire(TIMING_POSTINST));
    // The second acquire replaces the record file, which still holds one worker. Here the interval
    // is 0x0088, for startup with halt.
    ASSERT_TRUE(provider.Acquire(TIMING_POSTINST));
    EXPECT_EQ(ReadJson("/usr/local/share/quorpkg/tools"),
              J(R"({"workers": [{"id": "probe", "interval": "0x0088",
        "major": 1, "minor": 0, "path": "/var/packages/tools/target/probe.so"}]})"));
    // Another package asks for the type "probe" and gets the worker from the library of tools;
    // "last" is written by the worker's own code.
    ResourceDriver user(TestPackage("demo"), "probe");
    EXPECT_TRUE(user.Acquire(TIMING_STARTUP));
    EXPECT_EQ(user.Own()["last"], "acquire");

    EXPECT_TRUE(provider.Release(TIMING_PREUNINST));
    // A provider that was in the list beforehand stays.
    EXPECT_EQ(ReadJson(kProviderList), J(R"({"providers": ["other"]})"));
    EXPECT_FALSE(Exists("/usr/local/share/quorpkg/tools"));
}

TEST(WorkerPlugin, ProvidesNoTypeThatIsAnotherProvidersOrTheSystems)
{
    const auto provider = [](const std::string& name, const std::string& id) {
        return PlugInProvider(name, id, R"("acquire": "startup", "release": "halt")", 0);
    };
    ResourceDriver first = provider("first", "probe");
    ASSERT_TRUE(first.Acquire(TIMING_POSTINST));
    // The first type belongs to another provider and the second to the system.
    for (const char* id : {"probe", "pam-config"}) {
        SCOPED_TRACE(id);
        ResourceDriver second = provider("second", id);
        EXPECT_FALSE(second.Acquire(TIMING_POSTINST));
        // The release after a refused acquire succeeds, and it must not take away the entry of the
        // provider that has the type.
        EXPECT_TRUE(second.Release(TIMING_PREUNINST));
        EXPECT_EQ(ReadJson(kProviderList), J(R"({"providers": ["first"]})"));
    }

    // Once its provider is released, the type is free for the next package.
    ASSERT_TRUE(first.Release(TIMING_PREUNINST));
    ResourceDriver second = provider("second", "probe");
    EXPECT_TRUE(second.Acquire(TIMING_POSTINST));
    EXPECT_EQ(ReadJson(kProviderList), J(R"({"providers": ["second"]})"));
}

TEST(WorkerPlugin, WritesNothingForARequestWithoutAValidDeclaration)
{
    // The folder must be absent at the start, or the checks below could not tell whether an
    // acquire created it.
    ASSERT_FALSE(Exists("/usr/local/share/quorpkg"));
    // A request without a single valid declaration succeeds and does nothing; "plugins" as an
    // object instead of an array is a failure.
    for (const char* request : {"{}", R"({"plugins": []})", R"({"plugins": [{"id": "x"}, 3]})"}) {
        SCOPED_TRACE(request);
        EXPECT_TRUE(ResourceDriver(TestPackage("tools"), "worker-plugin", request).Acquire(TIMING_POSTINST));
        EXPECT_FALSE(Exists("/usr/local/share/quorpkg"));
    }
    EXPECT_FALSE(
        ResourceDriver(TestPackage("tools"), "worker-plugin", R"({"plugins": {}})").Acquire(TIMING_POSTINST));
}

TEST(WorkerPlugin, NeverOverwritesADamagedListAndNeverFailsARelease)
{
    ResourceDriver provider(TestPackage("tools"), "worker-plugin",
                            R"({"plugins": [{"id": "x", "relpath": "README",
        "acquire": "enable", "release": "disable", "api-version": {"major": 1, "minor": 0}}]})");
    // The declaration is valid, so the acquire gets as far as the list and fails there. The
    // release cannot read the list either but still succeeds, and the damaged text stays as it
    // was.
    WriteFile(kProviderList, "{");
    EXPECT_FALSE(provider.Acquire(TIMING_POSTINST));
    EXPECT_TRUE(provider.Release(TIMING_PREUNINST));
    EXPECT_EQ(ReadText(kProviderList), "{");
}

} // namespace
} // namespace test
