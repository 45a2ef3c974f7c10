#pragma once

// Where everything sits on the front panel, in design pixels (1630 x 860). The panel builds its
// controls from these tables, and the artwork generator draws the plate from them (sections,
// display windows, key holes, fader slots, wear), so plate and panel can never drift apart.
// Plain constant data: no JUCE, so the generator and the editor share it as it is.

namespace cv::layout
{

inline constexpr int kDesignWidth = 1630;
inline constexpr int kDesignHeight = 860;

struct Rect
{
    int x, y, w, h;
};

enum class Kind
{
    smallKnob,
    largeKnob,
    toggle2,
    toggle3,
    faderV,
    faderH
};

// One value control. param: "#key" is the key's parameter of the selected track, "t<n>_level"
// is track n's level, any other name a global parameter, "" none. choices: "A|B|C" (toggles).
// x, y: the centre of a knob or toggle, the anchor of a fader.
struct WidgetRow
{
    const char* key;
    Kind kind;
    int x, y;
    const char* param;
    const char* label;
    const char* choices;
    bool centreTick;
    int length;
};

inline constexpr WidgetRow kWidgets[] = {
    { "slices", Kind::smallKnob, 664, 158, "#slices", "SLICES", "", false, 0 },
    { "slice", Kind::smallKnob, 742, 158, "#slice", "SLICE", "", false, 0 },
    { "pitch", Kind::smallKnob, 820, 158, "#pitch", "PITCH", "", true, 0 },
    { "start", Kind::smallKnob, 898, 158, "#start", "START", "", false, 0 },
    { "length", Kind::smallKnob, 976, 158, "#length", "LENGTH", "", false, 0 },
    { "sliceMode", Kind::toggle2, 654, 250, "#sliceMode", "MODE", "GRID|HITS", false, 0 },
    { "reverse", Kind::toggle2, 718, 250, "#reverse", "REVERSE", "OFF|ON", false, 0 },
    { "loop", Kind::toggle3, 782, 250, "#loop", "LOOP", "OFF|ON|PING", false, 0 },
    { "warp", Kind::toggle2, 846, 250, "#warp", "WARP", "OFF|ON", false, 0 },
    { "keys", Kind::toggle2, 910, 250, "#keys", "KEYS", "SLICE|PITCH", false, 0 },
    { "voice", Kind::toggle2, 974, 250, "#voice", "VOICE", "MONO|POLY", false, 0 },
    { "grain", Kind::toggle2, 1088, 158, "#grain", "GRAIN", "OFF|ON", false, 0 },
    { "grSize", Kind::smallKnob, 1165, 158, "#grSize", "SIZE", "", false, 0 },
    { "grDensity", Kind::smallKnob, 1242, 158, "#grDensity", "DENSITY", "", false, 0 },
    { "grSpray", Kind::smallKnob, 1088, 280, "#grSpray", "SPRAY", "", false, 0 },
    { "grScan", Kind::smallKnob, 1165, 280, "#grScan", "SCAN", "", true, 0 },
    { "grDetune", Kind::smallKnob, 1242, 280, "#grDetune", "DETUNE", "", false, 0 },
    { "grSpread", Kind::smallKnob, 1088, 402, "#grSpread", "SPREAD", "", false, 0 },
    { "grShape", Kind::smallKnob, 1165, 402, "#grShape", "SHAPE", "", true, 0 },
    { "level1", Kind::faderV, 1338, 134, "t1_level", "1", "", false, 100 },
    { "level2", Kind::faderV, 1400, 134, "t2_level", "2", "", false, 100 },
    { "level3", Kind::faderV, 1462, 134, "t3_level", "3", "", false, 100 },
    { "master", Kind::faderV, 1554, 134, "master", "MAIN", "", false, 100 },
    { "attack", Kind::smallKnob, 66, 402, "#attack", "ATTACK", "", false, 0 },
    { "hold", Kind::smallKnob, 132, 402, "#hold", "HOLD", "", false, 0 },
    { "release", Kind::smallKnob, 198, 402, "#release", "RELEASE", "", false, 0 },
    { "vel", Kind::smallKnob, 264, 402, "#vel", "VELOCITY", "", false, 0 },
    { "pan", Kind::smallKnob, 324, 402, "#pan", "PAN", "", true, 0 },
    { "cutoff", Kind::largeKnob, 414, 398, "#cutoff", "CUTOFF", "", false, 0 },
    { "reso", Kind::smallKnob, 484, 402, "#reso", "RESONANCE", "", false, 0 },
    { "fEnv", Kind::smallKnob, 546, 402, "#fEnv", "ENV", "", true, 0 },
    { "fDecay", Kind::smallKnob, 606, 402, "#fDecay", "DECAY", "", false, 0 },
    { "fType", Kind::toggle3, 652, 404, "#fType", "TYPE", "LP|BP|HP", false, 0 },
    { "drive", Kind::smallKnob, 742, 402, "#drive", "DRIVE", "", false, 0 },
    { "bits", Kind::smallKnob, 806, 402, "#bits", "BITS", "", false, 0 },
    { "down", Kind::smallKnob, 870, 402, "#down", "DOWNSAMPLE", "", false, 0 },
    { "delay", Kind::smallKnob, 934, 402, "#delay", "DELAY", "", false, 0 },
    { "reverb", Kind::smallKnob, 998, 402, "#reverb", "REVERB", "", false, 0 },
    { "lfoRate", Kind::smallKnob, 1336, 402, "#lfoRate", "RATE", "", false, 0 },
    { "lfoDepth", Kind::smallKnob, 1400, 402, "#lfoDepth", "DEPTH", "", true, 0 },
    { "dlyTime", Kind::smallKnob, 1090, 560, "dlyTime", "TIME", "", false, 0 },
    { "dlyFdbk", Kind::smallKnob, 1160, 560, "dlyFdbk", "FEEDBACK", "", false, 0 },
    { "dlyTone", Kind::smallKnob, 1230, 560, "dlyTone", "TONE", "", true, 0 },
    { "dlyWidth", Kind::smallKnob, 1300, 560, "dlyWidth", "WIDTH", "", false, 0 },
    { "revSize", Kind::smallKnob, 1392, 560, "revSize", "SIZE", "", false, 0 },
    { "revTone", Kind::smallKnob, 1462, 560, "revTone", "TONE", "", false, 0 },
    { "swing", Kind::smallKnob, 1556, 560, "swing", "SWING", "", false, 0 },
    { "xfade", Kind::faderH, 1092, 784, "xfade", "", "", false, 462 },
    { "stepVel", Kind::smallKnob, 214, 788, "", "VELOCITY", "", false, 0 },
    { "stepChance", Kind::smallKnob, 290, 788, "", "CHANCE", "", false, 0 },
    { "stepCond", Kind::smallKnob, 366, 788, "", "CONDITION", "", false, 0 },
    { "stepRetrig", Kind::smallKnob, 442, 788, "", "RETRIG", "", false, 0 },
    { "stepSlice", Kind::smallKnob, 518, 788, "", "SLICE", "", false, 0 },
    { "seqLen", Kind::smallKnob, 702, 788, "#seqLen", "LENGTH", "", false, 0 },
    { "seqSpeed", Kind::smallKnob, 778, 788, "#seqSpeed", "SPEED", "", false, 0 },
};

// One push key: its action name, the key face and the printed label.
struct KeyRow
{
    const char* id;
    int x, y, w, h;
    const char* label;
};

inline constexpr KeyRow kKeys[] = {
    { "track1", 40, 254, 40, 22, "TRACK 1" },
    { "track2", 92, 254, 40, 22, "2" },
    { "track3", 144, 254, 40, 22, "3" },
    { "load", 216, 254, 40, 22, "LOAD" },
    { "bpmHalf", 268, 254, 40, 22, "BPM \xc3\xb7" "2" },
    { "bpmDouble", 320, 254, 40, 22, "BPM \xc3\x97" "2" },
    { "marks", 392, 254, 40, 22, "AUTO SLICE" },
    { "clearSample", 444, 254, 40, 22, "EJECT" },
    { "prev", 690, 18, 40, 22, "" },
    { "next", 736, 18, 40, 22, "" },
    { "save", 788, 18, 40, 22, "" },
    { "grainDice", 1222, 391, 40, 22, "DICE" },
    { "mute1", 1318, 262, 40, 22, "MUTE" },
    { "mute2", 1380, 262, 40, 22, "MUTE" },
    { "mute3", 1442, 262, 40, 22, "MUTE" },
    { "lfoSync", 1446, 370, 40, 22, "SYNC" },
    { "lfoTrig", 1446, 418, 40, 22, "RETRIG" },
    { "lock", 40, 516, 40, 22, "LOCK" },
    { "page1", 128, 516, 40, 22, "1" },
    { "page2", 174, 516, 40, 22, "2" },
    { "page3", 220, 516, 40, 22, "3" },
    { "page4", 266, 516, 40, 22, "4" },
    { "dice", 352, 516, 40, 22, "DICE" },
    { "clear", 398, 516, 40, 22, "CLEAR" },
    { "undo", 444, 516, 40, 22, "UNDO" },
    { "copy", 516, 516, 40, 22, "COPY" },
    { "paste", 562, 516, 40, 22, "PASTE" },
    { "sceneA", 1072, 712, 40, 22, "SCENE A" },
    { "sceneB", 1534, 712, 40, 22, "SCENE B" },
};

// The panel's sections; the legend prints each non-empty title.
struct SectionRow
{
    const char* title;
    int x, y, w, h;
};

inline constexpr SectionRow kSections[] = {
    { "", 24, 70, 588, 232 },
    { "SAMPLE", 624, 70, 410, 232 },
    { "GRAIN", 1046, 70, 238, 402 },
    { "MIXER", 1296, 70, 310, 232 },
    { "AMP", 24, 314, 332, 158 },
    { "FILTER", 368, 314, 320, 158 },
    { "FX", 700, 314, 334, 158 },
    { "LFO", 1296, 314, 310, 158 },
    { "SEQUENCER", 24, 484, 1010, 352 },
    { "SENDS", 1046, 484, 560, 352 },
};

// The dot-matrix displays (dark glass on the plate) and the step grid.
inline constexpr Rect kScreen { 40, 84, 556, 152 };
inline constexpr Rect kPresetWindow { 452, 18, 228, 22 };
inline constexpr Rect kHelpWindow { 872, 12, 734, 44 };
inline constexpr Rect kShapeWindow { 1512, 360, 82, 18 };
inline constexpr Rect kDestWindow { 1512, 410, 82, 18 };
inline constexpr Rect kStepGrid { 178, 578, 836, 168 };
inline constexpr int kNumRowHeaders = 3;

// The track row display of track t (0..2).
constexpr Rect rowHeader (int track) { return { 40, 584 + 58 * track, 128, 40 }; }

// Step grid geometry, relative to kStepGrid: key k of row r has its image at (52 k, 58 r),
// 56 x 52, and its face (the part that takes the mouse) inset by 4 on every side.
inline constexpr int kStepColumns = 16;
inline constexpr int kStepRows = 3;
inline constexpr int kStepPitchX = 52;
inline constexpr int kStepPitchY = 58;
inline constexpr int kStepImageW = 56;
inline constexpr int kStepImageH = 52;
inline constexpr int kStepFaceInset = 4;

// The face of step key k in row r, in panel coordinates.
constexpr Rect stepFace (int row, int column)
{
    return { kStepGrid.x + kStepPitchX * column + kStepFaceInset, kStepGrid.y + kStepPitchY * row + kStepFaceInset,
             kStepImageW - 2 * kStepFaceInset, kStepImageH - 2 * kStepFaceInset };
}

// A push key's component reaches 6 pixels beyond its face on every side (room for its shadow).
inline constexpr int kKeyMargin = 6;

// Knob diameters by kind; a knob's component is 18 pixels wider than its knob.
constexpr int knobSize (Kind kind) { return kind == Kind::largeKnob ? 60 : 40; }
constexpr bool isKnob (Kind kind) { return kind == Kind::smallKnob || kind == Kind::largeKnob; }
constexpr bool isToggle (Kind kind) { return kind == Kind::toggle2 || kind == Kind::toggle3; }
constexpr bool isFader (Kind kind) { return kind == Kind::faderV || kind == Kind::faderH; }

// The component bounds of a value control.
constexpr Rect widgetBounds (const WidgetRow& w)
{
    switch (w.kind)
    {
        case Kind::smallKnob:
        case Kind::largeKnob:
        {
            const int side = knobSize (w.kind) + 18;
            return { w.x - side / 2, w.y - side / 2, side, side };
        }
        case Kind::toggle2:
        case Kind::toggle3: return { w.x - 12, w.y - 20, 24, 40 };
        case Kind::faderV: return { w.x - 25, w.y - 25, 50, w.length + 44 };
        case Kind::faderH: return { w.x - 21, w.y - 27, w.length + 42, 54 };
    }
    return { w.x, w.y, 0, 0 };
}

// A fader's cap travels from the anchor (x, y) over `length` pixels: rightwards for a horizontal
// fader, downwards for a vertical one (the top end is the maximum).
constexpr Rect faderTravel (const WidgetRow& w)
{
    return w.kind == Kind::faderH ? Rect { w.x, w.y, w.length, 0 } : Rect { w.x, w.y, 0, w.length };
}

} // namespace cv::layout
