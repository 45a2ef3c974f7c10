/*
 * Feeds a CorvaneProcessor single blocks with hand-made MIDI, play head positions and bus layouts,
 * then reads its public fields to see what the block did. The fixture prepares it at 48 kHz for
 * 256 samples; a test sets up its input, calls processBlock, mostly through run, and checks the
 * results before the next block replaces them. MIDI messages and the editor's auditions end up in
 * one event list per block, so several tests look at the order and size of that list. The last
 * test runs blocks inside an AllocationScope to show that they leave the heap alone.
 */
#include "AllocationCounter.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// The processor keeps only a pointer to its play head, so this object must live as long as blocks
// are run with it. Changing `position` between blocks is enough to move the transport.
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

// GoogleTest builds a new fixture for each test, so queued events, parameter values and bus
// layouts never carry over from one test to another.
struct ProcessorFixture : ::testing::Test
{
    CorvaneProcessor proc;
    juce::AudioBuffer<float> buffer { 2, 256 };
    juce::MidiBuffer midi;

    ProcessorFixture() { proc.prepareToPlay (48000.0, 256); }

    void run() { proc.processBlock (buffer, midi); }

    // The low half of the status byte `s` is the channel minus one: 0x91 is a note on for channel
    // 2, 0xBF a controller on channel 16.
    static juce::MidiMessage raw (int s, int d1, int d2) { return juce::MidiMessage (s, d1, d2); }
};

// When `kept` is false the message must leave no event, and the four expected event fields are not
// compared.
struct MidiCase
{
    const char* what;
    juce::MidiMessage message;
    bool kept;
    uint8_t type, track, note, velocity;
    int selected = 2; // channels other than 1..3 play the selected track
};

