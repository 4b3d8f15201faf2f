/*
 * Checks the orders that PackageManager derives from dependencies, the search for cycles before an
 * install, and the Graph with its edges. In these orders a package stands before what it needs,
 * the reverse of an installation's order. Some tests pass records made by Package, while others
 * place packages on the system for the manager to read. A cycle makes the ordering calls return
 * false.
 */
#include "quorpkg/graph.h"
#include "quorpkg/package_manager.h"
#include "support/constraints.h"
#include "support/package.h"

#include <gtest/gtest.h>

namespace test {
namespace {

using namespace QUORPackageTool;

PackageInfo Package(const std::string& name, const std::string& dependencies = "")
{
    PackageInfo info;
    info.package = name;
    if (!dependencies.empty()) {
        info.install_dep_packages = Constraints(dependencies.c_str());
    }
    return info;
}

TEST(Order, PutsDependersFirstAndReversesTies)
{
    // Tells an order left alone, as after a cycle, from one that was emptied, as for no packages.
    const Strings untouched = {"untouched"};
    // The order is filled from its end, and the lowest index that is free goes first: A, B and C
    // without dependencies become C, B, A. Only names matter here, so the contradictory "B>9:B<1"
    // still ties A to B, and names outside the list are ignored.
    const std::pair<std::vector<PackageInfo>, Strings> cases[] = {
        {{}, {}},
        {{Package("A"), Package("B"), Package("C")}, {"C", "B", "A"}},
        {{Package("A", "B>9:B<1"), Package("B", "C:Elsewhere"), Package("C")}, {"A", "B", "C"}},
        // A is placed as soon as B has freed it, ahead of C, which was ready before.
        {{Package("A", "B"), Package("B"), Package("C")}, {"C", "A", "B"}},
        {{Package("A", "B"), Package("B", "A"), Package("C")}, untouched},
        // Listing itself is no cycle.
        {{Package("A", "A:B"), Package("B", "B")}, {"A", "B"}},
    };
    // Copies each row, because the sort takes a pointer to packages that it may change while the
    // cases are const.
    for (auto [packages, expected] : cases) {
        Strings order = untouched;
        EXPECT_EQ(PackageManager().topologicalSortPkgs(&packages, order), expected != untouched);
        EXPECT_EQ(order, expected);
    }
}

TEST(Order, OfAnAncestryDropsWhatThePackageDoesNotNeed)
{
    // D and E need each other, but A needs neither.
    std::vector<PackageInfo> packages = {Package("A", "C:B:Elsewhere"), Package("B"), Package("C"),
                                         Package("D", "A:E"), Package("E", "D")};
    PackageManager manager;
    Strings order = {"untouched"};
    // A name that is not listed counts as success and leaves the order as it was.
    EXPECT_TRUE(manager.getAncestryDependencyOrder("Unlisted", packages, order));
    EXPECT_EQ(order, Strings{"untouched"});
    EXPECT_FALSE(manager.getAncestryDependencyOrder("D", packages, order));

    // Succeeds although D and E are still a cycle, since only what A reaches is judged.
    EXPECT_TRUE(manager.getAncestryDependencyOrder("A", packages, order));
    EXPECT_EQ(order, (Strings{"A", "C", "B"}));
    // The records are cut down and rearranged along with the names.
    EXPECT_EQ(NamesOf(packages), order);
}

TEST(Order, CopesWithALongLadderOfDependencies)
{
    constexpr int kRungs = 5000;
    std::vector<PackageInfo> packages;
    packages.reserve(kRungs);
    for (int i = 0; i < kRungs; ++i) {
        // Each rung needs the next two, so the number of paths grows exponentially, and a walk
        // that followed each path anew would not end in useful time. The last rungs name 5000 and
        // 5001, which are not in the list.
        packages.push_back(Package(std::to_string(i), std::to_string(i + 1) + ":" + std::to_string(i + 2)));
    }
    // Taken before the call, which may rearrange the records.
    const Strings expected = NamesOf(packages);
    Strings order;
    EXPECT_TRUE(PackageManager().getAncestryDependencyOrder("0", packages, order));
    EXPECT_TRUE(order == expected);
}

TEST(Order, OfTheInstalledPackagesFollowsTheirInfo)
{
    TestPackage("app").Info("install_dep_packages", "lib").Place();
    // This dependency comes from the package's conf file instead of its INFO.
    TestPackage("lib").Conf("PKG_DEPS", "[base]\n").Place();
    TestPackage("base").Place();
    PackageManager manager;

    Strings order;
    EXPECT_TRUE(manager.getDependencyOrder(order));
    EXPECT_EQ(order, (Strings{"app", "lib", "base"}));
    order.clear();
    // With true, "app" counts as a depender of "lib" even though it does not run.
    EXPECT_TRUE(manager.getDependencyOrder("lib", order, true));
    EXPECT_EQ(order, (Strings{"app", "lib"}));
    // Nothing runs, so nothing else has to stop.
    order.clear();
    EXPECT_TRUE(manager.getDependencyOrder("lib", order, false));
    EXPECT_EQ(order, Strings{"lib"});

    // Would close the ring base, app, lib, base.
    EXPECT_TRUE(HasDependencyCycle(Package("base", "app"), manager));
    EXPECT_FALSE(HasDependencyCycle(Package("new", "app:base"), manager));
    // An upgrade is judged by its own dependencies, not by those of the version it replaces.
    EXPECT_FALSE(HasDependencyCycle(Package("app", "base"), manager));
}

TEST(Order, KeepsNoArchiveOutForACycleThatIsNotItsOwn)
{
    TestPackage("self").Info("install_dep_packages", "self").Place();
    TestPackage("ping").Info("install_dep_packages", "pong").Place();
    TestPackage("pong").Info("install_dep_packages", "ping").Place();
    PackageManager manager;

    // In turn: no dependency, a package that lists itself, a member of a foreign cycle, and the
    // new package itself.
    for (const char* dependencies : {"", "self", "ping", "new"}) {
        SCOPED_TRACE(dependencies);
        EXPECT_FALSE(HasDependencyCycle(Package("new", dependencies), manager));
    }
    EXPECT_FALSE(HasDependencyCycle(Package("self", "self"), manager));
    EXPECT_TRUE(HasDependencyCycle(Package("ping", "pong"), manager));
    // "new" is not installed and leads nowhere, but the installed "ping" leads back to "pong".
    EXPECT_TRUE(HasDependencyCycle(Package("pong", "new:ping"), manager));
}

TEST(Graph, RenumbersItsEdgesWhenAVertexIsDeleted)
{
    Graph graph(4);
    for (const char* name : {"A", "B", "C", "D"}) {
        graph.addVertex(name);
    }
    graph.addEdge(0, 3);
    graph.addEdge(2, 1);
    graph.addEdge(3, 2);
    // The edges form the chain A, D, C, B, so only B at 1 has no successor.
    EXPECT_EQ(graph.noSuccessors(), 1);

    // C moves from 2 to 1 and D from 3 to 2, and the edges must follow them.
    graph.deleteVertex(1);
    graph.visit(0);
    EXPECT_EQ(graph.getResult(), (Strings{"C", "D", "A"}));
    // Joins C to A and so closes the ring, which leaves no vertex without a successor.
    graph.addEdge(1, 0);
    EXPECT_EQ(graph.noSuccessors(), Graph::kNoVertex);
}

TEST(Graph, MovesARowUpAndAColumnLeft)
{
    Graph graph(3);
    for (const char* name : {"A", "B", "C"}) {
        graph.addVertex(name);
    }
    graph.addEdge(1, 2);
    // A and C both have no successor; the lower index is given.
    EXPECT_EQ(graph.noSuccessors(), 0);
    // Row 0 takes over row 1, which keeps its own content. Now A and B both need C, and only C at
    // 2 needs nothing.
    graph.moveRowUp(0, 3);
    EXPECT_EQ(graph.noSuccessors(), 2);

    // Whoever depends on C now also depends on B.
    graph.moveColLeft(1, 3);
    // The shift also made B depend on itself, which must not keep the visit from ending.
    graph.visit(0);
    EXPECT_EQ(graph.getResult(), (Strings{"C", "B", "A"}));
}

} // namespace
} // namespace test
