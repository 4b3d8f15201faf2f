#pragma once

#include "quorpkg/export.h"

#include <set>
#include <string>
#include <vector>

namespace QUORPackageTool {

/// A directed graph of package names, in which an edge leads from a package to one that it depends on.
/// Vertices are numbered from 0 in the order in which they were added.
class QUORPKG_API Graph {
public:
    using Vertex = unsigned long long;
    static constexpr Vertex kNoVertex = ~Vertex{0};

    /// `capacity` is the number of vertices to expect.
    explicit Graph(unsigned long long capacity);
    ~Graph();

    Vertex addVertex(const std::string& name);
    /// Ignored unless both vertices exist.
    void addEdge(Vertex from, Vertex to);
    /// The first vertex without an outgoing edge, or kNoVertex.
    Vertex noSuccessors();
    /// Removes the vertex, or the last one when there is no such vertex. Those after it move down by one.
    void deleteVertex(Vertex vertex);
    /// Gives `row` the edges of the row below it, among the first `n` vertices.
    void moveRowUp(Vertex row, Vertex n);
    /// Gives the first `n` vertices an edge to `col` where they have one to the vertex after it.
    void moveColLeft(Vertex col, Vertex n);

    /// Moves the vertices into the result, each before those it depends on; ties come out last added first.
    /// False on a cycle: what could not be placed stays in the graph and leaves empty names in the result.
    bool topologicalSort();
    /// Empties the result and walks from `vertex`.
    void visit(Vertex vertex);
    /// Appends `vertex` and all it reaches that no walk has seen yet, each after those it depends on.
    void DFS(Vertex vertex);

    std::vector<std::string>& getResult();

private:
    struct Node {
        std::string name;
        std::set<std::size_t> successors;
        bool visited = false;
    };

    QUORPKG_LOCAL void RemoveNodes(const std::vector<bool>& removed);

    std::vector<Node> nodes_;
    std::vector<std::string> result_;
};

} // namespace QUORPackageTool