TEST_F (ProcessorFixture, MidiBecomesEventsWithChannelMapping)
{
    // Channels 1 to 3 give tracks 0 to 2 whatever is selected: 0x91 plays track 1 while track 2 is
    // selected. From channel 4 on the selection decides, so 0x93 with selection 0 plays track 0. A
    // note off carries velocity 100 even when the message says 30, and an all-notes-off carries
    // note 60 and velocity 100.
    const MidiCase cases[] = {
        { "note on ch1", raw (0x90, 60, 127), true, cv::Event::NoteOn, 0, 60, 127 },
        { "note on ch2 ignores the selection", raw (0x91, 62, 90), true, cv::Event::NoteOn, 1, 62, 90 },
        { "note on ch3 ignores the selection", raw (0x92, 63, 90), true, cv::Event::NoteOn, 2, 63, 90, 0 },
        { "note on ch4 plays the selection", raw (0x93, 63, 90), true, cv::Event::NoteOn, 0, 63, 90, 0 },
        { "note on ch10 plays the selection", raw (0x99, 36, 1), true, cv::Event::NoteOn, 2, 36, 1 },
        { "velocity 0 is a note off", raw (0x90, 61, 0), true, cv::Event::NoteOff, 0, 61, 100 },
        { "note off", raw (0x82, 64, 30), true, cv::Event::NoteOff, 2, 64, 100 },
        { "cc 123", raw (0xB1, 123, 0), true, cv::Event::AllNotesOff, 1, 60, 100 },
        { "cc 120 on ch16", raw (0xBF, 120, 0), true, cv::Event::AllNotesOff, 2, 60, 100 },
        { "other controller", raw (0xB0, 7, 100), false, 0, 0, 0, 0 },
        { "pitch bend", raw (0xE0, 0, 64), false, 0, 0, 0, 0 },
        { "system message", juce::MidiMessage (0xF8), false, 0, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        proc.selTrack = c.selected;
        midi.clear();
        // A position other than 0 shows that the event keeps its place inside the block.
        midi.addEvent (c.message, 17);
        run();
        SCOPED_TRACE (c.what);
        EXPECT_TRUE (midi.isEmpty());
        // This must stop the test on a mismatch: with no event made, the first entry could still
        // be the one from an earlier case.
        ASSERT_EQ (proc.numBlockEvents, c.kept ? 1 : 0);
        if (! c.kept)
            continue;
        const auto& e = proc.midiEvents[0];
        EXPECT_EQ (e.offset, 17);
        EXPECT_EQ (e.type, c.type);
        EXPECT_EQ (e.track, c.track);
        EXPECT_EQ (e.note, c.note);
        EXPECT_EQ (e.velocity, c.velocity);
        EXPECT_EQ (e.slice, -1);
        EXPECT_EQ (e.step, -1);
    }
}

TEST_F (ProcessorFixture, BlockEventsAreCappedAndTheEditorQueueIsDrained)
{
    proc.selTrack = 1;
    // Posted before any MIDI is added, yet it must not take a place from the notes.
    proc.postAudition (70); // clamped to slice 63
    for (int i = 0; i < 600; ++i)
        midi.addEvent (raw (0x90, i % 128, 100), i % 256);
    run();
    // 600 notes meet a list of 512, so 88 of them are lost. All 512 entries being notes shows that
    // the MIDI is taken before the editor's queue.
    EXPECT_EQ (proc.numBlockEvents, 512);
    for (int i = 0; i < proc.numBlockEvents; ++i)
        ASSERT_EQ (proc.midiEvents[i].type, cv::Event::NoteOn);

    // The queued audition did not fit and was dropped: the next block sees nothing.
    run();
    EXPECT_EQ (proc.numBlockEvents, 0);

    // Editor events follow the MIDI ones, in order.
    proc.postAudition (3);
    // A negative slice is raised to 0, as the last check of this test shows.
    proc.postAudition (-4);
    midi.addEvent (raw (0x90, 60, 100), 0);
    run();
    ASSERT_EQ (proc.numBlockEvents, 3);
    // Entry 0 is the MIDI note. The audition plays the selected track, 1 here, with a fixed note
    // 60, velocity 110 and offset 0.
    const auto& a = proc.midiEvents[1];
    EXPECT_EQ (a.type, cv::Event::Audition);
    EXPECT_EQ (a.track, 1);
    EXPECT_EQ (a.note, 60);
    EXPECT_EQ (a.slice, 3);
    EXPECT_EQ (a.velocity, 110);
    EXPECT_EQ (a.offset, 0);
    EXPECT_EQ (proc.midiEvents[2].slice, 0);
}

TEST_F (ProcessorFixture, AFullEditorQueueDropsNewEvents)
{
    // A queue of 64 slots keeps one free to tell full from empty: 63 events wait at most.
    for (int i = 0; i < 70; ++i)
        proc.postAudition (i % 64);
    run();
    EXPECT_EQ (proc.numBlockEvents, 63);
    // The entries hold slices 0 to 62 in posting order, so the seven posted last were refused and
    // none of the waiting ones was overwritten.
    EXPECT_EQ (proc.midiEvents[62].slice, 62);
}

TEST_F (ProcessorFixture, EmptyBlockTouchesNothing)
{
    proc.postAudition (5);
    midi.addEvent (raw (0x90, 60, 100), 0);

    juce::AudioBuffer<float> noSamples (2, 0);
    // Without samples or without channels the MIDI is cleared and not kept for later, which is why
    // the final block finds the audition as its only event.
    proc.processBlock (noSamples, midi);
    EXPECT_TRUE (midi.isEmpty());
    juce::AudioBuffer<float> noChannels (0, 64);
    midi.addEvent (raw (0x90, 60, 100), 0);
    proc.processBlock (noChannels, midi);
    EXPECT_TRUE (midi.isEmpty());

    // The editor's event is still waiting for a real block; one channel of one sample is one.
    juce::AudioBuffer<float> smallest (1, 1);
    proc.processBlock (smallest, midi);
    ASSERT_EQ (proc.numBlockEvents, 1);
    EXPECT_EQ (proc.midiEvents[0].type, cv::Event::Audition);
}

TEST_F (ProcessorFixture, TransportFollowsTheHostWithSafeFallbacks)
{
    // An empty Optional is a value the host does not report.
    struct Case
    {
        const char* what;
        juce::Optional<double> bpm, ppq;
        bool hostPlaying;
        double wantBpm;
        bool wantPlaying;
        double wantPpq;
    };
    const double nan = std::nan ("");
    // A tempo is used only when it is finite and above 1.0: exactly 1.0 and NaN both turn into
    // 120, while 1.01 passes unchanged. Playing also needs a finite position, so a host that plays
    // at 140 BPM without giving one keeps its tempo but counts as stopped.
    const Case cases[] = {
        { "tempo and position", 98.0, 4.5, true, 98.0, true, 4.5 },
        { "tempo 1.0", 1.0, 0.0, true, 120.0, true, 0.0 },
        { "tempo just above 1.0", 1.01, 0.0, true, 1.01, true, 0.0 },
        { "tempo NaN", nan, 2.0, true, 120.0, true, 2.0 },
        { "tempo without position is stopped at 0", 140.0, {}, true, 140.0, false, 0.0 },
        { "non-finite position", 90.0, nan, true, 90.0, false, 0.0 },
        { "nothing", {}, {}, true, 120.0, false, 0.0 },
    };

    FakePlayHead head;
    proc.setPlayHead (&head);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm (c.bpm);
        info.setPpqPosition (c.ppq);
        info.setIsPlaying (c.hostPlaying);
        head.position = info;
        run();
        EXPECT_DOUBLE_EQ (proc.lastBpm.load(), c.wantBpm);
        EXPECT_EQ (proc.lastPlaying.load(), c.wantPlaying);
        EXPECT_EQ (proc.engine.playing, c.wantPlaying);
    }

    // No play head at all: 120 and stopped.
    proc.setPlayHead (nullptr);
    run();
    EXPECT_DOUBLE_EQ (proc.lastBpm.load(), 120.0);
    EXPECT_FALSE (proc.lastPlaying.load());
}

