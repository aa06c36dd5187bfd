#include "gtpspr/ParallelScan.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

#include "gtpspr/Interrupt.h"
#include "gtpspr/Search.h"
#include "tree/Globals.h"
#include "tree/Input.h"
#include "tree/Ranks.h"

namespace gtpspr {

namespace {

std::int32_t placeOf(const SpeciesNode* x) { return x == nullptr ? -1 : static_cast<std::int32_t>(x->idx); }

}  // namespace

void SearchTreeState::capture(Heuristic& from) {
    const auto& nodes = from.speciesTree->nodes;
    links.resize(3 * nodes.size());
    colors.resize(nodes.size());
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        SpeciesNode* x = nodes[k];
        links[3 * k] = placeOf(x->parent());
        links[3 * k + 1] = placeOf(x->child(0));
        links[3 * k + 2] = placeOf(x->child(1));
        colors[k] = x->color;
    }
    rootEdges.resize(2 * from.unrootedGeneTrees.size());
    for (std::size_t i = 0; i < from.unrootedGeneTrees.size(); ++i) {
        GeneNodeUnrooted* r = from.unrootedGeneTrees[i]->root;
        const bool edge = r->child(0) != nullptr && r->child(1) != nullptr;
        rootEdges[2 * i] = edge ? r->child(0)->idx : 0;
        rootEdges[2 * i + 1] = edge ? r->child(1)->idx : 0;
    }
}

void SearchTreeState::apply(Heuristic& to) const {
    auto& nodes = to.speciesTree->nodes;
    auto at = [&](std::int32_t k) { return k < 0 ? nullptr : nodes[static_cast<std::size_t>(k)]; };
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        SpeciesNode* x = nodes[k];
        x->parent() = at(links[3 * k]);
        x->child(0) = at(links[3 * k + 1]);
        x->child(1) = at(links[3 * k + 2]);
        x->color = colors[k];
        if (x->parent() == nullptr) to.speciesTree->root = x;
    }
    for (std::size_t i = 0; i < to.unrootedGeneTrees.size(); ++i) {
        GeneTreeUnrooted& g = *to.unrootedGeneTrees[i];
        GeneNodeUnrooted* r = g.root;
        if (r->child(0) == nullptr || r->child(1) == nullptr) continue;
        const std::uint32_t a = rootEdges[2 * i], b = rootEdges[2 * i + 1];
        if (r->child(0)->idx == a && r->child(1)->idx == b) continue;
        g.reroot(g.nodes[a], g.nodes[b]);
    }
}

void evaluatePruned(Heuristic& engine, SpeciesNode* v, bool perPosition) {
    engine.computeGeneDuplications(v, perPosition);
}

// A worker's copy of the trees: its engine records what it offers.
class ParallelScan::Replica final : public Heuristic {
public:
    std::vector<Offer>* sink = nullptr;
    double ceiling = std::numeric_limits<double>::infinity();
    void scoreComputed(SpeciesNode& target, double duplications, double losses) override {
        if (mayTake(duplications, losses, ceiling)) sink->push_back({target.idx, duplications, losses});
    }
    void run(std::ostream&, ReRoot) override {}
    double getCurrentScore() override { return 0; }
};

ParallelScan::ParallelScan(Heuristic& search_, const std::string& text_, int workers)
    : search(search_), text(text_) {
    nodeCount = static_cast<int>(search.speciesTree->nodes.size());
    rank = ranks::index();
    rankCount = ranks::count();
    // Each rank evaluates every rankCount-th node.
    workers = std::max(1, std::min(workers, (nodeCount - 1 + rankCount - 1) / rankCount));
    recorded.resize(static_cast<std::size_t>(nodeCount));
    done.assign(static_cast<std::size_t>(nodeCount), 0);
    pool = std::make_unique<WorkerPool>(workers);
    workspaces.resize(static_cast<std::size_t>(pool->size()));
}

