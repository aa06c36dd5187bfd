// Phase 1 of the default run (the leaf-adding generator: starting triple, then
// the insertion steps) by the fast path (the triplet scorer and the insertion
// scorer) and by the straightforward one (one engine evaluation per triple and
// one per missing species in every insertion step).
//
//   gtps_leafadd_bench [--seed S] [--engine-full | --engine-sample K] [--insertion-stride D]
//                      [--no-insertions] FILE...
//
// Each FILE holds gene trees only (as the generator reads them: every tree
// rooted, a three-child top resolved at random from rand(), which is seeded
// with S before each read).  Per file one line:
//
//   leafadd_phase1 file=F species=N genetrees=G triples=T insertion_evaluations=V
//     fast_triplet_seconds=A fast_insertion_seconds=I fast_phase1_seconds=A+I
//     triplet_best=C triplet_candidates=K score=D
//     engine_triplet_seconds=E engine_insertion_seconds=J engine_phase1_seconds=E+J
//     triplet_speedup=E/A insertion_speedup=J/I phase1_speedup=(E+J)/(A+I)
//     same_candidates=0|1 same_tree=0|1
//
// (on one line).  The engine's insertion steps run in a second run from the
// same seed (its triplet phase by the scorer): every step with
// --insertion-stride 1 (the default); with D > 1 only every D-th step uses the
// engine (the others the scorer, which takes the same choices), and J is
// extrapolated from the engine's evaluations to all V of them (the field is
// then engine_insertion_seconds_est).  same_tree: that run's tree and final
// score equal the fast run's.  With --engine-full the engine's triplet phase
// is run in full and same_candidates compares its candidates; otherwise the
// engine scores only K triples spread evenly over the lexicographic order
// (default 300), E is extrapolated by T / K (engine_triplet_seconds_est,
// estimate=1 engine_sampled_triples=K), and sample_costs_equal tells whether
// the engine's costs of those triples equal the scorer's.  Fields derived
// from an estimate end in _est.  With --no-insertions the insertion steps
// are skipped.  Reading is not timed.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "buildtree/LEAFADD/FastTriplets.h"
#include "buildtree/LEAFADD/HeuristicSecond.h"
#include "buildtree/LEAFADD/TestSeam.h"
#include "tree/Globals.h"
#include "tree/Input.h"
#include "tree/LargeStack.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Options {
    unsigned seed = 1;
    bool engineFull = false;
    std::size_t engineSample = 300;
    bool insertions = true;
    std::size_t insertionStride = 1;
    std::vector<std::string> files;
};

// Records the costs of the positions the engine offers, in order.
class RecordingGenerator : public buildtree::HeuristicSecond {
public:
    std::vector<std::uint32_t> offered;
    void scoreComputed(SpeciesNode&, std::uint32_t duplications, std::uint32_t losses) override {
        offered.push_back(duplications + losses);
    }
};