TEST_F (ProcessorFixture, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    // A layout without an input bus and one with a disabled input bus are different values, and
    // both must be accepted, so the bus is added only on request.
    auto layout = [] (Set in, Set out, bool withInput)
    {
        juce::AudioProcessor::BusesLayout l;
        if (withInput)
            l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (proc.isBusesLayoutSupported (layout ({}, Set::stereo(), false)));
    EXPECT_TRUE (proc.isBusesLayoutSupported (layout ({}, Set::mono(), false)));
    EXPECT_TRUE (proc.isBusesLayoutSupported (layout (Set::disabled(), Set::stereo(), true)));
    EXPECT_FALSE (proc.isBusesLayoutSupported (layout (Set::stereo(), Set::stereo(), true)));
    EXPECT_FALSE (proc.isBusesLayoutSupported (layout ({}, Set::create5point1(), false)));
    EXPECT_FALSE (proc.isBusesLayoutSupported (layout ({}, Set::disabled(), false)));

    // The tracks' own outputs: off, mono or stereo, whatever the main output is.
    auto withTracks = [] (Set main, Set t1, Set t2, Set t3)
    {
        juce::AudioProcessor::BusesLayout l;
        l.outputBuses.addArray ({ main, t1, t2, t3 });
        return l;
    };
    const auto off = Set::disabled(), mono = Set::mono(), stereo = Set::stereo();
    EXPECT_TRUE (proc.isBusesLayoutSupported (withTracks (stereo, off, off, off)));
    EXPECT_TRUE (proc.isBusesLayoutSupported (withTracks (stereo, stereo, stereo, stereo)));
    EXPECT_TRUE (proc.isBusesLayoutSupported (withTracks (mono, stereo, off, mono)));
    // The main output may not be off, even when all three tracks have an output of their own.
    EXPECT_FALSE (proc.isBusesLayoutSupported (withTracks (off, stereo, stereo, stereo)));
    EXPECT_FALSE (proc.isBusesLayoutSupported (withTracks (stereo, Set::quadraphonic(), off, off)));
    EXPECT_FALSE (proc.isBusesLayoutSupported (withTracks (stereo, off, off, Set::create5point1())));

    // A layout the host sets is what the editor shows.
    ASSERT_TRUE (proc.setBusesLayout (withTracks (stereo, off, stereo, mono)));
    // The flags are indexed by track and the buses start with the main output, so flag 0 belongs
    // to output bus 1. A mono output counts as well as a stereo one.
    EXPECT_FALSE (proc.ownOutput[0].load());
    EXPECT_TRUE (proc.ownOutput[1].load());
    EXPECT_TRUE (proc.ownOutput[2].load());
    // Switching the outputs off again has to clear the flags, not just leave them as they were.
    ASSERT_TRUE (proc.setBusesLayout (withTracks (stereo, off, off, off)));
    EXPECT_FALSE (proc.ownOutput[1].load() || proc.ownOutput[2].load());
}

TEST_F (ProcessorFixture, MonoAndExtraChannelsAreOverwritten)
{
    // 300 samples are more than the 256 announced to prepareToPlay, so this block is also larger
    // than the prepared size.
    juce::AudioBuffer<float> mono (1, 300);
    mono.applyGain (0.0f);
    for (int i = 0; i < 300; ++i)
        mono.setSample (0, i, 0.7f);
    // No note is playing, so the right result is silence. The 0.7 in the buffer must be
    // overwritten, because mixing into it would let it through.
    proc.processBlock (mono, midi);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (mono.getSample (0, i), 0.0f);

    // The track outputs are off here, so channels 2 and 3 belong to no active bus, yet their old
    // contents must not reach the host.
    juce::AudioBuffer<float> wide (4, 64);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 64; ++i)
            wide.setSample (ch, i, 0.5f);
    proc.processBlock (wide, midi);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (wide.getSample (ch, i), 0.0f) << "channel " << ch;
}

