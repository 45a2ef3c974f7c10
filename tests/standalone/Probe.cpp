// corvane_standalone_probe: what the end-to-end test of the standalone app (standalone_test.sh)
// needs to know from the code itself, so the script never copies a number from it.
//   layout step ROW COLUMN   the centre of a step key's face, in design pixels: "x y"
//   layout key ID            the centre of a push key's face, in design pixels: "x y"
//   editor-size W H          the editor's size when a fresh app opens on a W x H screen, and the
//                            scale it shows the panel at: "w h scale"
//   state [FILE]             every step's on flag and every track's mute, one "name value" a
//                            line: of the preset FILE restored into a fresh instrument, or of a
//                            fresh instrument (the state the app starts in)
//   param ID [FILE]          a parameter's normalised value with four decimals, of the preset
//                            FILE or of a fresh instrument
//   tabs STOP                how many Tab presses take the keys from the panel to a stop
//                            ("widget:cutoff", "key:save"), in the panel's Tab order
#include "editor/FocusOrder.h"
#include "editor/Layout.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Presets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <string>

namespace
{

namespace layout = cv::layout;

int usage()
{
    std::cerr << "usage: corvane_standalone_probe layout step ROW COLUMN | layout key ID | editor-size W H | state [FILE]"
                 " | param ID [FILE] | tabs STOP\n";
    return 2;
}

void printCentre (double x, double y, double w, double h)
{
    std::cout << x + w / 2.0 << " " << y + h / 2.0 << "\n";
}

int layoutPoint (const juce::StringArray& args)
{
    if (args.size() == 5 && args[2] == "step")
    {
        const int row = args[3].getIntValue(), column = args[4].getIntValue();
        if (row < 0 || row >= layout::kStepRows || column < 0 || column >= layout::kStepColumns)
            return usage();
        const auto f = layout::stepFace (row, column);
        printCentre (f.x, f.y, f.w, f.h);
        return 0;
    }
    if (args.size() == 4 && args[2] == "key")
    {
        for (const auto& k : layout::kKeys)
            if (args[3] == k.id)
            {
                printCentre (k.x, k.y, k.w, k.h);
                return 0;
            }
        std::cerr << "no key " << args[3] << "\n";
        return 1;
    }
    return usage();
}

// A screen without a window manager gives its whole area to windows.
int editorSize (const juce::StringArray& args)
{
    if (args.size() != 4)
        return usage();
    const CorvaneProcessor fresh;
    const float s = CorvaneEditor::initialScale (fresh.uiScale.load(), juce::Rectangle<int> (0, 0, args[2].getIntValue(), args[3].getIntValue()));
    const long w = std::lrint (layout::kDesignWidth * s), h = std::lrint (layout::kDesignHeight * s);
    // The editor scales the panel by its width over the design width.
    std::cout << w << " " << h << " " << std::setprecision (9) << (double) w / layout::kDesignWidth << "\n";
    return 0;
}

// Restores the preset `path` (relative to the working folder) into proc; false when it cannot.
bool restore (CorvaneProcessor& proc, const juce::String& path)
{
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (path));
    if (cv::loadPresetFile (proc, { file.getFullPathName().toStdString(), file.getFileNameWithoutExtension() }))
        return true;
    std::cerr << "cannot restore the preset " << file.getFullPathName() << "\n";
    return false;
}

int param (const juce::StringArray& args)
{
    if (args.size() < 3 || args.size() > 4)
        return usage();
    CorvaneProcessor proc;
    if (args.size() == 4 && ! restore (proc, args[3]))
        return 1;
    auto* p = proc.parameters.getParameter (args[2]);
    if (p == nullptr)
    {
        std::cerr << "no parameter " << args[2] << "\n";
        return 1;
    }
    std::cout << std::fixed << std::setprecision (4) << p->getValue() << "\n";
    return 0;
}

int tabs (const juce::StringArray& args)
{
    const int n = args.size() == 3 ? cv::ui::tabsTo (args[2].toStdString()) : -1;
    if (n < 0)
        return usage();
    std::cout << n << "\n";
    return 0;
}

int state (const juce::StringArray& args)
{
    if (args.size() > 3)
        return usage();
    CorvaneProcessor proc;
    if (args.size() == 3 && ! restore (proc, args[2]))
        return 1;
    for (int t = 0; t < cv::kNumTracks; ++t)
    {
        const std::string track = "t" + std::to_string (t + 1);
        for (int i = 0; i < cv::kNumSteps; ++i)
            std::cout << track << ".step" << i + 1 << " " << (proc.pattern.tracks[t].steps[i].on.load() ? "on" : "off") << "\n";
        std::cout << track << ".mute " << (proc.trackParams[t][cv::tp::mute]->getValue() > 0.5f ? "on" : "off") << "\n";
    }
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::StringArray args;
    for (int i = 0; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (args.size() >= 3 && args[1] == "layout")
        return layoutPoint (args);
    if (args.size() >= 2 && args[1] == "editor-size")
        return editorSize (args);
    if (args.size() >= 2 && args[1] == "state")
        return state (args);
    if (args.size() >= 2 && args[1] == "param")
        return param (args);
    if (args.size() >= 2 && args[1] == "tabs")
        return tabs (args);
    return usage();
}
