#pragma once

// The parameter vocabulary the whole instrument shares: how many there are, each row's kind,
// range and default, and the row indices every part addresses them by. Plain data, free of
// any framework: the engine reads it on the audio thread, the plug-in builds the host's
// parameters from it.
#include <cstdint>

namespace cv
{

constexpr int kNumTracks = 3;
constexpr int kNumTrackParams = 44;
constexpr int kNumGlobalParams = 9;
constexpr int kNumParams = kNumTracks * kNumTrackParams + kNumGlobalParams; // 141

// What a parameter row is: how the host sees it and how its text is made.
enum ParamKind : int32_t
{
    kContinuous = 0,
    kInteger = 1,
    kChoice = 2,
    kSwitch = 3
};

// One row of a parameter table.
struct ParamSpec
{
    const char* id;      // ID key (track rows get the "t<n>_" prefix)
    const char* name;    // display name
    int32_t kind;        // ParamKind
    float min;
    float max;
    float def;           // choice: default item; switch: on when > 0.5
    const char* choices; // "A|B|C" for choice rows, else nullptr
};

extern const ParamSpec kTrack[kNumTrackParams];
extern const ParamSpec kGlobal[kNumGlobalParams];

// Row indices of kTrack: every part of the system addresses track parameters by these.
namespace tp
{
enum : int
{
    slices, sliceMode, slice, pitch, start, length, reverse, loop, warp, keys, voice,
    attack, hold, release, vel, pan, cutoff, reso, fType, fEnv, fDecay, drive,
    bits, down, delay, reverb, level, mute, lfoRate, lfoDepth, lfoShape, lfoDest, lfoSync,
    lfoTrig, seqLen, seqSpeed, grain, grSize, grDensity, grSpray, grScan, grDetune, grSpread,
    grShape
};
} // namespace tp

// Row indices of kGlobal.
namespace gp
{
enum : int
{
    xfade, swing, dlyTime, dlyFdbk, dlyTone, dlyWidth, revSize, revTone, master
};
} // namespace gp

} // namespace cv