TEST_F (ProcessorFixture, IdentityAndPrograms)
{
    EXPECT_EQ (proc.getName(), "Corvane");
    EXPECT_TRUE (proc.acceptsMidi());
    EXPECT_FALSE (proc.producesMidi());
    EXPECT_FALSE (proc.isMidiEffect());
    EXPECT_DOUBLE_EQ (proc.getTailLengthSeconds(), 6.0);
    EXPECT_TRUE (proc.hasEditor());
    EXPECT_EQ (proc.getBusCount (true), 0);
    // The main output, always on, and each track's own, off until the host switches it on.
    ASSERT_EQ (proc.getBusCount (false), 4);
    const char* names[] = { "Main", "Track 1", "Track 2", "Track 3" };
    for (int bus = 0; bus < 4; ++bus)
    {
        EXPECT_EQ (proc.getBus (false, bus)->getName(), names[bus]);
        EXPECT_EQ (proc.getBus (false, bus)->getDefaultLayout(), juce::AudioChannelSet::stereo());
        EXPECT_EQ (proc.getBus (false, bus)->isEnabled(), bus == 0);
    }

    // Both calls have no effect: there is a single program with a fixed name.
    proc.setCurrentProgram (5);
    proc.changeProgramName (0, "x");
    EXPECT_EQ (proc.getNumPrograms(), 1);
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    EXPECT_EQ (proc.getProgramName (0), "Corvane");
}

TEST_F (ProcessorFixture, SnapshotCarriesTheHostValues)
{
    // Values are set in the host's normalised range. The block comes before the checks, since they
    // compare the copy a block works from. Track 0 staying at 1.0 shows that only the addressed
    // track changed.
    proc.trackParams[1][cv::tp::cutoff]->setValueNotifyingHost (0.25f);
    proc.globalParams[cv::gp::swing]->setValueNotifyingHost (0.75f);
    run();
    EXPECT_FLOAT_EQ (proc.snapshot.track[1][cv::tp::cutoff], 0.25f);
    EXPECT_FLOAT_EQ (proc.snapshot.track[0][cv::tp::cutoff], 1.0f);
    EXPECT_FLOAT_EQ (proc.snapshot.global[cv::gp::swing], 0.75f);
    EXPECT_FLOAT_EQ (proc.snapshot.global[cv::gp::master], 0.8f);
}

TEST_F (ProcessorFixture, ProcessBlockNeitherAllocatesNorFrees)
{
    // Every other block with the tracks on outputs of their own: 8 channels.
    juce::AudioBuffer<float> wide (8, 256);
    FakePlayHead head;
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (124.0);
    info.setPpqPosition (0.0);
    info.setIsPlaying (true);
    head.position = info;
    proc.setPlayHead (&head);

    // The fixed seed repeats the same values in each run, so a failing block can be found again.
    juce::Random rng (7);
    midi.ensureSize (4096);
    run(); // first block sets the smoothed values

    for (int block = 0; block < 50; ++block)
    {
        for (auto* p : proc.getParameters())
            p->setValue (rng.nextFloat());
        midi.clear();
        // The channels go round 1 to 4, which covers the three fixed tracks and the selected one.
        // With 7 samples between notes, the all-notes-off at sample 100 falls between those at 98
        // and 105, so notes are cut and started in the same block.
        for (int i = 0; i < 20; ++i)
            midi.addEvent (raw (0x90 | (i % 4), 40 + i, 1 + i), i * 7);
        midi.addEvent (raw (0xB0, 123, 0), 100);
        proc.postAudition (block % 64);

        const bool own = block % 2 == 1;
        // Changing the buses may allocate, so it is done before counting starts. The first block
        // needs no change, because the track outputs begin switched off.
        if (own != proc.getBus (false, 1)->isEnabled())
        {
            if (own)
                proc.enableAllBuses();
            else
                proc.disableNonMainBuses();
        }
        // Opened after all the setup, so that the counts belong to processBlock alone.
        cv::test::AllocationScope scope;
        proc.processBlock (own ? wide : buffer, midi);
        ASSERT_EQ (scope.allocations(), 0) << "block " << block;
        ASSERT_EQ (scope.frees(), 0) << "block " << block;
    }
}

} // namespace
