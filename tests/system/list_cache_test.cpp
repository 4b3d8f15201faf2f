/*
 * Runs the quorpkg command line to check when a package list may come from the cache file and when
 * it must be made anew. The first test plants a false version in the cache file, so a list that
 * repeats it was read from there; it then changes one package at a time and expects both the new
 * state and the loss of that mark. The second test compares single fields before and after changes
 * made outside quorpkg. Both work on the real system paths, and what one case changes stays in
 * place for the next.
 */
#include "support/package.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <functional>

namespace test {
namespace {

constexpr char kCachedList[] = "/var/cache/quorpkg/pkglist/installed.enu";
constexpr char kFields[] = "description status_sketch";

Json::Value Listed(const std::string& fields = kFields)
{
    return J(Shell("quorpkg list " + fields));
}

// The pointer points into the list passed in, so it is valid only while that list lives. Null
// means that no entry has this id.
const Json::Value* EntryOf(const Json::Value& list, const std::string& name)
{
    for (const Json::Value& entry : list["packages"]) {
        if (entry["id"] == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Lists once, and marks the list that the cache then holds, so that a list served from it shows.
void ListAndMarkTheCache()
{
    Listed();
    Json::Value cached = ReadJson(kCachedList);
    // The cache file keys its packages by name, while the printed list that EntryOf searches holds
    // entries with an id. A failed assertion here leaves only this helper; the caller notices
    // because its next list lacks the mark.
    ASSERT_TRUE(cached["packages"].isMember("kept")) << cached;
    cached["packages"]["kept"]["version"] = "from the cache";
    WriteJson(kCachedList, cached);
}

// A list without kept counts as not served from the cache.
bool IsServedFromTheCache(const Json::Value& list)
{
    const Json::Value* kept = EntryOf(list, "kept");
    return kept != nullptr && (*kept)["version"] == "from the cache";
}

// Each way in which an installed package changes, by the library or by hand, and what the next list shows.
TEST(ListCache, ServesTheLastListUntilAnInstalledPackageChanges)
{
    Shell("quorpkg install " + TestPackage("kept").Pack() + ' ' + TestPackage("app").Pack() + ' ' +
          TestPackage("gone").Pack());
    const std::string upgrade = TestPackage("app", "1.1-2").Pack();
    const std::string fresh = TestPackage("fresh").Pack();
    const std::string info = "/var/packages/kept/INFO";

    struct Case {
        const char* change;
        std::string commands;
        std::function<bool(const Json::Value& list)> shown;
    };
    // The returned lambda copies name and key, since it outlives this call. A package that is not
    // listed gives an empty string, which equals none of the values expected below.
    const auto field = [](const std::string& name, const std::string& key) {
        return [name, key](const Json::Value& list) {
            const Json::Value* entry = EntryOf(list, name);
            return entry != nullptr ? (*entry)["additional"][key].asString() : "";
        };
    };
    const auto version = [](const Json::Value& list) {
        const Json::Value* app = EntryOf(list, "app");
        return app != nullptr ? (*app)["version"].asString() : "";
    };
    const auto status = field("app", "status");
    const auto description = field("kept", "description");
    // The order matters: stop needs the app that start left running, and each case must begin with
    // its outcome not yet true. The last two differ in how INFO changes: sed -i puts a new file in
    // its place, while cat writes into the existing one, which leaves the directory entry as it
    // was.
    const Case cases[] = {
        {"install", "quorpkg install " + fresh,
         [](const auto& list) { return EntryOf(list, "fresh") != nullptr; }},
        {"upgrade", "quorpkg install " + upgrade, [&](const auto& list) { return version(list) == "1.1-2"; }},
        {"removal", "quorpkg uninstall gone",
         [](const auto& list) { return EntryOf(list, "gone") == nullptr; }},
        {"start", "quorpkg start app", [&](const auto& list) { return status(list) == "running"; }},
        {"stop", "quorpkg stop app", [&](const auto& list) { return status(list) == "stop"; }},
        {"INFO renamed into place", "sed -i 's/^description=.*/description=\"renamed\"/' " + info,
         [&](const auto& list) { return description(list) == "renamed"; }},
        {"INFO written over",
         "sed 's/^description=.*/description=\"written\"/' " + info + " >/tmp/info && cat /tmp/info >" + info,
         [&](const auto& list) { return description(list) == "written"; }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.change);
        ListAndMarkTheCache();
        const Json::Value before = Listed();
        ASSERT_TRUE(IsServedFromTheCache(before)) << before;
        // If the outcome held already, seeing it after the change would prove nothing.
        ASSERT_FALSE(each.shown(before)) << before;

        Shell(each.commands);
        const Json::Value after = Listed();
        EXPECT_TRUE(each.shown(after)) << after;
        EXPECT_FALSE(IsServedFromTheCache(after)) << after;
    }
}

// What a package's scripts and the settings answer is theirs to answer at each list, also when it changed
// without an operation of the library.
TEST(ListCache, AsksAfreshWhatNoRecordOfThePackagesHolds)
{
    // Both files must exist before the package starts, because the script reads its answers from
    // them.
    WriteFile("/tmp/state", "0");
    WriteFile("/tmp/log", "/var/log/kept.log");
    // With log the script prints the path in /tmp/log; with any other argument it exits with the
    // number in /tmp/state, so 0 at first and 3 after the first case.
    const std::string script =
        R"sh(if [ "$1" = log ]; then cat /tmp/log; else exit "$(cat /tmp/state)"; fi)sh";
    Shell("quorpkg install " + TestPackage("kept").Script("start-stop-status", script).Pack() +
          " && quorpkg start kept");
    const struct {
        const char* field;
        std::string change;
    } cases[] = {
        {"status", "echo 3 >/tmp/state"},
        {"log_path", "echo /var/log/other.log >/tmp/log"},
        {"autoupdate",
         "printf 'enable_pkg_autoupdate_all=yes\\npkg_autoupdate_all=yes\\n' >/etc/quorinfo.conf"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.field);
        // The temporary list lives until the return expression is done, and the lambda returns the
        // field by value, so nothing points into it afterwards. A list without kept would
        // dereference null.
        const auto value = [&each] {
            return (*EntryOf(Listed(each.field), "kept"))["additional"][each.field];
        };
        // This first list also gives the cache its chance to keep the old answer, which the second
        // call would then repeat.
        const Json::Value before = value();
        Shell(each.change);
        EXPECT_NE(value(), before) << before;
    }
}

} // namespace
} // namespace test
