// What screen readers call the panel's parts: titles a person understands ("Track 1 cutoff",
// "Mute track 2", "Step 5 of track 2"), the help of each control, the values as the panel shows
// them and which keys are switched on.
#include "editor/Panel.h"

#include "editor/Accessibility.h"
#include "editor/Layout.h"
#include "plugin/PluginProcessor.h"

namespace cv::ui
{

namespace
{

// A parameter's name as a phrase: "Filter Env" becomes "filter env", "LFO Rate" "LFO rate".
juce::String phrase (const juce::String& name)
{
    // Tokens split at spaces alone; the empty quote set means quote marks don't hold words
    // together. A word equal to its own upper case stays as it is, which keeps "LFO" and also
    // words made only of digits.
    juce::StringArray words;
    for (const auto& word : juce::StringArray::fromTokens (name, " ", ""))
        words.add (word == word.toUpperCase() ? word : word.toLowerCase());
    return words.joinIntoString (" ");
}

// Raises the first character only and leaves the rest alone, so "LFO rate" keeps its capitals. An
// empty string comes back empty.
juce::String capitalised (const juce::String& s)
{
    return s.substring (0, 1).toUpperCase() + s.substring (1);
}

} // namespace

// Looks for the whole id in the table first, then tries the numbered families by prefix, and falls
// back to the bare id, so a key added without a title is still announced by something.
juce::String Panel::spokenKeyTitle (const juce::String& id)
{
    static const std::map<juce::String, juce::String> titles {
        { "load", "Load sample" },          { "bpmHalf", "Halve the sample's tempo" },
        { "bpmDouble", "Double the sample's tempo" }, { "marks", "Automatic slice markers" },
        { "clearSample", "Eject sample" },  { "prev", "Previous preset" },
        { "next", "Next preset" },          { "save", "Save preset" },
        { "grainDice", "Roll grain settings" }, { "lfoSync", "LFO sync" },
        { "lfoTrig", "LFO retrigger" },     { "lock", "Lock steps" },
        { "dice", "Roll a pattern" },       { "clear", "Clear pattern" },
        { "undo", "Undo" },                 { "copy", "Copy pattern" },
        { "paste", "Paste pattern" },       { "sceneA", "Edit scene A" },
        { "sceneB", "Edit scene B" },
    };
    if (const auto found = titles.find (id); found != titles.end())
        return found->second;
    const auto n = juce::String (id.getTrailingIntValue());
    if (id.startsWith ("track"))
        return "Track " + n;
    if (id.startsWith ("mute"))
        return "Mute track " + n;
    if (id.startsWith ("page"))
    {
        // Page numbers in ids count from 1: "page2" gives 16 * (2 - 1) + 1 = 17, hence "Steps 17
        // to 32".
        const int first = 16 * (id.getTrailingIntValue() - 1) + 1;
        return "Steps " + juce::String (first) + " to " + juce::String (first + 15);
    }
    return id;
}

// Goes from the most specific source to the least: a parameter bound to the widget, then the
// widget's row in the layout table, then its key. A binding with neither a global nor a track
// parameter is passed over and the search goes on.
juce::String Panel::spokenTitleOf (const ParamWidget& w) const
{
    for (const auto& b : bindings)
    {
        if (b.widget != &w)
            continue;
        if (b.globalParam >= 0)
            return capitalised (phrase (kGlobal[b.globalParam].name));
        if (b.trackParam >= 0)
        {
            // A binding with a fixed track keeps that track's number; the others follow the
            // selected track. That makes the title depend on the selection, so updateSpokenTitles
            // has to run again when the selection changes.
            const int t = b.fixedTrack >= 0 ? b.fixedTrack : selectedTrack();
            return "Track " + juce::String (t + 1) + " " + phrase (kTrack[b.trackParam].name);
        }
    }
    for (const auto& row : layout::kWidgets)
        if (w.key == row.key)
            return "Step " + juce::String (row.label).toLowerCase();
    return w.key;
}

// Sets the titles and help that stay the same and installs the callbacks that answer for changing
// values. The widgets and keys must exist before this runs, since it walks both lists.
void Panel::setUpAccessibility()
{
    setTitle ("Corvane");
    setDescription ("Three-track slice sampler");
    for (auto& w : widgets)
    {
        w->setHelpText (helpTextFor (w->key));
        // The raw pointer refers to the widget that stores this callback, so the two go together.
        // The text is worked out when it is asked for, not here.
        w->valueText = [this, c = w.get()] { return valueTextOf (*c); };
    }
    for (auto& k : keys)
    {
        const auto& id = k->id;
        k->setTitle (spokenKeyTitle (id));
        k->setHelpText (helpTextFor (id));
        // The number at the end of the id counts from 1, so the callbacks below subtract 1 to get
        // an index: "mute2" reads track index 1. Keys that match no branch get no isOn from here.
        const int n = id.getTrailingIntValue();
        if (id.startsWith ("mute"))
            k->isOn = [this, n] { return processor.trackParams[std::clamp (n - 1, 0, kNumTracks - 1)][tp::mute]->getValue() > 0.5f; };
        else if (id == "lfoSync" || id == "lfoTrig")
            k->isOn = [this, i = id == "lfoSync" ? tp::lfoSync : tp::lfoTrig] {
                // The selected track is looked up at each call, so the same key reports the new
                // track's switch after a change of selection.
                return processor.trackParams[selectedTrack()][i]->getValue() > 0.5f;
            };
        else if (id.startsWith ("track"))
            k->isOn = [this, n] { return selectedTrack() == n - 1; };
        else if (id.startsWith ("page"))
            k->isOn = [this, n] { return processor.page.load() == n - 1; };
        else if (id == "lock" || id == "sceneA" || id == "sceneB")
            k->isOn = [this, m = id == "lock" ? Mode::Lock : id == "sceneA" ? Mode::SceneA : Mode::SceneB] { return mode == m; };
    }
    for (int t = 0; t < kNumTracks; ++t)
    {
        rows[t]->setTitle ("Track " + juce::String (t + 1));
        rows[t]->setHelpText (helpTextFor ("row"));
    }
    screen.setTitle ("Sample display");
    screen.setHelpText (helpTextFor ("screen"));
    grid.setHelpText (helpTextFor ("steps"));
    presetWindow.setTitle ("Preset");
    helpWindow.setTitle ("Help");
    shapeWindow.setHelpText (helpTextFor ("winShape"));
    destWindow.setHelpText (helpTextFor ("winDest"));
    // The titles that name the selected track are left to this call, so start-up and later
    // selection changes share one path.
    updateSpokenTitles();
}

// Renews the titles that can name the selected track. It must follow a change of selection, or a
// screen reader would go on naming the previous track.
void Panel::updateSpokenTitles()
{
    // Runs over all widgets, since spokenTitleOf alone knows which of them follow the selection.
    for (auto& w : widgets)
        w->setTitle (spokenTitleOf (*w));
    const auto track = "Track " + juce::String (selectedTrack() + 1);
    shapeWindow.setTitle (track + " LFO shape");
    destWindow.setTitle (track + " LFO destination");
}

std::unique_ptr<juce::AccessibilityHandler> Panel::createAccessibilityHandler()
{
    // The group role presents the panel as a container, with the titled parts inside it as the
    // things to visit.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}

} // namespace cv::ui
