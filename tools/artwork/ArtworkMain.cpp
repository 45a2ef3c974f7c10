// corvane_make_artwork: draws every picture of the front panel into a folder.
//   corvane_make_artwork OUTPUT_FOLDER [FONT.ttf]
// The font (for the maker's name on the plate) defaults to the OSP-DIN the build embeds. The
// output is the same, byte for byte, on every run: `make artwork` writes it to resources/.
#include "tools/artwork/Artwork.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::cerr << "usage: corvane_make_artwork OUTPUT_FOLDER [FONT.ttf]\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const juce::File font = juce::File::getCurrentWorkingDirectory().getChildFile (argc == 3 ? argv[2] : CORVANE_FONT_FILE);
    if (! font.existsAsFile())
    {
        std::cerr << "corvane_make_artwork: no font at " << font.getFullPathName() << "\n";
        return 1;
    }
    if (! folder.createDirectory())
    {
        std::cerr << "corvane_make_artwork: can't create " << folder.getFullPathName() << "\n";
        return 1;
    }

    bool ok = true;
    auto save = [&] (const juce::String& name, const juce::Image& image) {
        if (! art::writePng (image, folder.getChildFile (name)))
        {
            std::cerr << "corvane_make_artwork: can't write " << name << "\n";
            ok = false;
        }
    };

    // Function keys in dark plastic, the step keys a lighter grey so the pattern reads at a glance.
    const art::KeyShape pushKey { 104, 68, 12, 23.2f, 30.0f, 8.0f, 0x2A2826 };
    const art::KeyShape stepKey { 112, 104, 8, 23.2f, 38.0f, 9.0f, 0x5C5853 };
    save ("key_up.png", art::key (pushKey, false));
    save ("key_down.png", art::key (pushKey, true));
    save ("key_lens.png", art::lens (48, 30, pushKey.lensW, pushKey.lensH));
    save ("step_up.png", art::key (stepKey, false));
    save ("step_down.png", art::key (stepKey, true));
    save ("step_lens.png", art::lens (52, 30, stepKey.lensW, stepKey.lensH));
    save ("led_on.png", art::led (true));
    save ("led_off.png", art::led (false));
    for (int position = 0; position < 3; ++position)
        save ("toggle_" + juce::String (position) + ".png", art::toggle (position));
    save ("fader_h.png", art::faderCap (true));
    save ("fader_v.png", art::faderCap (false));
    save ("knobL.png", art::knobStrip (132));
    save ("knobS.png", art::knobStrip (92));
    const auto wear = art::wearMap();
    save ("wear.png", art::wearImage (wear));
    save ("face.png", art::face (wear, font));
    return ok ? 0 : 1;
}