void ParallelScan::makeReplicas() {
    if (!replicas.empty()) return;
    replicas.resize(static_cast<std::size_t>(pool->size()));
    // The replicas tell nothing: the search has told what the input holds.
    const bool wasQuiet = quiet;
    const bool wasMuted = warningsMuted;
    quiet = true;
    warningsMuted = true;
    try {
        pool->onEveryWorker([this](int w) { readReplica(w); });
    } catch (...) {
        quiet = wasQuiet;
        warningsMuted = wasMuted;
        replicas.clear();
        throw;
    }
    quiet = wasQuiet;
    warningsMuted = wasMuted;
}

void ParallelScan::readReplica(int worker) {
    auto replica = std::make_unique<Replica>();
    replica->announceReading = false;
    replica->setCostModel(search.model());
    std::istringstream stream(text);
    Input input(&stream, 1, 1);
    replica->readTrees(input);
    replica->createLeafMapping();
    replicas[static_cast<std::size_t>(worker)] = std::move(replica);
}

ParallelScan::~ParallelScan() {
    if (replicas.empty()) return;
    try {
        pool->onEveryWorker([this](int w) { replicas[static_cast<std::size_t>(w)].reset(); });
    } catch (...) {
        replicas.clear();
    }
}

void ParallelScan::orderNodes() {
    std::vector<std::int64_t>& time = lastTime[perPosition ? 1 : 0];
    time.resize(static_cast<std::size_t>(nodeCount), 0);
    order.clear();
    for (int k = rank; k < nodeCount; k += rankCount) order.push_back(k);  // each rank every rankCount-th node
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return time[static_cast<std::size_t>(a)] > time[static_cast<std::size_t>(b)];
    });
}

