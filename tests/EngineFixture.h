#pragma once

#include "TestHelpers.h"
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace cv::test
{

// A sample made in memory: frames x channels of fn(frame, channel).
inline std::shared_ptr<SampleData> makeSample (int frames, int channels, double rate,
                                               const std::function<float (int, int)>& fn)
{
    auto s = std::make_shared<SampleData>();
    s->buffer.setSize (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s->buffer.setSample (c, i, fn (i, c));
    s->sampleRate = rate;
    s->length = frames;
    s->peak = s->buffer.getMagnitude (0, frames);
    return s;
}

// The first sample at which two renders differ in their bits, or -1.
inline long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return (long) i;
    return -1;
}

// Two renders of one case, the second by a faster path: the reference must be audible and the
// faster one must play its very bits.
inline void expectSameBits (const std::vector<float>& reference, const std::vector<float>& faster)
{
    float loudest = 0.0f;
    for (float s : reference)
        loudest = std::max (loudest, std::abs (s));
    EXPECT_GT (loudest, 0.01f);
    EXPECT_EQ (firstDifference (faster, reference), -1);
}

// An engine wired to its own pattern, scenes and sample slots, rendered like a host would.
struct EngineFixture : ::testing::Test
{
    Pattern pattern;
    Scenes scenes;
    TrackSampleSlot slots[kNumTracks];
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    EngineParams params = defaultParams();
    std::vector<std::shared_ptr<SampleData>> keep;
    std::vector<float> left, right;
    // A track set in `ownOutput` plays to trackLeft/trackRight (the mono sum into trackLeft
    // when `ownOutputMono`) instead of the main mix.
    bool ownOutput[kNumTracks] {};
    bool ownOutputMono = false;
    std::vector<float> trackLeft[kNumTracks], trackRight[kNumTracks];
    Transport transport { 120.0, 0.0, false };

    EngineFixture()
    {
        pattern.clear();
        renew();
    }

    // A new engine on the same pattern, scenes and slots.
    void renew()
    {
        engine = std::make_unique<Engine>();
        engine->pattern = &pattern;
        engine->scenes = &scenes;
        engine->slots = slots;
        engine->prepare (48000.0);
    }

    void load (int track, std::shared_ptr<SampleData> s)
    {
        slots[track].sample.store (s.get());
        keep.push_back (std::move (s));
    }

    // Renders n samples and moves the transport on like a host.
    void run (int n, const std::vector<Event>& incoming = {})
    {
        left.assign ((size_t) n, 0.0f);
        right.assign ((size_t) n, 0.0f);
        Outputs outputs;
        outputs.left = left.data();
        outputs.right = right.data();
        for (int t = 0; t < kNumTracks; ++t)
            if (ownOutput[t])
            {
                trackLeft[t].assign ((size_t) n, 0.0f);
                trackRight[t].assign ((size_t) n, 0.0f);
                outputs.trackLeft[t] = trackLeft[t].data();
                outputs.trackRight[t] = ownOutputMono ? nullptr : trackRight[t].data();
            }
        engine->process (outputs, n, transport, params, incoming.data(), (int) incoming.size());
        if (transport.playing)
            transport.ppq += n * transport.bpm / 60.0 / engine->sampleRate;
    }

    // Offsets of this block's step events of a track.
    std::vector<int> stepOffsets (int track) const
    {
        std::vector<int> out;
        for (int i = 0; i < engine->numEvents; ++i)
            if (engine->events[i].type == Event::Step && engine->events[i].track == track)
                out.push_back (engine->events[i].offset);
        return out;
    }

    static Event note (int offset, int n, int track = 0, uint8_t type = Event::NoteOn)
    {
        Event e;
        e.offset = offset;
        e.type = type;
        e.track = (uint8_t) track;
        e.note = (uint8_t) n;
        return e;
    }

    void setChoice (int track, int index, int item, int count) { params.track[track][index] = (float) item / (float) (count - 1); }
};

} // namespace cv::test
