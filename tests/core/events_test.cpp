#include "quorpkg/events.h"
#include "support/files.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using QUORPackageCore::PackageEventServiceImpl;

TEST(EventBus, CallsPlainHandlersFirstAndEachKindInOrder)
{
    PackageEventServiceImpl bus;
    Strings calls;
    bus.on("e", [&](const std::string& event, const Json::Value& data) {
        calls.push_back(event + data.asString());
    });
    bus.on("e", [&] { calls.emplace_back("plain 1"); });
    bus.on("e", [&](const std::string&, const Json::Value&) { calls.emplace_back("data 2"); });
    bus.on("e", [&] { calls.emplace_back("plain 2"); });

    bus.emit("E", "!");
    bus.emit("e", "!");
    EXPECT_EQ(calls, (Strings{"plain 1", "plain 2", "e!", "data 2"}));
}

TEST(EventBus, AHandlerAddedDuringAnEmitRunsOnlyIfItsKindIsStillToCome)
{
    constexpr int kEnoughToGrowTheList = 100;
    PackageEventServiceImpl bus;
    int plainCalls = 0;
    int dataCalls = 0;
    bus.on("e", [&] {
        for (int i = 0; i < kEnoughToGrowTheList; ++i) {
            bus.on("e", [&] { ++plainCalls; });
        }
        bus.on("e", [&](const std::string&, const Json::Value&) { ++dataCalls; });
    });

    bus.emit("e", {});
    EXPECT_EQ(plainCalls, 0);
    EXPECT_EQ(dataCalls, 1);
    bus.emit("e", {});
    EXPECT_EQ(plainCalls, kEnoughToGrowTheList);
}

TEST(EventBus, AnExceptionEndsOnlyThatEmit)
{
    PackageEventServiceImpl bus;
    int calls = 0;
    bus.on("e", [](const std::string&, const Json::Value& data) { data.asInt(); });
    bus.on("e", [&](const std::string&, const Json::Value&) { ++calls; });

    EXPECT_THROW(bus.emit("e", "no number"), std::exception);
    EXPECT_EQ(calls, 0);
    bus.emit("e", 1);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace test
