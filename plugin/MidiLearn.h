#pragma once

// MIDI learn: which parameter each controller of each MIDI channel moves. The audio thread
// reads and writes a fixed table of atomics: it binds a pending learn to the first controller
// that arrives and sets a bound parameter within the block the controller moved in. The
// message thread then tells the host and the editor, one change gesture per movement, because
// the parameters' listeners lock, allocate and post messages, and JUCE's VST3 wrapper passes
// gestures on only from the message thread.

#include "engine/ParamTable.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace cv
{

constexpr int kNumMidiChannels = 16;
constexpr int kNumControllers = 128;
// A learnable parameter is a slot: track t's parameter i is t * 44 + i, global g is 132 + g.
constexpr int kNumLearnSlots = kNumTracks * kNumTrackParams + kNumGlobalParams;
constexpr int kNoSlot = -1;

constexpr int trackSlot (int track, int index) { return track * kNumTrackParams + index; }
constexpr int globalSlot (int index) { return kNumTracks * kNumTrackParams + index; }

// Bank select (0 and 32) and the two controllers that silence held notes (120, 123) keep their
// meaning; every other controller can be learnt.
constexpr bool isLearnable (int controller)
{
    return controller > 0 && controller < kNumControllers && controller != 32 && controller != 120 && controller != 123;
}

// One binding: a controller (0..127) on a channel (0..15) moves a slot.
struct ControllerBinding
{
    int channel = 0;
    int controller = 0;
    int slot = kNoSlot;
};

// The table the audio thread reads. One controller moves at most one parameter and one
// parameter follows at most one controller: a new binding replaces both older ones.
struct ControllerMap
{
    ControllerMap();

    std::atomic<int16_t> slots[kNumMidiChannels][kNumControllers]; // kNoSlot: unbound
    // The slot that the next learnable controller binds to, kNoSlot when none waits.
    std::atomic<int32_t> learning { kNoSlot };
    // The last binding the audio thread made, for the editor's message: a count of bindings in
    // the upper 32 bits, then the channel, the controller and the slot, 8 bits each.
    std::atomic<uint64_t> lastLearnt { 0 };
    // One bit per slot: moved by a controller since the message thread last looked.
    std::atomic<uint32_t> moved[(kNumLearnSlots + 31) / 32];
};

// Audio thread. A controller message arrived: binds a waiting learn to it when it is learnable,
// and returns the slot it moves (kNoSlot for none). No lock, no allocation.
int controllerArrived (ControllerMap& map, int channel, int controller);
// Audio thread: marks a slot as moved, for the message thread.
void markMoved (ControllerMap& map, int slot);

// Message thread.
void startLearn (ControllerMap& map, int slot);
void cancelLearn (ControllerMap& map);
// Binds a controller to a slot, dropping the slot's and the controller's older bindings.
void bind (ControllerMap& map, int channel, int controller, int slot);
// The controller that moves a slot: false when none does.
bool bindingOf (const ControllerMap& map, int slot, ControllerBinding& out);
void forget (ControllerMap& map, int slot);
void forgetAll (ControllerMap& map);
int numBindings (const ControllerMap& map);
// The binding that lastLearnt holds.
ControllerBinding unpackLearnt (uint64_t packed);
uint32_t learntCount (uint64_t packed);

// The moves the message thread reports, and the gestures it holds open meanwhile: a gesture
// begins with a controller's first move and ends once it has rested for kGestureRestMs.
struct MoveReports
{
    static constexpr uint32_t kGestureRestMs = 300;
    bool open[kNumLearnSlots] {};
    uint32_t lastMove[kNumLearnSlots] {};
};

// What reporting does to a slot's parameter (the processor fills these in).
struct MoveTarget
{
    std::function<void (int slot)> begin;
    std::function<void (int slot)> changed;
    std::function<void (int slot)> end;
};

// Message thread, at `now` milliseconds: reports every slot moved since the last call (its
// gesture begins when none is open) and ends the gestures of slots that have rested.
void reportMoves (ControllerMap& map, MoveReports& reports, uint32_t now, const MoveTarget& target);
// Ends every open gesture at once.
void endAllGestures (MoveReports& reports, const MoveTarget& target);

constexpr const char* kControllerMapType = "MidiMap";

// The bindings as a tree: a "MidiMap" node with one "Controller" child per binding, holding
// "channel" (1..16), "cc" and "param" (the parameter's ID). slotOfId and idOfSlot translate.
juce::ValueTree mapToTree (const ControllerMap& map, const std::function<juce::String (int)>& idOfSlot);
// Replaces the bindings with those of a "MidiMap" tree; an invalid tree or one of another type
// leaves none. A child with a channel or controller out of range, a controller that cannot be
// learnt or a parameter that slotOfId does not know (kNoSlot) is dropped.
void mapFromTree (ControllerMap& map, const juce::ValueTree& tree, const std::function<int (const juce::String&)>& slotOfId);

} // namespace cv
