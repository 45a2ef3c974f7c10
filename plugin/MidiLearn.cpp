/*
 * Links MIDI controllers to learnable parameter slots and turns their movements into begin,
 * changed and end reports. All shared state is in the atomics of ControllerMap. controllerArrived
 * looks up the slot for an incoming controller, binding it first if a learn is waiting; markMoved
 * flags a slot, and reportMoves later collects the flags and calls the MoveTarget. bind keeps the
 * pairing one to one, and the tree functions save and restore it.
 */
#include "plugin/MidiLearn.h"

#include <cmath>
#include <iterator>

namespace cv
{

namespace
{

namespace id
{
// The names are part of the saved state: renaming one makes mapFromTree skip what was stored
// before.
const juce::Identifier map (kControllerMapType), controller ("Controller"), channel ("channel"), cc ("cc"), param ("param");
} // namespace id

uint64_t pack (uint32_t count, int channel, int controller, int slot)
{
    // Count in the top 32 bits, then a byte each for channel, controller and slot, so a reader
    // gets all four from one atomic load. Count 3, channel 1, controller 74, slot 5 packs to
    // 0x00000003'00014A05. unpackLearnt and learntCount must follow this layout.
    return ((uint64_t) count << 32) | ((uint64_t) (channel & 0xFF) << 16) | ((uint64_t) (controller & 0xFF) << 8)
           | (uint64_t) (slot & 0xFF);
}

bool validSlot (int slot) { return slot >= 0 && slot < kNumLearnSlots; }

// A whole number from the tree, or false.
bool intOf (const juce::var& v, int& out)
{
    if (! (v.isInt() || v.isInt64() || v.isDouble() || v.isString()))
        return false;
    // Numbers and digit-only text both pass: 7, 7.0 and "7" give 7, while 7.5 and "-7" are
    // refused. The size limit is tested before the cast, so it cannot overflow an int.
    const double d = v.isString() ? v.toString().trim().getDoubleValue() : (double) v;
    if (v.isString() && ! v.toString().trim().containsOnly ("0123456789"))
        return false;
    if (! std::isfinite (d) || d != std::floor (d) || std::abs (d) > 1.0e6)
        return false;
    out = (int) d;
    return true;
}

} // namespace

ControllerMap::ControllerMap()
{
    // Relaxed stores are enough, as no other thread can see the map during construction.
    for (auto& channel : slots)
        for (auto& s : channel)
            s.store ((int16_t) kNoSlot, std::memory_order_relaxed);
    for (auto& bits : moved)
        bits.store (0, std::memory_order_relaxed);
}

int controllerArrived (ControllerMap& map, int channel, int controller)
{
    if (channel < 0 || channel >= kNumMidiChannels || ! isLearnable (controller))
        return kNoSlot;
    int waiting = map.learning.load();
    // The exchange claims the waiting slot once. If the learn was cancelled or changed since the
    // load, it fails and nothing is bound.
    if (validSlot (waiting) && map.learning.compare_exchange_strong (waiting, kNoSlot))
    {
        bind (map, channel, controller, waiting);
        // Published after the binding, so whoever sees the new count finds it in place. The count
        // also rises when the same pair is learnt again, which the other fields would not show.
        const uint32_t count = learntCount (map.lastLearnt.load()) + 1;
        map.lastLearnt.store (pack (count, channel, controller, waiting));
    }
    // Read after a possible learn, so the message that made the binding already returns its slot.
    return map.slots[channel][controller].load();
}

void markMoved (ControllerMap& map, int slot)
{
    // Slot 37 is bit 5 of word 1. Several moves before the next report merge into one flag.
    if (validSlot (slot))
        map.moved[slot / 32].fetch_or (1u << (slot % 32));
}

void startLearn (ControllerMap& map, int slot)
{
    map.learning.store (validSlot (slot) ? slot : kNoSlot);
}

void cancelLearn (ControllerMap& map)
{
    map.learning.store (kNoSlot);
}

void bind (ControllerMap& map, int channel, int controller, int slot)
{
    if (channel < 0 || channel >= kNumMidiChannels || ! isLearnable (controller) || ! validSlot (slot))
        return;
    // Removes the slot's old controller first, so a slot has at most one; the store then replaces
    // whatever this controller drove before.
    forget (map, slot);
    map.slots[channel][controller].store ((int16_t) slot);
}

bool bindingOf (const ControllerMap& map, int slot, ControllerBinding& out)
{
    if (! validSlot (slot))
        return false;
    // The first match suffices because bind leaves no second one. When there is none, `out` is
    // left untouched.
    for (int ch = 0; ch < kNumMidiChannels; ++ch)
        for (int cc = 0; cc < kNumControllers; ++cc)
            if (map.slots[ch][cc].load() == slot)
            {
                out = { ch, cc, slot };
                return true;
            }
    return false;
}

void forget (ControllerMap& map, int slot)
{
    for (auto& channel : map.slots)
        for (auto& s : channel)
            if (s.load() == slot)
                s.store ((int16_t) kNoSlot);
}

void forgetAll (ControllerMap& map)
{
    for (auto& channel : map.slots)
        for (auto& s : channel)
            s.store ((int16_t) kNoSlot);
}

int numBindings (const ControllerMap& map)
{
    int n = 0;
    for (const auto& channel : map.slots)
        for (const auto& s : channel)
            n += validSlot (s.load()) ? 1 : 0;
    return n;
}

ControllerBinding unpackLearnt (uint64_t packed)
{
    return { (int) ((packed >> 16) & 0xFF), (int) ((packed >> 8) & 0xFF), (int) (packed & 0xFF) };
}

uint32_t learntCount (uint64_t packed)
{
    return (uint32_t) (packed >> 32);
}

void reportMoves (ControllerMap& map, MoveReports& reports, uint32_t now, const MoveTarget& target)
{
    for (int word = 0; word < (int) std::size (map.moved); ++word)
    {
        // Takes and clears the word in one step; a move flagged afterwards stays for the next call
        // instead of being lost.
        uint32_t bits = map.moved[word].exchange (0);
        for (int bit = 0; bits != 0; ++bit, bits >>= 1)
        {
            const int slot = 32 * word + bit;
            if ((bits & 1u) == 0 || ! validSlot (slot))
                continue;
            if (! reports.open[slot])
            {
                reports.open[slot] = true;
                if (target.begin)
                    target.begin (slot);
            }
            if (target.changed)
                target.changed (slot);
            reports.lastMove[slot] = now;
        }
    }
    // A gesture ends once its slot has rested for kGestureRestMs. The unsigned difference stays
    // right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32.
    for (int slot = 0; slot < kNumLearnSlots; ++slot)
        if (reports.open[slot] && now - reports.lastMove[slot] >= MoveReports::kGestureRestMs)
        {
            reports.open[slot] = false;
            if (target.end)
                target.end (slot);
        }
}

// Closes open gestures without waiting for the rest time, so that each begin gets its end.
void endAllGestures (MoveReports& reports, const MoveTarget& target)
{
    for (int slot = 0; slot < kNumLearnSlots; ++slot)
        if (reports.open[slot])
        {
            reports.open[slot] = false;
            if (target.end)
                target.end (slot);
        }
}

juce::ValueTree mapToTree (const ControllerMap& map, const std::function<juce::String (int)>& idOfSlot)
{
    juce::ValueTree tree (id::map);
    for (int ch = 0; ch < kNumMidiChannels; ++ch)
        for (int cc = 0; cc < kNumControllers; ++cc)
            if (const int slot = map.slots[ch][cc].load(); validSlot (slot))
            {
                juce::ValueTree node (id::controller);
                // Channels are stored from 1 and held from 0; mapFromTree takes the 1 off again.
                // The parameter is stored by its id, so saved maps do not depend on slot numbers.
                node.setProperty (id::channel, ch + 1, nullptr);
                node.setProperty (id::cc, cc, nullptr);
                node.setProperty (id::param, idOfSlot (slot), nullptr);
                tree.appendChild (node, nullptr);
            }
    return tree;
}

void mapFromTree (ControllerMap& map, const juce::ValueTree& tree, const std::function<int (const juce::String&)>& slotOfId)
{
    // Cleared before the check, so an invalid or foreign tree leaves an empty map rather than the
    // old one.
    forgetAll (map);
    if (! tree.isValid() || ! tree.hasType (id::map))
        return;
    for (const auto& node : tree)
    {
        int channel = 0, controller = 0;
        if (! node.hasType (id::controller) || ! intOf (node.getProperty (id::channel), channel)
            || ! intOf (node.getProperty (id::cc), controller))
            continue;
        if (channel < 1 || channel > kNumMidiChannels || ! isLearnable (controller))
            continue;
        // Malformed nodes and unknown parameters are skipped one by one. If two nodes name the
        // same parameter, the later wins, because bind drops the earlier.
        const int slot = slotOfId (node.getProperty (id::param).toString());
        if (validSlot (slot))
            bind (map, channel - 1, controller, slot);
    }
}

} // namespace cv