// The generator's progress goes to standard output whatever quiet says; it
// is collected here instead.
class CaptureCout {
public:
    CaptureCout() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CaptureCout() { std::cout.rdbuf(saved_); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* saved_;
};

bool readInto(buildtree::HeuristicSecond& gen, const std::string& path, unsigned seed) {
    std::ifstream stream(path);
    if (!stream) {
        std::cerr << "gtps_leafadd_bench: cannot open " << path << "\n";
        return false;
    }
    std::srand(seed);
    Input input(&stream, 1, 1);
    gen.readTrees(input);
    return true;
}

struct RunResult {
    std::size_t species = 0;
    double tripletSeconds = 0;
    double insertionSeconds = 0;        // all insertion steps (starting tree included)
    double engineStepSeconds = 0;       // the steps scored by the engine
    std::size_t evaluations = 0;        // species evaluated over all steps
    std::size_t engineEvaluations = 0;  // of which by the engine
    std::uint32_t tripletBest = 0;
    std::vector<std::array<int, 3>> candidates;
    std::string tree;
    std::string score;  // the final score line's number, empty without insertion steps
};

// prepareSpecies + the triplet phase timed; then, when asked, the starting
// tree and the insertion steps timed, every stride-th step (0: none) scored
// by the engine and timed apart.
RunResult runGenerator(buildtree::HeuristicSecond& gen, bool insertions, std::size_t stride) {
    RunResult r;
    CaptureCout capture;
    auto start = Clock::now();
    gen.prepareSpecies();
    r.species = gen.speciesNames.size();
    gen.scoreTriples(opt);
    r.tripletSeconds = since(start);
    r.tripletBest = gen.bestScore;
    for (auto& t : gen.tripCandidates) r.candidates.push_back({t.index1, t.index2, t.index3});
    if (!insertions) return r;
    start = Clock::now();
    gen.buildStartingTree(opt);
    for (std::size_t step = 0; !gen.speciesNames.empty(); ++step) {
        const std::size_t m = gen.speciesNames.size();
        const bool byEngine = stride != 0 && step % stride == 0;
        buildtree::TestSeam::setScorers(gen, buildtree::TestSeam::byEngine(false, byEngine));
        const auto stepStart = Clock::now();
        gen.insertOneSpecies(opt);
        if (byEngine) {
            r.engineStepSeconds += since(stepStart);
            r.engineEvaluations += m;
        }
        r.evaluations += m;
    }
    r.insertionSeconds = since(start);
    std::ostringstream out;
    gen.writeTree(out);
    r.tree = out.str();
    const std::string text = capture.text();
    const std::string key = "The gene duplication + loss score is: ";
    const std::size_t at = text.find(key);
    if (at != std::string::npos) {
        std::size_t end = at + key.size();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        r.score = text.substr(at + key.size(), end - at - key.size());
    }
    return r;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int benchFile(const std::string& path, const Options& options) {
    buildtree::HeuristicSecond fast;
    if (!readInto(fast, path, options.seed)) return 1;
    const std::size_t geneTrees = fast.rootedGeneTrees.size() + fast.unrootedGeneTrees.size();
    const RunResult f = runGenerator(fast, options.insertions, 0);
    const std::size_t n = f.species;
    const double triples = static_cast<double>(n) * static_cast<double>(n - 1) * static_cast<double>(n - 2) / 6.0;

    std::printf("leafadd_phase1 file=%s species=%zu genetrees=%zu triples=%.0f", baseName(path).c_str(), n, geneTrees,
                triples);
    if (options.insertions) std::printf(" insertion_evaluations=%zu", f.evaluations);
    std::printf(" fast_triplet_seconds=%.3f", f.tripletSeconds);
    if (options.insertions)
        std::printf(" fast_insertion_seconds=%.3f fast_phase1_seconds=%.3f", f.insertionSeconds,
                    f.tripletSeconds + f.insertionSeconds);
    std::printf(" triplet_best=%u triplet_candidates=%zu", f.tripletBest, f.candidates.size());
    if (!f.score.empty()) std::printf(" score=%s", f.score.c_str());

    // The engine's triplet phase: in full, or a sample extrapolated.
    double engineTriplets = 0;
    bool tripletsEstimated = false;
    if (options.engineFull) {
        buildtree::HeuristicSecond engine(buildtree::TestSeam::byEngine(true, false));
        if (!readInto(engine, path, options.seed)) return 1;
        const RunResult e = runGenerator(engine, false, 0);
        engineTriplets = e.tripletSeconds;
        std::printf(" engine_triplet_seconds=%.3f triplet_speedup=%.1f", engineTriplets,
                    engineTriplets / f.tripletSeconds);
        std::printf(" same_candidates=%d", e.candidates == f.candidates && e.tripletBest == f.tripletBest ? 1 : 0);
    } else {
        // Triples spread evenly over the lexicographic order.
        const std::size_t total = static_cast<std::size_t>(triples);
        const std::size_t k = std::min(options.engineSample, total);
        std::vector<std::array<int, 3>> sample;
        std::size_t index = 0;
        for (int a = 0; a < static_cast<int>(n) && sample.size() < k; ++a)
            for (int b = a + 1; b < static_cast<int>(n) && sample.size() < k; ++b)
                for (int c = b + 1; c < static_cast<int>(n) && sample.size() < k; ++c, ++index)
                    if (index == sample.size() * total / k) sample.push_back({a, b, c});

        RecordingGenerator engine;
        if (!readInto(engine, path, options.seed)) return 1;
        {
            CaptureCout quietPrepare;
            engine.prepareSpecies();
        }
        engine.tripletPhase = true;
        const auto start = Clock::now();
        for (const auto& t : sample) engine.evaluateTriple(t[0], t[1], t[2], opt);
        const double sampled = since(start);

        buildtree::FastTripletScorer scorer(engine.rootedGeneTrees, engine.speciesNames);
        bool equal = engine.offered.size() == 3 * sample.size();
        for (std::size_t i = 0; equal && i < sample.size(); ++i) {
            const auto& t = sample[i];
            const auto direct = scorer.scoreTriple(t[0], t[1], t[2]);
            const auto paired = scorer.scoreFirst(t[0])[static_cast<std::size_t>(t[1]) * n + static_cast<std::size_t>(t[2])];
            for (std::size_t p = 0; p < 3; ++p)
                if (engine.offered[3 * i + p] != direct[p] || direct[p] != paired[p]) equal = false;
        }
        engineTriplets = sampled * triples / static_cast<double>(sample.size());
        tripletsEstimated = true;
        std::printf(" estimate=1 engine_sampled_triples=%zu engine_sample_seconds=%.3f engine_triplet_seconds_est=%.1f",
                    sample.size(), sampled, engineTriplets);
        std::printf(" triplet_speedup_est=%.0f", engineTriplets / f.tripletSeconds);
        std::printf(" sample_costs_equal=%d", equal ? 1 : 0);
    }

    // The engine's insertion steps, in a second run.
    if (options.insertions) {
        buildtree::HeuristicSecond engine;
        if (!readInto(engine, path, options.seed)) return 1;
        const RunResult e = runGenerator(engine, true, options.insertionStride);
        const bool insertionsEstimated = e.engineEvaluations != e.evaluations;
        const double engineInsertions =
            e.engineEvaluations == 0 ? 0
                                     : e.engineStepSeconds * static_cast<double>(e.evaluations) /
                                           static_cast<double>(e.engineEvaluations);
        const char* insertionTag = insertionsEstimated ? "_est" : "";
        const char* phaseTag = insertionsEstimated || tripletsEstimated ? "_est" : "";
        std::printf(" engine_insertion_evaluations=%zu engine_insertion_seconds%s=%.3f insertion_speedup%s=%.1f",
                    e.engineEvaluations, insertionTag, engineInsertions, insertionTag,
                    engineInsertions / f.insertionSeconds);
        std::printf(" engine_phase1_seconds%s=%.1f phase1_speedup%s=%.1f", phaseTag, engineTriplets + engineInsertions,
                    phaseTag, (engineTriplets + engineInsertions) / (f.tripletSeconds + f.insertionSeconds));
        std::printf(" same_tree=%d", e.tree == f.tree && e.score == f.score ? 1 : 0);
    }
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

const char* usage =
    "usage: gtps_leafadd_bench [--seed S] [--engine-full | --engine-sample K] [--insertion-stride D]\n"
    "                          [--no-insertions] FILE...\n";

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seed" && i + 1 < argc) {
            opt.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--engine-full") {
            opt.engineFull = true;
        } else if (a == "--engine-sample" && i + 1 < argc) {
            opt.engineSample = std::strtoul(argv[++i], nullptr, 10);
            if (opt.engineSample == 0) opt.engineSample = 1;
        } else if (a == "--insertion-stride" && i + 1 < argc) {
            opt.insertionStride = std::strtoul(argv[++i], nullptr, 10);
            if (opt.insertionStride == 0) opt.insertionStride = 1;
        } else if (a == "--no-insertions") {
            opt.insertions = false;
        } else if (a == "-h" || a == "--help" || (!a.empty() && a[0] == '-')) {
            std::cerr << usage;
            return a == "-h" || a == "--help" ? 0 : 1;
        } else {
            opt.files.push_back(a);
        }
    }
    if (opt.files.empty()) {
        std::cerr << usage;
        return 1;
    }
    quiet = true;
    return runWithLargeStack([&] {
        for (const std::string& f : opt.files)
            if (int rc = benchFile(f, opt)) return rc;
        return 0;
    });
}
