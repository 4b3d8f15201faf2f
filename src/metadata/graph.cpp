#include "quorpkg/graph.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace QUORPackageTool {

Graph::Graph(unsigned long long capacity)
{
    nodes_.reserve(static_cast<std::size_t>(capacity));
}

Graph::~Graph() = default;

Graph::Vertex Graph::addVertex(const std::string& name)
{
    nodes_.emplace_back().name = name;
    return nodes_.size() - 1;
}

void Graph::addEdge(Vertex from, Vertex to)
{
    if (from < nodes_.size() && to < nodes_.size()) {
        nodes_[static_cast<std::size_t>(from)].successors.insert(static_cast<std::size_t>(to));
    }
}

Graph::Vertex Graph::noSuccessors()
{
    const auto found = std::ranges::find_if(nodes_, [](const Node& node) { return node.successors.empty(); });
    return found == nodes_.end() ? kNoVertex : static_cast<Vertex>(found - nodes_.begin());
}

void Graph::deleteVertex(Vertex vertex)
{
    if (nodes_.empty()) {
        return;
    }
    std::vector<bool> removed(nodes_.size());
    removed[static_cast<std::size_t>(std::min<Vertex>(vertex, nodes_.size() - 1))] = true;
    RemoveNodes(removed);
}

void Graph::moveRowUp(Vertex row, Vertex n)
{
    if (row + 1 >= nodes_.size()) {
        return;
    }
    std::set<std::size_t>& target = nodes_[static_cast<std::size_t>(row)].successors;
    std::erase_if(target, [n](std::size_t col) { return col < n; });
    for (const std::size_t col : nodes_[static_cast<std::size_t>(row + 1)].successors) {
        if (col < n) {
            target.insert(col);
        }
    }
}

void Graph::moveColLeft(Vertex col, Vertex n)
{
    for (std::size_t row = 0; row < n && row < nodes_.size(); ++row) {
        std::set<std::size_t>& successors = nodes_[row].successors;
        if (successors.contains(static_cast<std::size_t>(col + 1))) {
            successors.insert(static_cast<std::size_t>(col));
        } else {
            successors.erase(static_cast<std::size_t>(col));
        }
    }
}

std::vector<std::string>& Graph::getResult()
{
    return result_;
}

void Graph::RemoveNodes(const std::vector<bool>& removed)
{
    std::vector<std::size_t> newIndex(nodes_.size());
    std::vector<Node> kept;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        newIndex[i] = kept.size();
        if (!removed[i]) {
            kept.push_back(std::move(nodes_[i]));
        }
    }
    for (Node& node : kept) {
        std::set<std::size_t> successors;
        for (const std::size_t successor : node.successors) {
            if (!removed[successor]) {
                successors.insert(newIndex[successor]);
            }
        }
        node.successors = std::move(successors);
    }
    nodes_ = std::move(kept);
}

bool Graph::topologicalSort()
{
    const std::size_t count = nodes_.size();
    std::vector<std::vector<std::size_t>> predecessors(count);
    std::vector<std::size_t> waitingFor(count);
    // Always placing the lowest ready vertex next is what decides ties.
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t i = 0; i < count; ++i) {
        for (const std::size_t successor : nodes_[i].successors) {
            predecessors[successor].push_back(i);
        }
        waitingFor[i] = nodes_[i].successors.size();
        if (waitingFor[i] == 0) {
            ready.push(i);
        }
    }

    result_.assign(count, "");
    std::vector<bool> placed(count);
    for (std::size_t position = count; !ready.empty();) {
        const std::size_t next = ready.top();
        ready.pop();
        result_[--position] = nodes_[next].name;
        placed[next] = true;
        for (const std::size_t predecessor : predecessors[next]) {
            if (--waitingFor[predecessor] == 0) {
                ready.push(predecessor);
            }
        }
    }
    RemoveNodes(placed);
    return nodes_.empty();
}

void Graph::visit(Vertex vertex)
{
    result_.clear();
    DFS(vertex);
}

void Graph::DFS(Vertex vertex)
{
    // An explicit stack, because a chain of dependencies may be thousands deep.
    struct Step {
        const Node* node;
        std::set<std::size_t>::const_iterator next;
    };
    std::vector<Step> path;
    const auto enter = [&path](Node& node) {
        if (!std::exchange(node.visited, true)) {
            path.push_back({&node, node.successors.begin()});
        }
    };

    if (vertex < nodes_.size()) {
        enter(nodes_[static_cast<std::size_t>(vertex)]);
    }
    while (!path.empty()) {
        Step& step = path.back();
        if (step.next != step.node->successors.end()) {
            enter(nodes_[*step.next++]);
        } else {
            result_.push_back(step.node->name);
            path.pop_back();
        }
    }
}

} // namespace QUORPackageTool
