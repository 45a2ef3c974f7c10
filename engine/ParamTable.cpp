/*
 * Holds the two tables that define the instrument's parameters: the rows each track repeats, and
 * the rows the instrument has once. A row's position is its address, so kTrack must follow the
 * order of the tp enum and kGlobal that of gp; moving a row here alone makes other code read one
 * parameter as another. The declared sizes reject an extra row at compile time, but a missing one
 * compiles and leaves a zeroed last row with a null id. The sequencer repeats some ranges in its
 * own scaling, so a changed minimum or maximum must be carried over there.
 */
#include "engine/ParamTable.h"

namespace cv
{

// clang-format off
const ParamSpec kTrack[kNumTrackParams] = {
    { "slices",    "Slices",         kInteger,     1.0f, 64.0f, 16.0f,  nullptr },
    { "sliceMode", "Slice Mode",     kChoice,      0.0f,  1.0f,  0.0f,  "GRID|HITS" },
    { "slice",     "Slice Offset",   kInteger,     0.0f, 63.0f,  0.0f,  nullptr },
    { "pitch",     "Pitch",          kContinuous, -24.0f, 24.0f, 0.0f,  nullptr },
    { "start",     "Start",          kContinuous,  0.0f,  1.0f,  0.0f,  nullptr },
    { "length",    "Length",         kContinuous,  0.0f,  1.0f,  1.0f,  nullptr },
    { "reverse",   "Reverse",        kSwitch,      0.0f,  1.0f,  0.0f,  nullptr },
    { "loop",      "Loop",           kChoice,      0.0f,  2.0f,  0.0f,  "OFF|LOOP|PING" },
    { "warp",      "Warp",           kSwitch,      0.0f,  1.0f,  0.0f,  nullptr },
    { "keys",      "Keys",           kChoice,      0.0f,  1.0f,  0.0f,  "SLICES|PITCH" },
    { "voice",     "Voice",          kChoice,      0.0f,  1.0f,  0.0f,  "MONO|POLY" },
    { "attack",    "Attack",         kContinuous,  0.0f,  1.0f,  0.0f,  nullptr },
    { "hold",      "Hold",           kContinuous,  0.0f,  1.0f,  1.0f,  nullptr },
    { "release",   "Release",        kContinuous,  0.0f,  1.0f,  0.18f, nullptr },
    { "vel",       "Velocity",       kContinuous,  0.0f,  1.0f,  0.6f,  nullptr },
    { "pan",       "Pan",            kContinuous,  0.0f,  1.0f,  0.5f,  nullptr },
    { "cutoff",    "Cutoff",         kContinuous,  0.0f,  1.0f,  1.0f,  nullptr },
    { "reso",      "Resonance",      kContinuous,  0.0f,  1.0f,  0.0f,  nullptr },
    { "fType",     "Filter Type",    kChoice,      0.0f,  2.0f,  0.0f,  "LP|BP|HP" },
    { "fEnv",      "Filter Env",     kContinuous,  0.0f,  1.0f,  0.5f,  nullptr },
    { "fDecay",    "Filter Decay",   kContinuous,  0.0f,  1.0f,  0.45f, nullptr },
    { "drive",     "Drive",          kContinuous,  0.0f,  1.0f,  0.0f,  nullptr },
    { "bits",      "Bits",           kContinuous,  0.0f,  1.0f,  0.0f,  nullptr },
    { "down",      "Downsample",     kContinuous,  0.0f,  1.0f,  0.0f,  nullptr },
    { "delay",     "Delay Send",     kContinuous,  0.0f,  1.0f,  0.0f,  nullptr },
    { "reverb",    "Reverb Send",    kContinuous,  0.0f,  1.0f,  0.0f,  nullptr },
    { "level",     "Level",          kContinuous,  0.0f,  1.0f,  0.8f,  nullptr },
    { "mute",      "Mute",           kSwitch,      0.0f,  1.0f,  0.0f,  nullptr },
    { "lfoRate",   "LFO Rate",       kContinuous,  0.0f,  1.0f,  0.5f,  nullptr },
    { "lfoDepth",  "LFO Depth",      kContinuous,  0.0f,  1.0f,  0.5f,  nullptr },
    { "lfoShape",  "LFO Shape",      kChoice,      0.0f,  6.0f,  0.0f,  "SINE|TRI|SAW|RAMP|SQUARE|RANDOM|SMOOTH" },
    { "lfoDest",   "LFO Dest",       kChoice,      0.0f, 13.0f,  4.0f,
      "PITCH|START|LENGTH|SLICE|CUTOFF|RESO|DRIVE|LEVEL|PAN|DELAY|REVERB|SIZE|DENSITY|SPRAY" },
    { "lfoSync",   "LFO Sync",       kSwitch,      0.0f,  1.0f,  1.0f,  nullptr },
    { "lfoTrig",   "LFO Retrig",     kSwitch,      0.0f,  1.0f,  0.0f,  nullptr },
    { "seqLen",    "Pattern Length", kInteger,     1.0f, 64.0f, 16.0f,  nullptr },
    { "seqSpeed",  "Pattern Speed",  kChoice,      0.0f,  6.0f,  4.0f,  "1/8X|1/4X|1/2X|3/4X|1X|3/2X|2X" },
    { "grain",     "Grain Mode",     kSwitch,      0.0f,  1.0f,  0.0f,  nullptr },
    { "grSize",    "Grain Size",     kContinuous,  0.0f,  1.0f,  0.5f,  nullptr },
    { "grDensity", "Grain Density",  kContinuous,  0.0f,  1.0f,  0.55f, nullptr },
    { "grSpray",   "Grain Spray",    kContinuous,  0.0f,  1.0f,  0.2f,  nullptr },
    { "grScan",    "Grain Scan",     kContinuous,  0.0f,  1.0f,  0.75f, nullptr },
    { "grDetune",  "Grain Detune",   kContinuous,  0.0f,  1.0f,  0.0f,  nullptr },
    { "grSpread",  "Grain Spread",   kContinuous,  0.0f,  1.0f,  0.35f, nullptr },
    { "grShape",   "Grain Shape",    kContinuous,  0.0f,  1.0f,  0.5f,  nullptr },
};

// For a choice row the bounds are item positions, so the maximum is the number of items minus one:
// dlyTime lists twelve, runs 0 to 11, and its default 7, counted from zero, is 1/8D. Adding an
// item means raising the maximum too, and putting one in the middle shifts the meaning of every
// position after it, defaults included. The same holds for kTrack, where the seqSpeed items must
// also match the sequencer's table of multipliers. Scenes can hold the rows from dlyFdbk to
// master; xfade, swing and dlyTime have no scene slot.
const ParamSpec kGlobal[kNumGlobalParams] = {
    { "xfade",    "Crossfader",     kContinuous, 0.0f,  1.0f, 0.0f,  nullptr },
    { "swing",    "Swing",          kContinuous, 0.0f,  1.0f, 0.0f,  nullptr },
    { "dlyTime",  "Delay Time",     kChoice,     0.0f, 11.0f, 7.0f,
      "1/32|1/16T|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/4D|1/2|1 BAR" },
    { "dlyFdbk",  "Delay Feedback", kContinuous, 0.0f,  1.0f, 0.4f,  nullptr },
    { "dlyTone",  "Delay Tone",     kContinuous, 0.0f,  1.0f, 0.4f,  nullptr },
    { "dlyWidth", "Delay Width",    kContinuous, 0.0f,  1.0f, 0.6f,  nullptr },
    { "revSize",  "Reverb Size",    kContinuous, 0.0f,  1.0f, 0.55f, nullptr },
    { "revTone",  "Reverb Tone",    kContinuous, 0.0f,  1.0f, 0.5f,  nullptr },
    { "master",   "Main Level",     kContinuous, 0.0f,  1.0f, 0.8f,  nullptr },
};
// clang-format on

} // namespace cv
