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

    Vertex addVertex(const std::string& name);
    /// Ignored unless both vertices exist.
    void addEdge(Vertex from, Vertex to);
    /// The first vertex without an outgoing edge, or kNoVertex.
    Vertex noSuccessors() const;
    /// Removes the vertex, or the last one when there is no such vertex. Those after it move down by one.
    void deleteVertex(Vertex vertex);

    /// Moves the vertices into the result, each before those it depends on; ties come out last added first.
    /// False on a cycle: what could not be placed stays in the graph and leaves empty names in the result.
    bool topologicalSort();
    /// Empties the result and walks from `vertex`.
    void visit(Vertex vertex);
    /// Appends `vertex` and all it reaches that no walk has seen yet, each after those it depends on.
    void DFS(Vertex vertex);

    std::vector<std::string>& getResult() { return result_; }

private:
    struct Node {
        std::string name;
        std::set<std::size_t> successors;
        bool visited = false;
    };

    void RemoveNodes(const std::vector<bool>& removed);

    std::vector<Node> nodes_;
    std::vector<std::string> result_;
};

} // namespace QUORPackageTool
