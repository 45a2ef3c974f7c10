#pragma once

#include <atomic>
#include <cstdint>

namespace cv
{

constexpr int kNumSteps = 64;
constexpr int kNumLockSlots = 27;
constexpr uint32_t kLockMaskAll = (1u << kNumLockSlots) - 1u;

// The track parameter each lock slot replaces (indices of kTrack).
extern const int kLockParams[kNumLockSlots];

// Lock slot of a track parameter, or -1 when the parameter cannot be locked.
int lockSlotOf (int paramIndex);

// Pass conditions A:B: a step plays on pass n when (n mod B) + 1 == A.
struct Condition
{
    int a;
    int b;
};
constexpr int kNumConditions = 10;
extern const Condition kConditions[kNumConditions];

// True when condition `cond` (clamped to the table) lets a step play on `pass`.
bool conditionPlays (int cond, int64_t pass);

// One step of a track. Every field is its own atomic: the message thread writes while the
// audio thread reads, and a reader may see an edit half done but never a torn field.
struct Step
{
    std::atomic<bool> on { false };
    std::atomic<int32_t> slice { 0 };
    std::atomic<int32_t> vel { 100 };
    std::atomic<int32_t> chance { 100 };
    std::atomic<int32_t> cond { 0 };
    std::atomic<int32_t> retrig { 1 };
    std::atomic<uint32_t> lockMask { 0 };
    std::atomic<float> locks[kNumLockSlots];

    Step();

    // Mask first, then values: a reader that still sees a bit finds NaN, which counts as no lock.
    void clearLocks();
    // Value first, then the bit, so a reader that sees the bit finds the value.
    void writeLock (int slot, float value);
    // Bit first, then the value.
    void removeLock (int slot);
    // The value of a lock slot, or NaN when it holds none (a bit over NaN is no lock).
    float lockValue (int slot) const;
    // Everything but `on` back to the defaults of step `index`: its own slice, velocity 100,
    // chance 100, always, one hit, no locks.
    void resetFields (int index);
};

struct TrackPattern
{
    Step steps[kNumSteps];

    // Field by field, with the lock mask last so the locks are in place before it shows them.
    void copyFrom (const TrackPattern& other);
    // Step i: off, slice i, velocity 100, chance 100, always, one hit, no locks.
    void clear();
};

struct Pattern
{
    TrackPattern tracks[3];
    std::atomic<int32_t> seed { 1 };

    void clear();
};

// Scene slot layout: 19 per track, then the six global values, then 7 grain values per track.
constexpr int kSceneTrackParamCount = 19;
constexpr int kSceneGlobalBase = 57;
constexpr int kSceneGlobalCount = 6;
constexpr int kSceneGrainBase = 63;
constexpr int kSceneGrainCount = 7;
constexpr int kNumSceneSlots = 84;

extern const int kSceneTrackParams[kSceneTrackParamCount]; // kTrack indices
extern const int kSceneGlobalParams[kSceneGlobalCount];    // kGlobal indices
extern const int kSceneGrainParams[kSceneGrainCount];      // kTrack indices

inline int sceneTrackSlot (int track, int j) { return track * kSceneTrackParamCount + j; }
inline int sceneGrainSlot (int track, int g) { return kSceneGrainBase + track * kSceneGrainCount + g; }

// Scene A and scene B. NaN (any non-finite value) marks a slot the scene does not hold.
struct Scenes
{
    std::atomic<float> a[kNumSceneSlots];
    std::atomic<float> b[kNumSceneSlots];

    Scenes();
    void clear();
};

// Stores a value clamped to 0..1 in a scene slot; NaN takes the value out.
void storeSceneValue (std::atomic<float>& slot, float value);

} // namespace cv
