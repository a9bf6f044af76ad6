#include "ConversionSweep.h"

#include <benchmark/benchmark.h>

// One full sweep of all 2^32 words, the program's conversion and the
// reference compared word by word exactly as the sweep test does, on two
// threads (the CI machine) and on every thread there is. The words/s counter
// tells whether a sweep fits in a minute on two cores: 2^32 / 60 s is about
// 71.6 million words a second.

namespace {

const uint32_t WORD_ONE = 0x3F800000;

void RunFullSweep(benchmark::State& state, const SweepFunction& function) {
    const unsigned threads = static_cast<unsigned>(state.range(0));
    const std::vector<WordRange> words = {WordRange{0, ALL_WORDS, 1}};
    uint64_t checked = 0;
    for (auto _ : state) {
        const SweepResult result = RunSweep(function, words, threads);
        checked += result.checked;
        benchmark::DoNotOptimize(result.mismatchCount);
    }
    state.counters["words/s"] =
        benchmark::Counter(static_cast<double>(checked), benchmark::Counter::kIsRate);
    state.counters["threads"] = threads;
}

void BM_PedalPercentSweep(benchmark::State& state) {
    RunFullSweep(state, PedalSweep());
}

void BM_SteerPercentSweep(benchmark::State& state) {
    RunFullSweep(state, SteerSweep(WORD_ONE));
}

void ThreadCounts(benchmark::internal::Benchmark* benchmark) {
    const int ciCores = 2;
    benchmark->Arg(ciCores);
    if (DefaultThreadCount() != static_cast<unsigned>(ciCores)) {
        benchmark->Arg(static_cast<int>(DefaultThreadCount()));
    }
    benchmark->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
}

BENCHMARK(BM_PedalPercentSweep)->Apply(ThreadCounts);
BENCHMARK(BM_SteerPercentSweep)->Apply(ThreadCounts);

} // namespace

BENCHMARK_MAIN();
