/*
 * Compares a conversion with its reference over ranges of words on several threads. The sweep
 * builders pair an actual and an expected function of one signature, and RunSweep cuts the ranges
 * into chunks which the threads draw through a shared atomic counter. Each thread tallies into a
 * SweepResult of its own, so the counter is the only thing written by more than one of them. The
 * tallies are read and merged only after the joins.
 */
#include "ConversionSweep.h"

#include "ConversionReference.h"
#include "gamelink/InputConversion.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <thread>

namespace {

// Applied twice: to each thread's own list, so that a conversion wrong everywhere cannot fill
// memory, and again to the merged list.
const size_t MISMATCHES_KEPT = 8;
// Small enough to share the work out evenly, large enough that the shared
// counter is touched rarely.
const uint64_t CHUNK_WORDS = 1ull << 20;

// The unnamed second parameter is there only to fit the function pointer type in SweepFunction;
// the pedal and rounding sweeps pass 0 for it.
int32_t PedalActual(uint32_t word, uint32_t) {
    return PedalPercent(word);
}
int32_t PedalExpected(uint32_t word, uint32_t) {
    return ReferencePedalPercent(word);
}
int32_t SteerActual(uint32_t word, uint32_t divisorWord) {
    return SteerPercent(word, divisorWord);
}
int32_t RoundHalfUpActual(uint32_t word, uint32_t) {
    float x;
    // Copies the bit pattern; a cast would convert the integer's value instead.
    std::memcpy(&x, &word, sizeof x);
    return RoundHalfUp(x);
}
int32_t RoundHalfUpExpected(uint32_t word, uint32_t) {
    return ReferenceRoundHalfUp(word);
}

struct Chunk {
    size_t range;
    uint64_t offset;
    uint64_t count;
};

// Chunks never span two ranges, so each one is a plain run of words.
std::vector<Chunk> SplitIntoChunks(const std::vector<WordRange>& ranges) {
    std::vector<Chunk> chunks;
    for (size_t i = 0; i < ranges.size(); ++i) {
        // A range of 2^32 words gives 4096 chunks, one of 3000 words a single short chunk, and an
        // empty range none.
        for (uint64_t offset = 0; offset < ranges[i].count; offset += CHUNK_WORDS) {
            chunks.push_back(Chunk{i, offset, std::min(CHUNK_WORDS, ranges[i].count - offset)});
        }
    }
    return chunks;
}

void SweepChunks(const SweepFunction& function, const std::vector<WordRange>& ranges,
                 const std::vector<Chunk>& chunks, std::atomic<size_t>& nextChunk,
                 SweepResult& result) {
    // The atomic increment hands each index to one thread only. A thread stops at its first index
    // past the end.
    for (size_t c = nextChunk++; c < chunks.size(); c = nextChunk++) {
        const WordRange& range = ranges[chunks[c].range];
        // Computed in 64 bits and then cut to 32, which gives the wrap at 2^32 that WordRange
        // promises; `word += range.stride` wraps the same way.
        uint32_t word = static_cast<uint32_t>(range.first + chunks[c].offset * range.stride);
        for (uint64_t i = 0; i < chunks[c].count; ++i, word += range.stride) {
            const int32_t actual = function.actual(word, function.divisorWord);
            const int32_t expected = function.expected(word, function.divisorWord);
            if (actual != expected) {
                if (result.firstMismatches.size() < MISMATCHES_KEPT) {
                    result.firstMismatches.push_back(SweepMismatch{word, actual, expected});
                }
                ++result.mismatchCount;
            }
        }
        result.checked += chunks[c].count;
    }
}

} // namespace

SweepFunction PedalSweep() {
    return SweepFunction{"PedalPercent", PedalActual, PedalExpected, 0};
}

SweepFunction SteerSweep(uint32_t divisorWord) {
    return SweepFunction{"SteerPercent", SteerActual, ReferenceSteerPercent, divisorWord};
}

SweepFunction RoundHalfUpSweep() {
    return SweepFunction{"RoundHalfUp", RoundHalfUpActual, RoundHalfUpExpected, 0};
}

SweepResult RunSweep(const SweepFunction& function, const std::vector<WordRange>& ranges,
                     unsigned threadCount) {
    const std::vector<Chunk> chunks = SplitIntoChunks(ranges);
    std::atomic<size_t> nextChunk(0);
    // At least one entry, since the calling thread uses partial[0]. The vector must not be resized
    // once threads hold references into it.
    std::vector<SweepResult> partial(std::max(threadCount, 1u), SweepResult{0, 0, {}});
    std::vector<std::thread> threads;
    // Starts at 1 because the caller works too; with a threadCount of 1 everything runs on the
    // calling thread, as a test that changes per-thread state needs.
    for (size_t t = 1; t < partial.size(); ++t) {
        threads.emplace_back(SweepChunks, std::cref(function), std::cref(ranges), std::cref(chunks),
                             std::ref(nextChunk), std::ref(partial[t]));
    }
    SweepChunks(function, ranges, chunks, nextChunk, partial[0]);
    for (std::thread& thread : threads) {
        thread.join();
    }

    SweepResult total{0, 0, {}};
    for (const SweepResult& part : partial) {
        total.checked += part.checked;
        total.mismatchCount += part.mismatchCount;
        total.firstMismatches.insert(total.firstMismatches.end(), part.firstMismatches.begin(),
                                     part.firstMismatches.end());
    }
    // Threads finish chunks in no fixed order, so the merged list is sorted before it is cut. A
    // word lying in two ranges is counted, and may be listed, twice.
    std::sort(total.firstMismatches.begin(), total.firstMismatches.end(),
              [](const SweepMismatch& a, const SweepMismatch& b) { return a.word < b.word; });
    if (total.firstMismatches.size() > MISMATCHES_KEPT) {
        total.firstMismatches.resize(MISMATCHES_KEPT);
    }
    return total;
}

unsigned DefaultThreadCount() {
    const unsigned reported = std::thread::hardware_concurrency();
    return reported != 0 ? reported : 2;
}

std::string DescribeMismatches(const SweepFunction& function, const SweepResult& result) {
    std::ostringstream text;
    text << function.name << ": " << result.mismatchCount << " of " << result.checked
         << " words differ from the reference";
    for (const SweepMismatch& m : result.firstMismatches) {
        // setw holds for one output only, hence its place inside the loop; std::dec returns to
        // decimal so that negative results print with their sign.
        text << "\n  word 0x" << std::hex << std::setw(8) << std::setfill('0') << m.word << std::dec
             << ": " << m.actual << ", reference " << m.expected;
    }
    return text.str();
}
