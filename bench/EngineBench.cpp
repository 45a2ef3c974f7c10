/*
 * Times repeated renders of one prepared engine, with parameters built from the track table's
 * defaults and a transport moved on after each block, as audio seconds per second.
 */
#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

cv::EngineParams defaults()
{
    cv::EngineParams p;
    for (int t = 0; t < cv::kNumTracks; ++t)
        for (int i = 0; i < cv::kNumTrackParams; ++i)
        {
            const auto& row = cv::kTrack[i];
            // Continuous values are stored as 0 to 1 positions in their range: default 5 in 0 to
            // 20 gives 0.25. Other kinds start at 0.
            p.track[t][i] = row.kind == cv::kContinuous ? (row.def - row.min) / (row.max - row.min) : 0.0f;
        }
    p.global[cv::gp::master] = 0.8f;
    return p;
}

// One block of 512 samples at 48 kHz with the engine idle: the frame's fixed cost.
void engineIdleBlock (benchmark::State& state)
{
    auto engine = std::make_unique<cv::Engine>();
    engine->prepare (48000.0);
    const auto params = defaults();
    std::vector<float> left (512), right (512);
    cv::Transport transport { 120.0, 0.0, true };
    for (auto _ : state)
    {
        engine->process (left.data(), right.data(), 512, transport, params, nullptr, 0);
        // 120 BPM is 2 quarter notes a second, so each block advances 1024 / 48000, about 0.0213.
        transport.ppq += 512.0 * 2.0 / 48000.0;
        benchmark::DoNotOptimize (left.data());
    }
    state.counters["realtime_x"] = benchmark::Counter (512.0 / 48000.0 * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK (engineIdleBlock);

} // namespace
