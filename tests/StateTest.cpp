/*
 * Saves a processor's state, alters the saved form and restores it, to fix what each field becomes
 * and to show that damaged data leaves every value in range. Alterations are made either to the
 * tree from makeState(), which encodeState() then turns into bytes, or to the bytes themselves.
 * Both end in restore(), and a test must call settle() before it looks at samples or load
 * messages, since the bank finishes its loads later. RichState supplies content that differs from
 * the defaults. The table tests restore into one processor again and again, so each restore must
 * also replace what the one before left.
 */
#include "BankHelpers.h"
#include "plugin/PluginProcessor.h"
#include "plugin/FactoryKits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <string_view>
#include <vector>
#include <cstring>

namespace
{

using cv::test::idle;
using cv::test::pumpUntil;
using cv::test::TempFolder;
namespace tp = cv::tp;

// A new processor starts loading its first kit at once; waiting here keeps those loads from mixing
// with what a test does next. EXPECT is used since ASSERT can't stand in a function that returns a
// value.
std::unique_ptr<CorvaneProcessor> settledProcessor()
{
    auto p = std::make_unique<CorvaneProcessor>();
    EXPECT_TRUE (pumpUntil ([&p] { return idle (p->bank); }));
    return p;
}

// A time-out ends only this function: the failure is recorded, but the calling test goes on.
void settle (CorvaneProcessor& p) { ASSERT_TRUE (pumpUntil ([&p] { return idle (p.bank); })); }

juce::MemoryBlock stateOf (CorvaneProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (CorvaneProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// A processor holding every kind of content the state carries.
struct RichState
{
    // Declared before the processor and so destroyed after it, which keeps the files in place for
    // as long as the bank may read them.
    TempFolder folder;
    std::unique_ptr<CorvaneProcessor> proc = settledProcessor();

    RichState()
    {
        auto& p = *proc;
        p.bank.loadFile (1, folder.wav ("loop.wav", 0.4));
        p.bank.loadFactory (2, "stab", true);
        // A load brings the sample's own tempo with it, so the markers and the tempo of 99.5 are
        // set only after the loads have ended.
        settle (p);

        p.trackParams[0][tp::cutoff]->setValueNotifyingHost (0.3f);
        p.trackParams[2][tp::seqSpeed]->setValueNotifyingHost (1.0f);
        p.globalParams[cv::gp::swing]->setValueNotifyingHost (0.6f);

        // Every field set here differs from a cleared step, which has velocity 100, chance 100,
        // condition 0, retrig 1 and no locks. A field lost on the way would therefore show. Lock
        // 26 is the last slot.
        auto& s5 = p.pattern.tracks[0].steps[5];
        s5.on = true;
        s5.vel = 77;
        s5.chance = 40;
        s5.cond = 3;
        s5.retrig = 2;
        s5.writeLock (8, 0.25f);
        s5.writeLock (26, 1.0f);
        p.pattern.tracks[2].steps[7].slice = 12; // off, and only its slice differs
        p.pattern.seed = 42;
        cv::storeSceneValue (p.scenes.a[3], 0.2f);
        cv::storeSceneValue (p.scenes.b[70], 0.9f);

        auto& manual = p.slots[1].manual;
        // Four slices take five boundaries, both ends included. As in any change of markers, the
        // version is raised after the other fields.
        const int bounds[] = { 0, 4000, 9000, 12000, 17640 };
        for (int b = 0; b < 5; ++b)
            manual.bounds[b] = bounds[b];
        manual.mode = 0;
        manual.count = 4;
        manual.version.fetch_add (1);
        p.slots[2].tempo = 99.5;

        p.presetName = "My Song";
        // -1 stands for no kit, which fits a name of the user's own.
        p.presetIndex = -1;
        p.selTrack = 2;
        p.page = 3;
        p.uiScale = 125;
    }
};

TEST (StateTest, EverythingSurvivesASaveAndARestoreInANewProcessor)
{
    RichState rich;
    auto& a = *rich.proc;
    const auto saved = stateOf (a);
    ASSERT_EQ (std::memcmp (saved.getData(), "CRVA", 4), 0);

    auto b = settledProcessor();
    // The generation and the undo flag are set up to show two side effects of a restore: it counts
    // up by exactly one, and it drops undo steps that belong to the replaced state.
    const int generation = b->stateGeneration.load();
    b->undoValid[0] = true;
    restore (*b, saved);
    settle (*b);

    EXPECT_TRUE (b->makeState().isEquivalentTo (a.makeState()));
    // Stricter than the line before: isEquivalentTo() accepts the properties of a node in another
    // order, while equal bytes need the same order too.
    EXPECT_EQ (stateOf (*b), saved);
    EXPECT_EQ (b->stateGeneration.load(), generation + 1);
    EXPECT_FALSE (b->undoValid[0]);
    EXPECT_EQ (b->presetName, "My Song");
    EXPECT_EQ (b->selTrack.load(), 2);
    EXPECT_EQ (b->uiScale.load(), 125);

    // The user sample comes back from its embedded copy, sample for sample.
    const auto* original = a.slots[1].sample.load();
    const auto* copy = b->slots[1].sample.load();
    ASSERT_NE (copy, nullptr);
    // Length and channel count are asserted first, so that the loops below index both buffers
    // within their ends.
    ASSERT_EQ (copy->length, original->length);
    ASSERT_EQ (copy->buffer.getNumChannels(), original->buffer.getNumChannels());
    for (int c = 0; c < copy->buffer.getNumChannels(); ++c)
        for (int i = 0; i < copy->length; ++i)
            ASSERT_NEAR (copy->buffer.getSample (c, i), original->buffer.getSample (c, i), 1e-6);
    EXPECT_EQ (copy->name, "loop");
    EXPECT_EQ (b->slots[2].sample.load()->factoryKey, "stab");
    EXPECT_DOUBLE_EQ (b->slots[2].tempo.load(), 99.5); // the saved tempo, not the sample's own
    EXPECT_EQ (b->slots[1].manual.count.load(), 4);
    EXPECT_EQ (b->slots[1].manual.bounds[2].load(), 9000);
}

TEST (StateTest, AUserSampleLoadsFromItsCopyWhenTheFileIsGone)
{
    RichState rich;
    const auto saved = stateOf (*rich.proc);
    // Done after the save and before the restore, so the audio can come only from the copy inside
    // the state.
    rich.folder.dir.deleteRecursively();
    auto b = settledProcessor();
    restore (*b, saved);
    settle (*b);
    ASSERT_NE (b->slots[1].sample.load(), nullptr);
    // A load that had to fall back on the deleted file would leave a text here, such as the "Can't
    // read loop.wav" of the table further down.
    EXPECT_TRUE (b->bank.message[1].isEmpty());
}

// A failed load must change neither the playing sample nor what the bank records about it. If the
// record took over the name and data of the broken file, the track would still sound right now,
// but the saved song would reopen without its sample.
TEST (StateTest, ASongSavedAfterAFailedLoadReopensWithThePlayingSample)
{
    TempFolder folder;
    auto a = settledProcessor();
    a->bank.loadFile (0, folder.wav ("good.wav", 0.5));
    settle (*a);
    const auto* good = a->slots[0].sample.load();
    ASSERT_NE (good, nullptr);
    ASSERT_EQ (good->name, "good");

    a->bank.loadFile (0, folder.bytes ("broken.wav", juce::MemoryBlock ("not audio at all", 16)));
    settle (*a);
    // Compares pointers: the very same sample object plays on, not a reloaded one.
    ASSERT_EQ (a->slots[0].sample.load(), good);
    const auto saved = stateOf (*a);

    folder.dir.deleteRecursively(); // the song must carry the audio itself
    auto b = settledProcessor();
    restore (*b, saved);
    settle (*b);
    const auto* reopened = b->slots[0].sample.load();
    ASSERT_NE (reopened, nullptr);
    EXPECT_EQ (reopened->name, "good");
    EXPECT_EQ (reopened->length, good->length);
    EXPECT_TRUE (b->bank.message[0].isEmpty());
}

TEST (StateTest, AParameterWithoutAUsableEntryKeepsItsValue)
{
    auto saved = settledProcessor()->makeState(); // every parameter at its default
    // A ValueTree is a handle to a shared node, so the edits made through params change saved
    // itself.
    auto params = saved.getChildWithName ("PARAMS");
    // Parameter IDs count tracks from 1 while the arrays count from 0, so "t1_cutoff" is
    // trackParams[0].
    params.removeChild (params.getChildWithProperty ("id", "t1_cutoff"), nullptr);
    params.removeChild (params.getChildWithProperty ("id", "master"), nullptr);
    // The entry is present but its value is no number, which must count the same as no entry.
    params.getChildWithProperty ("id", "t2_level").setProperty ("value", "loud", nullptr);

    auto p = settledProcessor();
    // All four are moved away from their defaults, because otherwise a kept value and one reset to
    // its default would look alike.
    p->trackParams[0][tp::cutoff]->setValueNotifyingHost (0.3f);
    p->globalParams[cv::gp::master]->setValueNotifyingHost (0.5f);
    p->trackParams[1][tp::level]->setValueNotifyingHost (0.2f);
    p->trackParams[2][tp::pan]->setValueNotifyingHost (0.1f); // has its entry: takes the saved value
    restore (*p, CorvaneProcessor::encodeState (saved));

    EXPECT_FLOAT_EQ (p->trackParams[0][tp::cutoff]->getValue(), 0.3f);
    EXPECT_FLOAT_EQ (p->globalParams[cv::gp::master]->getValue(), 0.5f);
    EXPECT_FLOAT_EQ (p->trackParams[1][tp::level]->getValue(), 0.2f);
    EXPECT_FLOAT_EQ (p->trackParams[2][tp::pan]->getValue(), 0.5f);

    // What it saves next holds every parameter once, with the values kept.
    const auto resaved = p->makeState().getChildWithName ("PARAMS");
    EXPECT_EQ (resaved.getNumChildren(), cv::kNumParams);
    EXPECT_FLOAT_EQ ((float) resaved.getChildWithProperty ("id", "t1_cutoff")["value"], 0.3f);
}

TEST (StateTest, DataThatIsNotAStateChangesNothing)
{
    auto p = settledProcessor();
    // Makes sure there is a step to lose, so that a pattern cleared by a refused state would show
    // in the bytes.
    p->pattern.tracks[0].steps[3].on = true;
    const auto before = stateOf (*p);
    const int generation = p->stateGeneration.load();

    auto wrongMagic = before;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    // Keeps the header, four magic bytes and a 32-bit number, and just 3 bytes of the tree.
    juce::MemoryBlock eleven (before.getData(), 11);
    // Well formed as bytes, but with a root of another type, so it passes decoding of the
    // container and must be refused for its type.
    auto otherRoot = CorvaneProcessor::encodeState (juce::ValueTree ("OTHER"));

    for (const juce::MemoryBlock* block : { &wrongMagic, &eleven, &otherRoot })
    {
        restore (*p, *block);
        // The unchanged generation shows that refused data does not count as a restore, even
        // though the content is also the same as before.
        EXPECT_EQ (p->stateGeneration.load(), generation);
        EXPECT_EQ (stateOf (*p), before);
    }
    p->setStateInformation (nullptr, 100);
    EXPECT_EQ (stateOf (*p), before);
}

TEST (StateTest, ATreeMissingItsPartsFallsBackToDefaults)
{
    // A state of the right type that holds nothing else: the parameters and the samples stay,
    // the pattern (seed 1) and the scenes are cleared, the root's values take their defaults
    // and the panel keeps its size. A pattern node without a seed gives seed 1 too.
    for (const bool withPattern : { false, true })
    {
        SCOPED_TRACE (withPattern ? "a pattern without a seed" : "the root alone");
        auto p = settledProcessor();
        // Everything below is set to something other than its default, so that cleared, defaulted
        // and kept values can be told apart after the restore.
        p->pattern.seed = 42;
        p->pattern.tracks[1].steps[3].on = true;
        cv::storeSceneValue (p->scenes.b[10], 0.4f);
        p->trackParams[0][tp::cutoff]->setValueNotifyingHost (0.3f);
        p->presetName = "Dub";
        p->presetIndex = 4;
        p->selTrack = 2;
        p->page = 2;
        p->uiScale = 90;
        // The pointer is kept to prove that a state without sample nodes leaves the sample itself
        // in place, not an equal one loaded anew.
        const auto* playing = p->slots[0].sample.load();
        ASSERT_NE (playing, nullptr);

        juce::ValueTree tree ("CORVANE");
        if (withPattern)
            tree.appendChild (juce::ValueTree ("Pattern"), nullptr);
        restore (*p, CorvaneProcessor::encodeState (tree));
        settle (*p);

        EXPECT_EQ (p->pattern.seed.load(), 1);
        EXPECT_FALSE (p->pattern.tracks[1].steps[3].on);
        // An empty scene slot holds NaN. It needs isnan(), since NaN is not equal even to itself.
        EXPECT_TRUE (std::isnan (p->scenes.b[10].load()));
        EXPECT_FLOAT_EQ (p->trackParams[0][tp::cutoff]->getValue(), 0.3f);
        EXPECT_EQ (p->slots[0].sample.load(), playing);
        EXPECT_EQ (p->presetName, "Init");
        EXPECT_EQ (p->presetIndex, -1);
        EXPECT_EQ (p->selTrack.load(), 0);
        EXPECT_EQ (p->page.load(), 0);
        EXPECT_EQ (p->uiScale.load(), 90);
    }
}

// Bytes whose counts claim far more than they hold, or nest without end.
juce::MemoryBlock hostile (const std::function<void (juce::MemoryOutputStream&)>& body)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.write ("CRVA", 4);
    out.writeInt (1);
    body (out);
    // The stream may have grown the block beyond what was written; flushing trims it to the real
    // size.
    out.flush();
    return block;
}

TEST (StateTest, HostileCountsAndNestingAreRefusedCheaply)
{
    // A node is written as its type name, its property count and the properties, then its child
    // count and the children. The first two cases claim 0x7FFFFFFF properties or children and then
    // end. A reader that reserved room by such a count, or looped over it without looking at the
    // bytes left, would use up memory or time.
    const juce::MemoryBlock cases[] = {
        hostile ([] (auto& o) { o.writeString ("CORVANE"); o.writeCompressedInt (0x7FFFFFFF); }),
        hostile ([] (auto& o) { o.writeString ("CORVANE"); o.writeCompressedInt (0); o.writeCompressedInt (0x7FFFFFFF); }),
        hostile ([] (auto& o) {
            o.writeString ("CORVANE");
            o.writeCompressedInt (1);
            o.writeString ("x");
            o.writeCompressedInt (0x7FFFFFF0); // a binary value of 2 GB
            o.writeByte (8);
        }),
        hostile ([] (auto& o) {
            // Each node claims one child, which is the next node, so a reader that calls itself
            // for each level without a limit would run out of stack.
            for (int depth = 0; depth < 100000; ++depth)
            {
                o.writeString ("CORVANE");
                o.writeCompressedInt (0);
                o.writeCompressedInt (1);
            }
        }),
    };
    for (const auto& block : cases)
        EXPECT_FALSE (CorvaneProcessor::decodeState (block.getData(), (int) block.getSize()).isValid());
}

// One mutation of a saved tree and what the restore must make of it.
struct RestoreCase
{
    const char* what;
    // Gets a deep copy of the rich tree. It may also just look at the tree, as the first case does
    // to check how a step was written.
    std::function<void (juce::ValueTree&)> edit;
    // Runs after settle(), so samples and messages are final.
    std::function<void (CorvaneProcessor&)> check;
};

// The index counts the step nodes that were written, not positions in the pattern. Steps equal to
// a cleared one have no node, so step 5 of track 0 is child 0 there, and so is step 7 of track 2.
// The position itself is in the property "i".
juce::ValueTree stepOf (juce::ValueTree& root, int track, int index)
{
    return root.getChildWithName ("Pattern").getChild (track).getChild (index);
}

// Finds the node by its place, which equals the track in the rich state; the restore itself goes
// by the "track" property.
juce::ValueTree sampleNode (juce::ValueTree& root, int track)
{
    return root.getChildWithName ("Samples").getChild (track);
}

// Removes every property of a node but the named ones.
void keepOnly (juce::ValueTree node, std::initializer_list<const char*> names)
{
    // Runs backwards because a removal moves the later properties down by one; going upwards would
    // skip the one after each removal.
    for (int i = node.getNumProperties(); --i >= 0;)
    {
        const auto name = node.getPropertyName (i);
        if (std::none_of (names.begin(), names.end(), [&name] (const char* n) { return name.toString() == n; }))
            node.removeProperty (name, nullptr);
    }
}

TEST (StateTest, RestoreValidatesAndClampsEveryField)
{
    RichState rich;
    const auto base = rich.proc->makeState();
    auto p = settledProcessor();

    // Limits are tested on both sides where they matter. For the tempo, 10 and 1000 give 120 while
    // 10.5 and 999.5 stay, so both limits are themselves outside the range, and a tempo beyond
    // them is replaced rather than clamped.
    const RestoreCase cases[] = {
        { "a step differing only by its slice is written with on 0",
          [] (auto& r) { EXPECT_EQ ((int) stepOf (r, 2, 0)["on"], 0); },
          [] (auto& q) { EXPECT_EQ (q.pattern.tracks[2].steps[7].slice.load(), 12); } },
        { "a track node with no steps restores a cleared track",
          [] (auto& r) { r.getChildWithName ("Pattern").getChild (0).removeAllChildren (nullptr); },
          [] (auto& q) { EXPECT_FALSE (q.pattern.tracks[0].steps[5].on); } },
        { "lock items out of range, without = or above 1",
          [] (auto& r) { stepOf (r, 0, 0).setProperty ("locks", "27=0.5 junk 4=1.7 x=0.3 8=nan 26=0.5", nullptr); },
          [] (auto& q) {
              // Of the six items two survive. 27 is past the last slot, "junk" has no equals sign,
              // x is no slot number and nan is not finite; 4=1.7 is clamped to 1 and 26=0.5 is
              // taken as it is. The mask is compared whole, so lock 8 of the rich state must be
              // gone too.
              const auto& s = q.pattern.tracks[0].steps[5];
              EXPECT_EQ (s.lockMask.load(), (1u << 4) | (1u << 26));
              EXPECT_EQ (s.locks[4].load(), 1.0f);
              EXPECT_EQ (s.locks[26].load(), 0.5f); // the last slot
          } },
        { "absent step fields take a cleared step's values",
          [] (auto& r) {
              // Step 5 keeps its index and on, step 7 of track 2 only its index. The missing slice
              // takes the step's own position, 5 and 7, and the missing on means off.
              keepOnly (stepOf (r, 0, 0), { "i", "on" });
              keepOnly (stepOf (r, 2, 0), { "i" });
          },
          [] (auto& q) {
              const auto& s = q.pattern.tracks[0].steps[5];
              EXPECT_TRUE (s.on);
              EXPECT_EQ (s.slice.load(), 5);
              EXPECT_EQ (s.vel.load(), 100);
              EXPECT_EQ (s.chance.load(), 100);
              EXPECT_EQ (s.cond.load(), 0);
              EXPECT_EQ (s.retrig.load(), 1);
              EXPECT_EQ (s.lockMask.load(), 0u);
              const auto& t = q.pattern.tracks[2].steps[7];
              EXPECT_FALSE (t.on);
              EXPECT_EQ (t.slice.load(), 7);
          } },
        { "a step without an index is skipped",
          [] (auto& r) { stepOf (r, 0, 0).removeProperty ("i", nullptr); },
          [] (auto& q) {
              // All steps are checked, since a missing index read as 0 would switch on step 0
              // instead.
              for (const auto& s : q.pattern.tracks[0].steps)
                  EXPECT_FALSE (s.on);
          } },
        { "step fields are clamped",
          [] (auto& r) {
              auto s = stepOf (r, 0, 0);
              s.setProperty ("vel", 500, nullptr);
              s.setProperty ("chance", -3, nullptr);
              s.setProperty ("cond", 99, nullptr);
              s.setProperty ("retrig", 0, nullptr);
              // Far beyond the range of int: it has to be clamped as a floating-point value,
              // because converting it first is undefined in C++.
              s.setProperty ("slice", 1e30, nullptr);
          },
          [] (auto& q) {
              const auto& s = q.pattern.tracks[0].steps[5];
              EXPECT_EQ (s.vel.load(), 127);
              EXPECT_EQ (s.chance.load(), 0);
              EXPECT_EQ (s.cond.load(), 9);
              EXPECT_EQ (s.retrig.load(), 1);
              EXPECT_EQ (s.slice.load(), 63);
          } },
        { "step fields are clamped at their other ends",
          [] (auto& r) {
              auto s = stepOf (r, 0, 0);
              s.setProperty ("vel", 0, nullptr);
              s.setProperty ("chance", 101, nullptr);
              s.setProperty ("cond", -1, nullptr);
              s.setProperty ("retrig", 9, nullptr);
              s.setProperty ("slice", -1, nullptr);
          },
          [] (auto& q) {
              const auto& s = q.pattern.tracks[0].steps[5];
              EXPECT_EQ (s.vel.load(), 1);
              EXPECT_EQ (s.chance.load(), 100);
              EXPECT_EQ (s.cond.load(), 0);
              EXPECT_EQ (s.retrig.load(), 8);
              EXPECT_EQ (s.slice.load(), 0);
          } },
        { "a step index outside the pattern is skipped",
          [] (auto& r) { stepOf (r, 0, 0).setProperty ("i", 64, nullptr); },
          [] (auto& q) { EXPECT_FALSE (q.pattern.tracks[0].steps[5].on); } },
        { "an empty scene A",
          [] (auto& r) { r.getChildWithName ("Scenes").setProperty ("A", "", nullptr); },
          [] (auto& q) {
              // The base has a value in slot 3 of A, so the empty text must clear the scene, and B
              // has to stay as it was.
              for (const auto& slot : q.scenes.a)
                  EXPECT_TRUE (std::isnan (slot.load()));
              EXPECT_FLOAT_EQ (q.scenes.b[70].load(), 0.9f);
          } },
        { "scene slots run from 0 to 83",
          [] (auto& r) { r.getChildWithName ("Scenes").setProperty ("A", "0=0.5 83=0.25 84=0.75", nullptr); },
          [] (auto& q) {
              for (int i = 0; i < cv::kNumSceneSlots; ++i)
              {
                  const float v = q.scenes.a[i].load();
                  if (i == 0 || i == 83)
                      EXPECT_EQ (v, i == 0 ? 0.5f : 0.25f) << i;
                  else
                      EXPECT_TRUE (std::isnan (v)) << i;
              }
          } },
        { "bpm 10 restores 120", [] (auto& r) { sampleNode (r, 2).setProperty ("bpm", 10, nullptr); },
          [] (auto& q) { EXPECT_EQ (q.slots[2].tempo.load(), 120.0); } },
        { "bpm 1000 restores 120", [] (auto& r) { sampleNode (r, 2).setProperty ("bpm", 1000, nullptr); },
          [] (auto& q) { EXPECT_EQ (q.slots[2].tempo.load(), 120.0); } },
        { "bpm 174 stays", [] (auto& r) { sampleNode (r, 2).setProperty ("bpm", 174, nullptr); },
          [] (auto& q) { EXPECT_EQ (q.slots[2].tempo.load(), 174.0); } },
        { "bpm 10.5 stays", [] (auto& r) { sampleNode (r, 2).setProperty ("bpm", 10.5, nullptr); },
          [] (auto& q) { EXPECT_EQ (q.slots[2].tempo.load(), 10.5); } },
        { "bpm 999.5 stays", [] (auto& r) { sampleNode (r, 2).setProperty ("bpm", 999.5, nullptr); },
          [] (auto& q) { EXPECT_EQ (q.slots[2].tempo.load(), 999.5); } },
        { "no bpm restores 120", [] (auto& r) { sampleNode (r, 2).removeProperty ("bpm", nullptr); },
          [] (auto& q) { EXPECT_EQ (q.slots[2].tempo.load(), 120.0); } },
        { "a sample node without a track is skipped",
          [] (auto& r) { sampleNode (r, 1).removeProperty ("track", nullptr); },
          [] (auto& q) {
              // A missing track number must not be taken as 0: track 0 still has its own factory
              // sample and not the user file of this node.
              const juce::ScopedLock sl (q.bank.lock);
              EXPECT_EQ (q.bank.infoFor (0)["kind"].toString(), "factory");
              EXPECT_EQ (q.bank.infoFor (0)["factory"].toString(), "break");
          } },
        { "markers for 65 slices", [] (auto& r) { sampleNode (r, 1).setProperty ("manual", "65 0 0 1 2", nullptr); },
          [] (auto& q) { EXPECT_EQ (q.slots[1].manual.count.load(), 0); } },
        { "markers short of numbers", [] (auto& r) { sampleNode (r, 1).setProperty ("manual", "4 1 0 100 200 300", nullptr); },
          [] (auto& q) { EXPECT_EQ (q.slots[1].manual.count.load(), 0); } },
        { "valid markers", [] (auto& r) { sampleNode (r, 1).setProperty ("manual", "4 1 0 100 200 300 400", nullptr); },
          [] (auto& q) {
              // The text reads as count 4, mode 1 and then the five boundaries.
              const auto& m = q.slots[1].manual;
              EXPECT_EQ (m.count.load(), 4);
              EXPECT_EQ (m.mode.load(), 1);
              EXPECT_EQ (m.bounds[3].load(), 300);
              EXPECT_EQ (m.bounds[4].load(), 400);
          } },
        { "panel size and page are clamped",
          [] (auto& r) {
              r.setProperty ("uiScale", 40, nullptr);
              r.setProperty ("page", 7, nullptr);
              r.setProperty ("selTrack", -2, nullptr);
              // An index out of range is not clamped like the other three, as that would name the
              // last kit although none was chosen.
              r.setProperty ("presetIndex", 40, nullptr);
          },
          [] (auto& q) {
              EXPECT_EQ (q.uiScale.load(), 60);
              EXPECT_EQ (q.page.load(), 3);
              EXPECT_EQ (q.selTrack.load(), 0);
              EXPECT_EQ (q.presetIndex, -1); // not a kit: no kit
          } },
        { "a preset index below -1", [] (auto& r) { r.setProperty ("presetIndex", -7, nullptr); },
          [] (auto& q) { EXPECT_EQ (q.presetIndex, -1); } },
        { "the last kit's index", [] (auto& r) { r.setProperty ("presetIndex", 11, nullptr); },
          [] (auto& q) { EXPECT_EQ (q.presetIndex, 11); } },
        { "one past the last kit", [] (auto& r) { r.setProperty ("presetIndex", 12, nullptr); },
          [] (auto& q) { EXPECT_EQ (q.presetIndex, -1); } },
        { "panel size 200", [] (auto& r) { r.setProperty ("uiScale", 200, nullptr); },
          [] (auto& q) { EXPECT_EQ (q.uiScale.load(), 150); } },
        { "track and page at their other ends",
          [] (auto& r) {
              r.setProperty ("selTrack", 3, nullptr);
              r.setProperty ("page", -1, nullptr);
          },
          [] (auto& q) {
              EXPECT_EQ (q.selTrack.load(), 2);
              EXPECT_EQ (q.page.load(), 0);
          } },
        { "parameter values are clamped to their range and junk is ignored",
          [] (auto& r) {
              auto params = r.getChildWithName ("PARAMS");
              // The loop copies only the handle, so setProperty() still reaches the node in the
              // tree.
              for (auto child : params)
              {
                  if (child["id"] == "t1_pitch")
                      child.setProperty ("value", 400.0, nullptr);
                  if (child["id"] == "t1_level")
                      child.setProperty ("value", "loud", nullptr);
                  if (child["id"] == "t2_level")
                      child.setProperty ("value", std::nan (""), nullptr);
              }
          },
          [] (auto& q) {
              // 400 lies above the pitch range and ends at its top, 1.0 as a host value. The two
              // levels stay at the 0.8 that the earlier cases restored, since text and NaN are not
              // taken.
              EXPECT_EQ (q.trackParams[0][tp::pitch]->getValue(), 1.0f);
              EXPECT_FLOAT_EQ (q.trackParams[0][tp::level]->getValue(), 0.8f);
              EXPECT_FLOAT_EQ (q.trackParams[1][tp::level]->getValue(), 0.8f);
          } },
        { "a file node with neither copy nor absolute path",
          [] (auto& r) {
              // Without the embedded copy only the path is left, and a relative one has no folder
              // to start from. The message therefore uses the sample's name, while the absolute
              // path in the last case is tried and reported by its file name.
              auto node = sampleNode (r, 1);
              node.removeProperty ("flac", nullptr);
              node.setProperty ("path", "relative/loop.wav", nullptr);
          },
          [] (auto& q) { EXPECT_EQ (q.bank.message[1], "Missing sample loop"); } },
        { "a factory key this version lacks stays in the song",
          [] (auto& r) { sampleNode (r, 2).setProperty ("factory", "future", nullptr); },
          [] (auto& q) {
              // The unknown key is reported but stays in the bank's record, so saving the song
              // again does not lose it.
              EXPECT_EQ (q.bank.message[2], "Missing factory sample future");
              const juce::ScopedLock sl (q.bank.lock);
              EXPECT_EQ (q.bank.infoFor (2)["factory"].toString(), "future");
          } },
        { "an absolute path that no longer exists",
          [] (auto& r) {
              auto node = sampleNode (r, 1);
              node.removeProperty ("flac", nullptr);
              node.setProperty ("path", "/nonexistent/corvane/loop.wav", nullptr);
          },
          [] (auto& q) { EXPECT_EQ (q.bank.message[1], "Can't read loop.wav"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The copy has to be deep. Copying the handle alone would share the nodes, and the edits
        // of one case would leak into the next.
        auto tree = base.createCopy();
        c.edit (tree);
        restore (*p, CorvaneProcessor::encodeState (tree));
        settle (*p);
        c.check (*p);
    }
}

TEST (StateTest, MarkersRestoreAsTheirTextReads)
{
    // "n mode b0 .. bn": n is 2..64, at least n + 3 items, each read as a whole number the way
    // every other integer of the state is (fractions dropped, beyond 32 bits held at the limit),
    // negative bounds become 0; anything else leaves the track without markers.
    RichState rich;
    const auto base = rich.proc->makeState();
    auto p = settledProcessor();
    constexpr int kMax = std::numeric_limits<int32_t>::max();

    struct Case
    {
        std::string text;
        int count, mode;
        std::vector<int> bounds;
    };
    // The largest set has 67 items: the count, the mode and 65 boundaries.
    std::string sixtyFour = "64 0";
    std::vector<int> sixtyFourBounds;
    for (int b = 0; b <= 64; ++b)
    {
        sixtyFour += " " + std::to_string (b * 100);
        sixtyFourBounds.push_back (b * 100);
    }
    // The bounds are restored without a check of their order: -50 100 -2 becomes 0 100 0, and the
    // held 2147483647 stands before 2 and 3. Sorting or refusing them is left to the slicing. "4 1
    // 0 100 200 300" has six items where 4 + 3 = 7 are needed, so it gives no markers.
    const Case cases[] = {
        { "4 1 0 100 200 300 400", 4, 1, { 0, 100, 200, 300, 400 } },
        { sixtyFour, 64, 0, sixtyFourBounds },                                   // the most slices

        { "2 0 0 5000 17640", 2, 0, { 0, 5000, 17640 } },
        { "4 1 0 100 200 300 400 999 junk", 4, 1, { 0, 100, 200, 300, 400 } }, // extra items are ignored
        { "4 7 0 100 200 300 400", 4, 7, { 0, 100, 200, 300, 400 } },         // a mode no slicing uses
        { "4 -3 0 100 200 300 400", 4, -3, { 0, 100, 200, 300, 400 } },
        { "4 1 -50 100 -2 300 400", 4, 1, { 0, 100, 0, 300, 400 } },
        { "4.9 1.5 0 100.7 200 300 4e2", 4, 1, { 0, 100, 200, 300, 400 } },
        { "3 0 0 99999999999 2 3", 3, 0, { 0, kMax, 2, 3 } },
        { "64 0" + std::string (65 * 2, ' '), 0, 0, {} },                         // spaces are no items
        { "65 0 0 1 2", 0, 0, {} },
        { "1 0 0 5", 0, 0, {} },
        { "4 1 0 100 200 300", 0, 0, {} },
        { "4 1 0 100 x 300 400", 0, 0, {} },
        { "x 1 0 100 200", 0, 0, {} },
        { "4", 0, 0, {} },
        { "", 0, 0, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        auto tree = base.createCopy();
        sampleNode (tree, 1).setProperty ("manual", juce::String (c.text.c_str()), nullptr);
        const int version = p->slots[1].manual.version.load();
        restore (*p, CorvaneProcessor::encodeState (tree));
        const auto& m = p->slots[1].manual;
        // Checked before settle(): the markers must be in place when the restore returns, not when
        // the sample has loaded. The version goes up by exactly one even for a refused text, since
        // dropping the old markers is a change too.
        EXPECT_EQ (m.version.load(), version + 1);
        EXPECT_EQ (m.count.load(), c.count);
        // With a count of 0 the mode and bounds carry no meaning, so they are not compared.
        if (c.count == 0)
            continue;
        EXPECT_EQ (m.mode.load(), c.mode);
        for (int b = 0; b <= c.count; ++b)
            EXPECT_EQ (m.bounds[b].load(), c.bounds[(size_t) b]) << b;

        // What restores is what saves.
        settle (*p);
        // Builds the text from the values that were read, not from the input: "4.9 1.5 0 100.7 200
        // 300 4e2" has to be saved as "4 1 0 100 200 300 400".
        juce::String expected;
        expected << c.count << " " << c.mode;
        for (int b : c.bounds)
            expected << " " << b;
        const juce::ScopedLock sl (p->bank.lock);
        EXPECT_EQ (p->bank.infoFor (1)["manual"].toString(), expected);
    }
}

// The ASSERTs leave only this function, so a caller that wants to stop at the first bad value has
// to ask HasFatalFailure() afterwards.
void expectEverythingInRange (CorvaneProcessor& p)
{
    for (const auto& track : p.pattern.tracks)
        for (const auto& s : track.steps)
        {
            ASSERT_GE (s.slice.load(), 0);
            ASSERT_LE (s.slice.load(), 63);
            ASSERT_GE (s.vel.load(), 1);
            ASSERT_LE (s.vel.load(), 127);
            ASSERT_GE (s.chance.load(), 0);
            ASSERT_LE (s.chance.load(), 100);
            ASSERT_GE (s.cond.load(), 0);
            ASSERT_LE (s.cond.load(), 9);
            ASSERT_GE (s.retrig.load(), 1);
            ASSERT_LE (s.retrig.load(), 8);
            // No bit may be set beyond the lock slots, as it would stand for a lock without a
            // value.
            ASSERT_EQ (s.lockMask.load() & ~cv::kLockMaskAll, 0u);
            for (int k = 0; k < cv::kNumLockSlots; ++k)
            {
                // Only slots whose bit is set are checked; the value of an unset slot is not in
                // use.
                if ((s.lockMask.load() >> k) & 1u)
                {
                    // Written as two comparisons that must hold, so NaN fails as well: any
                    // comparison with it is false.
                    ASSERT_TRUE (s.locks[k].load() >= 0.0f && s.locks[k].load() <= 1.0f);
                }
            }
        }
    // Unlike a lock or a parameter, a scene slot may be NaN, which marks it as empty.
    for (const auto* scene : { p.scenes.a, p.scenes.b })
        for (int i = 0; i < cv::kNumSceneSlots; ++i)
            ASSERT_TRUE (std::isnan (scene[i].load()) || (scene[i].load() >= 0.0f && scene[i].load() <= 1.0f));
    for (auto* param : p.getParameters())
        ASSERT_TRUE (param->getValue() >= 0.0f && param->getValue() <= 1.0f);
    ASSERT_GE (p.uiScale.load(), 60);
    ASSERT_LE (p.uiScale.load(), 150);
}

// The rich state with its user sample's path replaced by a fixed one of the given length, so that
// the bytes, and what a mutation of them hits, do not depend on where the test runs.
juce::MemoryBlock stateWithPathLength (CorvaneProcessor& p, int length)
{
    auto tree = p.makeState();
    const juce::String stem ("/home/user/samples/");
    // Takes off the stem and the 4 characters of ".wav": a length of 24 leaves one x after the 19
    // characters of the stem. At least one x is kept, so no path gets shorter than 24.
    const auto path = stem + juce::String::repeatedString ("x", juce::jmax (1, length - stem.length() - 4)) + ".wav";
    sampleNode (tree, 1).setProperty ("path", path, nullptr);
    return CorvaneProcessor::encodeState (tree);
}

TEST (StateTest, MutatedStatesRestoreWithoutHarm)
{
    RichState rich;
    auto p = settledProcessor();
    // Path lengths that once moved a mutation onto a text's bytes, and a spread around them.
    for (const int pathLength : { 24, 57, 60, 72, 97, 120 })
    {
        SCOPED_TRACE (pathLength);
        const auto saved = stateWithPathLength (*rich.proc, pathLength);
        // A fixed seed, started again for each path length, makes a failure repeatable.
        std::mt19937 rng (2024);
        const auto size = saved.getSize();
        for (int round = 0; round < 3000; ++round)
        {
            juce::MemoryBlock bytes (saved);
            auto* data = static_cast<uint8_t*> (bytes.getData());
            switch (round % 3)
            {
                case 0: // flip a few bytes past the magic
                    // The limit is drawn anew on every pass, and the loop ends at the first draw
                    // that k has reached. It is at least 1, so one byte or more is overwritten.
                    // Starting at offset 8 leaves the header whole, so the damage reaches the tree
                    // and is not refused before it.
                    for (int k = 0; k < 1 + (int) (rng() % 8); ++k)
                        data[8 + rng() % (size - 8)] = (uint8_t) rng();
                    break;
                case 1: // truncate
                    // Leaves 8 to size - 1 bytes: the header stays and at least one byte is lost.
                    bytes.setSize (8 + rng() % (size - 8));
                    break;
                default: // overwrite a run with noise
                {
                    const size_t at = 8 + rng() % (size - 8);
                    // This limit is also drawn on each pass. It is at least at + 1, so the run has
                    // one byte or more, and the smaller of it and size keeps the run inside the
                    // block.
                    for (size_t k = at; k < std::min (size, at + 1 + rng() % 64); ++k)
                        data[k] = (uint8_t) rng();
                }
            }
            // There is no settle() in the loop: values are checked while loads are still pending,
            // and later restores replace loads that have not finished.
            restore (*p, bytes);
            expectEverythingInRange (*p);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        // Thousands of restores queue as many loads; the loader passes over the replaced ones,
        // which takes minutes in the thread-checked build of a busy machine.
        ASSERT_TRUE (pumpUntil ([&p] { return idle (p->bank); }, 10 * cv::test::kWaitMs));
    }
}

//==============================================================================
// Text fields that carry bytes which are not UTF-8. Each case plants a placeholder in one text
// field of a saved tree, then overwrites the placeholder's bytes in the encoding with a malformed
// sequence of the same length, so every count in the encoding stays right.
struct BadText
{
    const char* what;
    // Eight bytes and the closing NUL of the literal. A shorter text would be filled with zeros,
    // and a longer one would not compile.
    const char bytes[9]; // as long as the placeholder
};

constexpr char kPlaceholder[] = "@@@@@@@@";
// Some literals are split in two because a hex escape takes in every hex digit that follows it:
// "\xAF0" would be read as one number. Good items stand next to the bad bytes on purpose. A reader
// that dropped only the bytes \x80\x80 would still set lock 5 from "5=0.5", but the whole text has
// to go.
constexpr BadText kBadTexts[] = {
    { "overlong slash", "1=\xC0\xAF" "0.5 " },
    { "overlong three-byte form", "\xE0\x80\xAF" "0=0.5" },
    { "lone continuation bytes", "\x80\x80" "5=0.5 " },
    { "sequence cut short by the end", "0=0.5 \xF0\x9F" },
    { "sequence cut short by a space", "\xE2\x82" " 3 1=1" },
    { "surrogate half", "\xED\xA0\x80" " 4=.3" },
    { "beyond U+10FFFF", "\xF4\x90\x80\x80" " 9=1" },
    { "embedded NUL", "4=0.5\0 9" },
};

struct TextField
{
    const char* what;
    // Puts the placeholder into one field of the tree. The bad bytes go in only after encoding, so
    // the tree itself carries valid text throughout.
    std::function<void (juce::ValueTree&, const juce::String&)> plant;
    // Empty where the damaged field has no single value to look up; such cases still go through
    // the range check and the second save.
    std::function<void (CorvaneProcessor&)> checkAbsent;
};

juce::MemoryBlock withBytesAt (const juce::MemoryBlock& encoded, const char* bad)
{
    juce::MemoryBlock out (encoded);
    auto* data = static_cast<char*> (out.getData());
    // The view is given its size, because the encoding contains zero bytes at which a plain C
    // string search would stop.
    const std::string_view all (data, out.getSize());
    // Takes the first match, so the placeholder must not occur earlier in the encoding than in the
    // planted field.
    const auto at = all.find (kPlaceholder);
    EXPECT_NE (at, std::string_view::npos);
    if (at != std::string_view::npos)
        std::memcpy (data + at, bad, sizeof (kPlaceholder) - 1);
    return out;
}

TEST (StateTest, TextsThatAreNotUtf8AreTreatedAsAbsent)
{
    RichState rich;
    auto base = rich.proc->makeState();
    sampleNode (base, 1).setProperty ("path", "/home/user/samples/loop.wav", nullptr);

    const TextField fields[] = {
        { "step locks", [] (auto& r, auto& t) { stepOf (r, 0, 0).setProperty ("locks", t, nullptr); },
          [] (auto& q) { EXPECT_EQ (q.pattern.tracks[0].steps[5].lockMask.load(), 0u); } },
        { "scene A", [] (auto& r, auto& t) { r.getChildWithName ("Scenes").setProperty ("A", t, nullptr); },
          [] (auto& q) { EXPECT_TRUE (std::isnan (q.scenes.a[3].load())); } },
        { "scene B", [] (auto& r, auto& t) { r.getChildWithName ("Scenes").setProperty ("B", t, nullptr); },
          [] (auto& q) { EXPECT_TRUE (std::isnan (q.scenes.b[70].load())); } },
        { "markers", [] (auto& r, auto& t) { sampleNode (r, 1).setProperty ("manual", t, nullptr); },
          [] (auto& q) { EXPECT_EQ (q.slots[1].manual.count.load(), 0); } },
        { "sample path", [] (auto& r, auto& t) { sampleNode (r, 1).setProperty ("path", "/" + t, nullptr); },
          [] (auto& q) {
              // The planted text starts with a slash, so the path is absolute and its absence
              // comes from the bad bytes, not from being relative.
              const juce::ScopedLock sl (q.bank.lock);
              EXPECT_FALSE (q.bank.infoFor (1).hasProperty ("path"));
          } },
        { "sample name", [] (auto& r, auto& t) { sampleNode (r, 1).setProperty ("name", t, nullptr); },
          [] (auto& q) {
              const juce::ScopedLock sl (q.bank.lock);
              EXPECT_FALSE (q.bank.infoFor (1).hasProperty ("name"));
          } },
        { "factory key", [] (auto& r, auto& t) { sampleNode (r, 2).setProperty ("factory", t, nullptr); },
          [] (auto& q) { EXPECT_EQ (q.bank.message[2], "Missing factory sample "); } },
        { "sample kind", [] (auto& r, auto& t) { sampleNode (r, 1).setProperty ("kind", t, nullptr); },
          [] (auto& q) { EXPECT_EQ (q.slots[1].sample.load(), nullptr); } }, // absent kind: "empty"
        { "preset name", [] (auto& r, auto& t) { r.setProperty ("presetName", t, nullptr); },
          [] (auto& q) { EXPECT_EQ (q.presetName, "Init"); } },
        { "parameter ID", [] (auto& r, auto& t) { r.getChildWithName ("PARAMS").getChild (0).setProperty ("id", t, nullptr); },
          [] (auto&) {} },
        { "property name", [] (auto& r, auto& t) { r.setProperty (juce::Identifier (t), 1, nullptr); }, [] (auto&) {} },
        { "node type", [] (auto& r, auto& t) { r.getChildWithName ("Scenes").appendChild (juce::ValueTree (t), nullptr); },
          [] (auto&) {} },
    };

    auto p = settledProcessor();
    // Takes what the first processor saves. It still holds the state of the pass before, so equal
    // bytes also show that nothing of that state is left over.
    auto again = settledProcessor();
    for (const auto& field : fields)
        for (const auto& bad : kBadTexts)
        {
            SCOPED_TRACE (std::string (field.what) + ", " + bad.what);
            auto tree = base.createCopy();
            field.plant (tree, kPlaceholder);
            restore (*p, withBytesAt (CorvaneProcessor::encodeState (tree), bad.bytes));
            settle (*p);
            field.checkAbsent (*p);
            expectEverythingInRange (*p);

            // What it saves now is a state like any other: it restores byte for byte.
            const auto resaved = stateOf (*p);
            restore (*again, resaved);
            settle (*again);
            EXPECT_EQ (stateOf (*again), resaved);
        }
}
} // namespace
