/*
 * Runs the queries for installed packages, for the server's package list and for a start that
 * cannot succeed, against packages and a store that each test sets up for itself. A query fills a
 * Json::Value owned by the caller and returns a context with the error, so the tests look at both:
 * what the answer holds after success and, for a single package, that a failure leaves it
 * untouched. Lists are reduced to one field per entry and compared in order, which makes the
 * sorting part of what is checked.
 */
#include "quorpkg/operation.h"
#include "support/processes.h"
#include "support/store.h"

#include <quor/app_privilege.h>

#include <gtest/gtest.h>

#include <utility>

namespace test {
namespace {

using namespace QUORPackageOperation;

TEST(InstalledInfo, AnEmptySystemGivesAnEmptyListInPlaceOfTheOldAnswer)
{
    // The answer starts with a member of its own, so a query that only added its fields to the
    // value would fail the comparison of the whole.
    Json::Value list = J(R"({"earlier": 1})");
    ASSERT_FALSE(GetInstalledInfoList(true, "", "enu", {}, list)->HasError());
    EXPECT_EQ(Reparsed(list), J(R"({"packages": [], "total": 0})"));
}

TEST(InstalledInfo, ListsThePackagesByNameWithTheFieldsAskedFor)
{
    // Placed out of order and with one capital letter: the expected order is by byte value, where
    // "Z" (0x5A) comes before "a" (0x61).
    for (const char* name : {"b", "a", "Z"}) {
        TestPackage(name).Info("description_ger", "Ein Paket").Place();
    }
    Json::Value list;
    // "Description" is asked for with a capital but answered as "description", with the text of
    // description_ger because the language is "ger". A field that nobody knows is no error.
    ASSERT_FALSE(GetInstalledInfoList(true, "", "ger", {"Description", "unknown"}, list)->HasError());
    EXPECT_EQ(Each(list["packages"], "id"), (Strings{"Z", "a", "b"}));
    // JsonCpp holds a signed and an unsigned number to be unequal, so the 3U matches only a total
    // stored as unsigned.
    EXPECT_EQ(list["total"], 3U);
    EXPECT_EQ(list["packages"][0]["additional"]["description"], "Ein Paket");
}

TEST(InstalledInfo, GivesOnePackagesEntryOrLeavesTheAnswerAlone)
{
    TestPackage("demo").Place();
    Json::Value entry = "earlier";
    // The last name would lead back to the package placed above if it were joined to /var/packages
    // as a path, so it has to be refused as a name.
    for (const std::string name : {"missing", "", "../packages/demo"}) {
        const auto context = GetInstalledInfo(false, "", "enu", {}, entry, name);
        EXPECT_EQ(context->GetErrorCode(), 255) << name;
        EXPECT_TRUE(
            context->GetError()["cause"].asString().starts_with("pkg=[" + name + "] is no installed package"))
            << context->GetError();
        EXPECT_EQ(entry, "earlier");
    }
    ASSERT_FALSE(GetInstalledInfo(false, "", "enu", {"maintainer"}, entry, "demo")->HasError());
    EXPECT_EQ(entry["id"], "demo");
    EXPECT_EQ(entry["additional"]["maintainer"], "Tests");
}

TEST(InstalledInfo, AUserSeesThePackagesWhoseApplicationsAreGrantedOrOpenToAll)
{
    // The value is a list separated by spaces, and a grant for one application in it is enough to
    // show the package.
    TestPackage("granted").Info("qvxappname", "App.Other App.Granted").Place();
    // Claims the same application as "granted". Only one of the two claims counts, and this
    // package appears in no list below, not even in admin's.
    TestPackage("earlier_claim").Info("qvxappname", "App.Granted").Place();
    // Differs from the granted application in case alone. User nobody must not see it, which shows
    // that the names are compared exactly.
    TestPackage("secret").Info("qvxappname", "app.granted").Place();
    // A package without an application is listed for no one here, admin included.
    TestPackage("without_app").Place();
    TestPackage("open")
        .Info("qvxuidir", "ui")
        .Payload("ui/config", R"({"open.js": {"App.Open": {"type": "app", "allUsers": true}}})")
        .Place();
    ASSERT_GE(QLIBAppPrivUserAddOne("nobody", "App.Granted"), 0);

    // Gives the error's text in place of the ids, so one comparison covers success and failure.
    // The check of the total holds for an answer left null as well, since both sides are then 0.
    const auto seenBy = [](const std::string& user) {
        Json::Value list;
        const auto context = GetAppPrivilegedInstalledPackages(user, "enu", {}, list);
        EXPECT_EQ(list["total"].asUInt(), list["packages"].size());
        return context->HasError() ? Strings{context->GetErrorDescription()} : Each(list["packages"], "id");
    };
    EXPECT_EQ(seenBy("daemon"), Strings{"open"});
    EXPECT_EQ(seenBy("nobody"), (Strings{"granted", "open"}));
    EXPECT_EQ(seenBy("admin"), (Strings{"granted", "open", "secret"}));
    EXPECT_EQ(seenBy("no_such_user"), Strings{"Failed to get user allowed package names"});
}

TEST(ServerListQuery, FlattensTheChannelsOfTheSourceAskedFor)
{
    Store store;
    store.SetList(J(R"({"categories": [{"id": "tools"}],
        "packages": [{"package": "b", "version": "1.0"}, {"package": "Z", "version": "1.0"}],
        "beta_packages": [{"package": "b", "version": "2.0"}]})"));
    store.AddFeed("/feed", J(R"({"packages": [{"package": "community", "version": "1.0"}]})"));

    Json::Value list;
    // The second flag chooses the source: true for the store's own list, false for the other
    // feeds. The first one, set further down, demands a fresh fetch.
    ASSERT_FALSE(GetServerList(false, true, "enu", list)->HasError());
    EXPECT_EQ(list.getMemberNames(), (Strings{"beta_packages", "categories", "packages"}));
    EXPECT_EQ(Each(list["packages"], "package"), (Strings{"Z", "b"}));
    EXPECT_EQ(Each(list["beta_packages"], "version"), Strings{"2.0"});

    // The same value is used again, so the beta packages of the call before must give way to an
    // empty array and not linger.
    ASSERT_FALSE(GetServerList(false, false, "enu", list)->HasError());
    EXPECT_EQ(Each(list["packages"], "package"), Strings{"community"});
    EXPECT_EQ(list["beta_packages"], J("[]"));

    store.Stop();
    EXPECT_FALSE(GetServerList(false, true, "enu", list)->HasError()) << "it is cached";
    // With the store stopped, only the call that insists on a fresh list fails; the one before it
    // was answered from what had been fetched earlier.
    const auto failed = GetServerList(true, true, "enu", list);
    EXPECT_EQ(failed->GetErrorCode(), 295);
    EXPECT_EQ(failed->GetErrorDescription(), "Failed to get quor pkglist");
    EXPECT_EQ(failed->GetError("cause"),
              "The store's list of packages could not be fetched: check the network "
              "and the store's address; the system log names the address and the "
              "error.");

    // The other sources fail only for the file that names them.
    WriteFile("/usr/quor/etc/packages/feeds", "{");
    // Here the cause names the file to mend, where a failure of the store points to the network
    // and the system log.
    EXPECT_EQ(
        GetServerList(true, false, "enu", list)->GetError("cause"),
        "path=[/usr/quor/etc/packages/feeds] holds no JSON array of the other sources: mend it, or empty "
        "it for none.");
}

// A start or stop of a name that is no installed package says which, and where its INFO would be.
TEST(StartStopQuery, NamesThePackageThatCannotBeHad)
{
    // The first name is well formed but has no INFO, so the cause is the path. The second breaks
    // the rule for names, so the cause is the name and no path is mentioned.
    for (const auto& [name, cause] : {
             std::pair{"ghost", "path=[/var/packages/ghost/INFO] is missing or cannot be read"},
             {"../ghost", "pkg=[../ghost] is no name that a package can have"},
         }) {
        SCOPED_TRACE(name);
        // A failed name still has a context of its own in the batch, and at(0) throws if it does
        // not, which fails the test.
        const auto batch = StartPackages({name}, "", "enu", "");
        const OperationContext& context = batch->GetContexts().at(0);
        EXPECT_EQ(context.GetErrorDescription(), "cannot get package info");
        EXPECT_TRUE(context.GetError()["cause"].asString().starts_with(cause)) << context.GetError();
    }
}

} // namespace
} // namespace test
