#include "plugin/Params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>

namespace cv
{

namespace
{

// Fixed notation with exactly `decimals` digits. A value that rounds to zero never shows
// a minus sign; rules that want one for tiny negatives say so through signedFixed.
juce::String fixed (float v, int decimals)
{
    char buf[64];
    std::snprintf (buf, sizeof (buf), "%.*f", decimals, (double) v);
    const char* text = buf;
    if (*text == '-' && std::strspn (text + 1, "0.") == std::strlen (text + 1))
        ++text;
    return text;
}

// "+" above zero, "-" below, nothing for zero.
juce::String signedFixed (float v, int decimals)
{
    if (v > 0.0f)
        return "+" + fixed (v, decimals);
    if (v < 0.0f)
        return "-" + fixed (-v, decimals);
    return fixed (v, decimals);
}

// Round half to even, shown as a whole number.
juce::String roundEven (float v) { return fixed (std::nearbyint (v), 0); }

// round(v) (halves away from zero) clamped to lo..hi; NaN gives lo.
int roundClamped (float v, int lo, int hi)
{
    const float r = std::round (v);
    if (! (r >= (float) lo))
        return lo;
    return r > (float) hi ? hi : (int) r;
}

juce::String ms (float t)
{
    if (t < 1.0f)
        return roundEven (1000.0f * t) + " ms";
    return fixed (t, 2) + " s";
}

juce::String pct (float x) { return roundEven (100.0f * x) + "%"; }

juce::String db (float g)
{
    if (g <= 0.00001f)
        return "-inf dB";
    return fixed (std::max (20.0f * std::log10 (g), -100.0f), 1) + " dB";
}

float cube (float x) { return x * x * x; }

// base^min(x, 1), with base^0 for x below zero.
float expCurve (float base, float x) { return x < 0.0f ? 1.0f : std::pow (base, std::min (x, 1.0f)); }

// The word of a choice row for a normalised value.
juce::String choiceText (const ParamSpec& row, float x)
{
    const auto items = juce::StringArray::fromTokens (row.choices, "|", "");
    return items[roundClamped (x * (float) (items.size() - 1), 0, items.size() - 1)];
}

juce::String kindText (const ParamSpec& row, float x)
{
    return row.kind == kSwitch ? juce::String (x >= 0.5f ? "ON" : "OFF") : choiceText (row, x);
}

const char* const kLfoDivisions[] = { "16 BARS", "8 BARS", "4 BARS", "2 BARS", "1 BAR", "3/4", "1/2", "3/8",
                                      "1/4",     "3/16",   "1/8",    "1/8T",   "1/16",  "1/16T", "1/32" };

} // namespace

juce::String trackParamId (int track, int index)
{
    jassert (track >= 0 && track < kNumTracks);
    return juce::String ("t") + juce::String::charToString ((juce::juce_wchar) ('1' + track)) + "_"
           + kTrack[juce::jlimit (0, kNumTrackParams - 1, index)].id;
}

juce::String trackValueText (int index, float x, bool synced)
{
    const ParamSpec& row = kTrack[juce::jlimit (0, kNumTrackParams - 1, index)];
    if (row.kind == kSwitch || row.kind == kChoice)
        return kindText (row, x);

    switch (index)
    {
        case tp::slices:
        case tp::seqLen:
            return juce::String (roundClamped (63.0f * x, 0, 63) + 1);
        case tp::slice:
            return "+" + juce::String (roundClamped (63.0f * x, 0, 63));
        case tp::pitch:
        {
            const float s = std::fma (48.0f, x, -24.0f);
            const float k = std::nearbyint (s);
            return (std::abs (s - k) < 0.01f ? signedFixed (k, 0) : signedFixed (s, 2)) + " st";
        }
        case tp::attack:
            return x <= 0.0f ? juce::String ("0 ms") : ms (2.0f * cube (x));
        case tp::hold:
            return x >= 0.995f ? juce::String ("INF") : ms (std::fma (4.0f, cube (x), 0.002f));
        case tp::release:
            return ms (std::fma (4.0f, cube (x), 0.002f));
        case tp::fDecay:
            return ms (std::fma (4.0f, cube (x), 0.005f));
        case tp::pan:
        {
            const float n = std::nearbyint (std::fma (2.0f, x, -1.0f) * 50.0f);
            if (n == 0.0f)
                return "C";
            return (n < 0.0f ? "L" : "R") + fixed (std::abs (n), 0);
        }
        case tp::cutoff:
        {
            const float f = 20.0f * expCurve (1000.0f, x);
            if (f < 1000.0f)
                return roundEven (f) + " Hz";
            return fixed (f / 1000.0f, f < 10000.0f ? 2 : 1) + " kHz";
        }
        case tp::fEnv:
        case tp::lfoDepth:
            return signedFixed (std::nearbyint (std::fma (2.0f, x, -1.0f) * 100.0f), 0);
        case tp::drive:
            return x <= 0.001f ? juce::String ("OFF") : pct (x);
        case tp::bits:
            return x <= 0.001f ? juce::String ("OFF") : fixed (16.0f - 14.0f * x, 1) + " bit";
        case tp::down:
            return x <= 0.001f ? juce::String ("OFF")
                               : roundEven (48000.0f / std::fma (39.0f, x * x, 1.0f)) + " Hz";
        case tp::delay:
        case tp::reverb:
            return x <= 0.001f ? juce::String ("OFF") : db (x * x);
        case tp::level:
        {
            const float r = x / 0.8f;
            return db (r * r);
        }
        case tp::lfoRate:
            if (synced)
                return kLfoDivisions[roundClamped (14.0f * x, 0, 14)];
            return fixed (0.05f * expCurve (400.0f, x), 2) + " Hz";
        case tp::grSize:
            return ms (0.005f * expCurve (200.0f, x));
        case tp::grDensity:
        {
            const float d = 2.0f * expCurve (100.0f, x);
            if (d < 10.0f)
                return fixed (d, 1) + " /S";
            std::ostringstream out;
            out << d;
            return juce::String (out.str()) + " /S";
        }
        case tp::grScan:
        {
            const float p = x < 0.0f ? -1.0f : std::fma (2.0f, std::min (x, 1.0f), -1.0f);
            const float s = std::abs (p) < 0.02f ? 0.0f : 2.0f * p * std::abs (p);
            return s == 0.0f ? juce::String ("FREEZE") : signedFixed (s, 2) + "X";
        }
        case tp::grDetune:
        {
            if (x <= 0.001f)
                return "OFF";
            const float m = std::min (x, 1.0f);
            return fixed (12.0f * (m * m), 2) + " ST";
        }
        case tp::grShape:
        {
            const float n = std::nearbyint ((x - 0.5f) * 200.0f);
            if (n >= -2.0f && n <= 2.0f)
                return "SMOOTH";
            return (n < 0.0f ? "SHARP " : "SWELL ") + fixed (std::abs (n), 0);
        }
        default:
            return pct (x);
    }
}

juce::String globalValueText (int index, float x)
{
    const ParamSpec& row = kGlobal[juce::jlimit (0, kNumGlobalParams - 1, index)];
    if (row.kind == kSwitch || row.kind == kChoice)
        return kindText (row, x);

    switch (index)
    {
        case gp::xfade:
        {
            const float b = std::nearbyint (100.0f * x);
            if (b == 0.0f)
                return "A";
            return b == 100.0f ? juce::String ("B") : fixed (b, 0) + "%";
        }
        case gp::swing:
            return roundEven (std::fma (25.0f, x, 50.0f)) + "%";
        case gp::dlyFdbk:
            return roundEven (x * 0.98f * 100.0f) + "%";
        case gp::dlyTone:
        {
            const float d = std::nearbyint (std::fma (2.0f, x, -1.0f) * 100.0f);
            if (d == 0.0f)
                return "FLAT";
            return (d < 0.0f ? "DARK " : "THIN ") + fixed (std::abs (d), 0);
        }
        case gp::revSize:
            return fixed (0.25f * expCurve (48.0f, x), 1) + " s";
        case gp::master:
        {
            const float r = x / 0.8f;
            return db (r * r);
        }
        default:
            return pct (x);
    }
}

namespace
{

// JUCE's integer parameter, and a float one whose range has an interval (PITCH, in whole
// semitones), report no steps, so hosts draw them as continuous lanes and may write values
// between their steps. These are the same parameters, with the same normalised values and
// texts, reported as discrete: a VST3 host sees their step count, an LV2 host their values as an
// enumeration.
template <typename Parameter>
class Stepped final : public Parameter
{
public:
    using Parameter::Parameter;
    bool isDiscrete() const override { return true; }
    // From the range and its interval: the float parameter would report none.
    int getNumSteps() const override { return juce::RangedAudioParameter::getNumSteps(); }
};

// One host parameter made from a table row.
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParamSpec& row, const juce::String& id,
                                                           const juce::String& name,
                                                           std::function<juce::String (float)> text)
{
    const juce::ParameterID pid { id, 1 };
    switch (row.kind)
    {
        case kContinuous:
        {
            // The text of a continuous row is made from its normalised value.
            const float lo = row.min, hi = row.max;
            auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction (
                [lo, hi, text] (float v, int) { return text ((v - lo) / (hi - lo)); });
            if (hi - lo > 2.0f) // a range in whole units
                return std::make_unique<Stepped<juce::AudioParameterFloat>> (
                    pid, name, juce::NormalisableRange<float> (lo, hi, 1.0f), row.def, attributes);
            return std::make_unique<juce::AudioParameterFloat> (pid, name, juce::NormalisableRange<float> (lo, hi),
                                                                row.def, attributes);
        }
        case kInteger:
            return std::make_unique<Stepped<juce::AudioParameterInt>> (pid, name, (int) row.min, (int) row.max, (int) row.def);
        case kChoice:
            return std::make_unique<juce::AudioParameterChoice> (
                pid, name, juce::StringArray::fromTokens (row.choices, "|", ""), (int) row.def);
        default:
            return std::make_unique<juce::AudioParameterBool> (pid, name, row.def > 0.5f);
    }
}

} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    // Four groups, which VST3 hosts show as units and LV2 hosts as parameter groups: "Track 1"
    // to "Track 3", then "Global". The parameters keep their IDs and their order.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (int t = 0; t < kNumTracks; ++t)
    {
        const auto number = juce::String (t + 1);
        auto group = std::make_unique<juce::AudioProcessorParameterGroup> ("track" + number, "Track " + number, "|");
        for (int i = 0; i < kNumTrackParams; ++i)
            group->addChild (makeParameter (kTrack[i], trackParamId (t, i), "T" + number + " " + kTrack[i].name,
                                            [i] (float x) { return trackValueText (i, x, true); }));
        layout.add (std::move (group));
    }

    auto global = std::make_unique<juce::AudioProcessorParameterGroup> ("global", "Global", "|");
    for (int i = 0; i < kNumGlobalParams; ++i)
        global->addChild (makeParameter (kGlobal[i], kGlobal[i].id, kGlobal[i].name,
                                         [i] (float x) { return globalValueText (i, x); }));
    layout.add (std::move (global));
    return layout;
}

} // namespace cv
