/*
 * Stores the step patterns and the two scenes as atomics that can be read while they are edited,
 * and maps parameters to their lock and scene slots. NaN marks an empty slot for locks and scene
 * values alike; a lock also needs its mask bit, and bit and value are written in an order that
 * keeps a reader from taking a value that isn't there. Resets run down from pattern to track to
 * step, and conditionPlays tells the step clock on which passes a step may sound.
 */
#include "engine/Pattern.h"

#include "engine/ParamTable.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cv
{

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float clamp01 (float v) { return std::clamp (v, 0.0f, 1.0f); }
} // namespace

// The position in this list is the slot number and the bit in lockMask, so reordering it reassigns
// existing locks. tp::start, row 4 of kTrack, has slot 1; tp::slices isn't listed and can't be
// locked.
const int kLockParams[kNumLockSlots] = {
    tp::pitch,   tp::start,  tp::length, tp::reverse,  tp::attack,  tp::hold,     tp::release,
    tp::pan,     tp::cutoff, tp::reso,   tp::fEnv,     tp::fDecay,  tp::drive,    tp::bits,
    tp::down,    tp::delay,  tp::reverb, tp::level,    tp::lfoRate, tp::lfoDepth, tp::grSize,
    tp::grDensity, tp::grSpray, tp::grScan, tp::grDetune, tp::grSpread, tp::grShape
};

const Condition kConditions[kNumConditions] = {
    { 1, 1 }, { 1, 2 }, { 2, 2 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 1, 4 }, { 2, 4 }, { 3, 4 }, { 4, 4 }
};

// The position j picks the slot: cutoff is j = 7, so on track 1 it sits at 19 + 7 = 26. The fixed
// bases 57 and 63 depend on the lengths of these lists.
const int kSceneTrackParams[kSceneTrackParamCount] = {
    tp::pitch, tp::start,  tp::length, tp::attack, tp::hold,  tp::release, tp::pan,
    tp::cutoff, tp::reso,  tp::fEnv,   tp::fDecay, tp::drive, tp::bits,    tp::down,
    tp::delay, tp::reverb, tp::level,  tp::lfoRate, tp::lfoDepth
};

const int kSceneGlobalParams[kSceneGlobalCount] = {
    gp::dlyFdbk, gp::dlyTone, gp::dlyWidth, gp::revSize, gp::revTone, gp::master
};

const int kSceneGrainParams[kSceneGrainCount] = {
    tp::grSize, tp::grDensity, tp::grSpray, tp::grScan, tp::grDetune, tp::grSpread, tp::grShape
};

int lockSlotOf (int paramIndex)
{
    const auto* end = kLockParams + kNumLockSlots;
    const auto* it = std::find (kLockParams, end, paramIndex);
    return it == end ? -1 : int (it - kLockParams);
}

bool conditionPlays (int cond, int64_t pass)
{
    const auto& c = kConditions[std::clamp (cond, 0, kNumConditions - 1)];
    const int64_t m = ((pass % c.b) + c.b) % c.b; // passes before song start count backwards
    return m + 1 == c.a;
}

Step::Step()
{
    for (auto& l : locks)
        l.store (kNaN);
}

void Step::clearLocks()
{
    lockMask.store (0);
    for (auto& l : locks)
        l.store (kNaN);
}

void Step::writeLock (int slot, float value)
{
    if (slot < 0 || slot >= kNumLockSlots)
        return;
    // clamp01 lets NaN through, so writing NaN sets the bit yet still reads back as no lock.
    locks[slot].store (clamp01 (value));
    lockMask.fetch_or (1u << slot);
}

void Step::removeLock (int slot)
{
    if (slot < 0 || slot >= kNumLockSlots)
        return;
    lockMask.fetch_and (~(1u << slot));
    locks[slot].store (kNaN);
}

float Step::lockValue (int slot) const
{
    if (slot < 0 || slot >= kNumLockSlots || (lockMask.load() & (1u << slot)) == 0)
        return kNaN;
    return locks[slot].load();
}

void TrackPattern::copyFrom (const TrackPattern& other)
{
    for (int i = 0; i < kNumSteps; ++i)
    {
        const auto& src = other.steps[i];
        auto& dst = steps[i];
        dst.on.store (src.on.load());
        dst.slice.store (src.slice.load());
        dst.vel.store (src.vel.load());
        dst.chance.store (src.chance.load());
        dst.cond.store (src.cond.load());
        dst.retrig.store (src.retrig.load());
        for (int k = 0; k < kNumLockSlots; ++k)
            dst.locks[k].store (src.locks[k].load());
        dst.lockMask.store (src.lockMask.load());
    }
}

void Step::resetFields (int index)
{
    slice.store (index);
    vel.store (100);
    chance.store (100);
    // Entry 0 is 1:1, which holds on every pass.
    cond.store (0);
    retrig.store (1);
    clearLocks();
}

void TrackPattern::clear()
{
    for (int i = 0; i < kNumSteps; ++i)
    {
        steps[i].on.store (false);
        steps[i].resetFields (i);
    }
}

void Pattern::clear()
{
    for (auto& t : tracks)
        t.clear();
    seed.store (1);
}

Scenes::Scenes()
{
    clear();
}

void Scenes::clear()
{
    for (int i = 0; i < kNumSceneSlots; ++i)
    {
        a[i].store (kNaN);
        b[i].store (kNaN);
    }
}

void storeSceneValue (std::atomic<float>& slot, float value)
{
    // Infinities empty the slot as well, whereas writeLock clamps them to 0 or 1.
    slot.store (std::isfinite (value) ? clamp01 (value) : kNaN);
}

} // namespace cv