template <class EvaluateOne>
void ParallelScan::takeNodes(EvaluateOne&& evaluateOne) {
    std::vector<std::int64_t>& time = lastTime[perPosition ? 1 : 0];
    const int count = static_cast<int>(order.size());
    try {
        for (;;) {
            if (interruptFlag) return;  // the nodes not yet taken stay undone
            const int taken = next.fetch_add(1, std::memory_order_relaxed);
            if (taken >= count) return;
            const auto i = static_cast<std::size_t>(order[static_cast<std::size_t>(taken)]);
            recorded[i].clear();
            if (search.speciesTree->nodes[i] != search.speciesTree->root) {
                const auto start = std::chrono::steady_clock::now();
                evaluateOne(i, recorded[i]);
                time[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                              .count();
            }
            done[i] = 1;
        }
    } catch (...) {
        next.store(count);
        throw;
    }
}

void ParallelScan::work(int worker) {
    Replica& replica = *replicas[static_cast<std::size_t>(worker)];
    state.apply(replica);
    replica.ceiling = ceiling;
    replica.beginScan();
    takeNodes([&](std::size_t i, std::vector<Offer>& into) {
        replica.sink = &into;
        evaluatePruned(replica, replica.speciesTree->nodes[i], perPosition);
    });
}

void ParallelScan::workShared(int worker) {
    engine::Workspace<double>& ws = workspaces[static_cast<std::size_t>(worker)];
    takeNodes([&](std::size_t i, std::vector<Offer>& into) {
        const SpeciesNode* v = search.speciesTree->nodes[i];
        search.evaluateInto(ws, v, perPosition);
        search.forEachOfferIn(ws, v, [&](const SpeciesNode& x) {
            const auto at = static_cast<std::size_t>(ws.number[x.idx]);
            if (mayTake(ws.score[at], ws.lossScore[at], ceiling)) into.push_back({x.idx, ws.score[at], ws.lossScore[at]});
        });
    });
}

void ParallelScan::mapLeaves() {
    search.createLeafMapping(onPool());
}

double ParallelScan::currentCost() {
    return search.currentCost(onPool(), workspaces);
}

const std::vector<Heuristic::Rooting>& ParallelScan::cheapestRootings() {
    search.prepareRootings(onPool());
    const int count = static_cast<int>(search.unrootedGeneTrees.size());
    rootings.assign(static_cast<std::size_t>(count), Heuristic::Rooting{});
    std::atomic<int> taken{0};
    // Blocks of up to 16 trees, at least eight per worker where there are
    // enough trees (a few dozen large trees spread over every worker).
    const int block = std::clamp(count / (8 * pool->size()), 1, 16);
    pool->onEveryWorker([&](int w) {
        engine::Workspace<double>& ws = workspaces[static_cast<std::size_t>(w)];
        search.holdSpeciesTree(ws);
        for (int first = taken.fetch_add(block); first < count; first = taken.fetch_add(block))
            for (int i = first; i < std::min(count, first + block); ++i) {
                const auto at = static_cast<std::size_t>(i);
                if (!search.unrootedGeneTrees[at]->root->isLeaf()) rootings[at] = search.cheapestRootingIn(ws, at);
            }
    });
    return rootings;
}

std::size_t ParallelScan::rootingCosts(const std::vector<SpeciesNode*>& above, std::vector<Heuristic::Totals>& costs) {
    search.prepareRootings(onPool());
    const std::size_t count = above.size();
    costs.assign(count, Heuristic::Totals{});
    std::vector<unsigned char> costed(count, 0);
    std::atomic<std::size_t> taken{0};
    pool->onEveryWorker([&](int w) {
        engine::Workspace<double>& ws = workspaces[static_cast<std::size_t>(w)];
        for (;;) {
            if (interruptFlag) return;  // the rootings not yet taken stay uncosted
            const std::size_t k = taken.fetch_add(1, std::memory_order_relaxed);
            if (k >= count) return;
            ws.copyTopology(*search.speciesTree);
            rerootAbove(ws, static_cast<std::int32_t>(above[k]->idx));
            costs[k] = search.cheapestRootingCostIn(ws);
            costed[k] = 1;
        }
    });
    std::size_t complete = 0;
    while (complete < count && costed[complete]) ++complete;
    if (rankCount > 1) {
        // Every rank takes the same rootings; an interrupt of any rank
        // raised on all.
        complete = static_cast<std::size_t>(ranks::minOf(static_cast<int>(complete)));
        if (ranks::maxOf(interruptPending.load() | interruptFlag.load()) != 0) interruptFlag = 1;
    }
    return complete;
}

int ParallelScan::evaluate(bool perPosition_, double ceiling_) {
    perPosition = perPosition_;
    ceiling = ceiling_;
    const bool shared = search.evaluatesInWorkspaces(perPosition);
    if (shared) {
        search.prepareEvaluations(onPool(), workspaces);
    } else {
        makeReplicas();
        state.capture(search);
    }
    std::fill(done.begin(), done.end(), 0);
    orderNodes();
    next.store(0);
    pool->onEveryWorker([this, shared](int w) {
        if (shared)
            workShared(w);
        else
            work(w);
    });
    int complete = 0;
    if (rankCount == 1) {
        while (complete < nodeCount && done[static_cast<std::size_t>(complete)]) ++complete;
        return complete;
    }
    // Every rank's offers to every rank; the nodes complete on every rank up
    // to the first one a rank left undone; an interrupt of any rank raised
    // on all.
    int firstUndone = nodeCount;
    std::string mine;
    auto pack = [&](const void* data, std::size_t size) { mine.append(static_cast<const char*>(data), size); };
    for (int k = rank; k < nodeCount; k += rankCount) {
        const auto i = static_cast<std::size_t>(k);
        if (!done[i]) {
            firstUndone = std::min(firstUndone, k);
            continue;
        }
        const std::uint32_t head[2] = {static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(recorded[i].size())};
        pack(head, sizeof head);
        pack(recorded[i].data(), recorded[i].size() * sizeof(Offer));
    }
    for (const std::string& theirs : ranks::allGather(mine)) {
        for (std::size_t at = 0; at < theirs.size();) {
            std::uint32_t head[2];
            std::memcpy(head, theirs.data() + at, sizeof head);
            at += sizeof head;
            std::vector<Offer>& into = recorded[head[0]];
            into.resize(head[1]);
            std::memcpy(into.data(), theirs.data() + at, head[1] * sizeof(Offer));
            at += head[1] * sizeof(Offer);
            done[head[0]] = 1;
        }
    }
    complete = ranks::minOf(firstUndone);
    if (ranks::maxOf(interruptPending.load() | interruptFlag.load()) != 0) interruptFlag = 1;
    return complete;
}

}  // namespace gtpspr
