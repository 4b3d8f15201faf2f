#include "support/lifecycle.h"
#include "support/processes.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <set>

namespace test {
namespace {

const std::string kDone = "/tmp/writer-done";
constexpr int kRounds = 6;

// What one list shows of each package: "package status".
Strings ListedStatuses()
{
    const Json::Value list = J(Shell("quorpkg list status"));
    Strings statuses;
    for (const Json::Value& entry : list["packages"]) {
        statuses.push_back(entry["id"].asString() + " " + entry["additional"]["status"].asString());
    }
    return statuses;
}

// While another process reinstalls, stops, starts, removes and installs a healthy package, a list shows it as
// it was before a step, as it is after, or as what the step does; never the state in between, which the
// package's status would call broken, or the script that is missing or cannot answer.
TEST(ListMoments, AListShowsAPackageBetweenTheStepsOfAnotherProcess)
{
    const std::string archive = TestPackage("demo", "1").Pack();
    Shell("quorpkg install " + archive + " && quorpkg start demo");
    ChildProcess writer([&] {
        for (int round = 0; round < kRounds; ++round) {
            Shell("quorpkg install " + archive +
                  " && quorpkg stop demo && quorpkg start demo && "
                  "quorpkg uninstall demo && quorpkg install " +
                  archive + " && quorpkg start demo");
        }
        WriteFile(kDone, "");
        return 0;
    });

    const std::set<std::string> inBetween = {"demo broken", "demo NA"};
    std::multiset<std::string> seen;
    int lists = 0;
    while (!Exists(kDone)) {
        for (const std::string& status : ListedStatuses()) {
            seen.insert(status);
        }
        ++lists;
    }
    EXPECT_EQ(writer.Wait(), 0);
    Strings wrong;
    for (const std::string& status : inBetween) {
        if (seen.contains(status)) {
            wrong.push_back(status + " x" + std::to_string(seen.count(status)));
        }
    }
    EXPECT_EQ(util::Join(wrong, ", "), "") << "in " << lists << " lists";
    EXPECT_EQ(ListedStatuses(), Strings{"demo running"});
}

} // namespace
} // namespace test
