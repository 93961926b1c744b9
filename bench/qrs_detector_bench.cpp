// The QRS detector's time a byte, over record 100's first five minutes as the sensor sends them
// (budget: 100 ns a byte, a small share of the 1042 us between bytes).

#include "qrs_detector.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<std::uint8_t> record_100() {
    std::ifstream in(HEARTMON_SOURCE_DIR "/tests/data/ecg-mitbih100-0000-0500.u8",
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_QrsDetectorPerByte(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = record_100();
    if (bytes.empty()) {
        state.SkipWithError("record 100's bytes not found");
        return;
    }
    QrsDetector detector;
    std::size_t beats = 0;
    for (auto _ : state) {
        for (const std::uint8_t b : bytes) {
            beats += detector.step(b).beats.size();
        }
    }
    benchmark::DoNotOptimize(beats);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["ns_per_byte"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(bytes.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QrsDetectorPerByte)->Unit(benchmark::kMillisecond);

} // namespace
