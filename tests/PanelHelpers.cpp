/*
 * Builds and tears down the panel test rig, and turns layout entries into the points where a test
 * clicks.
 */
#include "PanelHelpers.h"

#include "editor/Layout.h"

namespace cv::test
{

void PanelOnScreen::open()
{
    panel = std::make_unique<ui::Panel> (proc);
    window = std::make_unique<OnScreen> (*panel);
    mouse = std::make_unique<Mouse> (*panel);
}

PanelOnScreen::~PanelOnScreen()
{
    // The mouse and the window were both built on the panel, so they are released before it.
    mouse.reset();
    window.reset();
    panel.reset();
}

juce::Point<float> PanelOnScreen::keyCentre (const char* id)
{
    for (const auto& k : layout::kKeys)
        if (juce::String (k.id) == id)
            return { (float) k.x + (float) k.w / 2.0f, (float) k.y + (float) k.h / 2.0f };
    ADD_FAILURE() << "no key " << id;
    return {};
}

juce::Point<float> PanelOnScreen::stepCentre (int row, int column)
{
    const auto f = layout::stepFace (row, column);
    return { (float) f.x + (float) f.w / 2.0f, (float) f.y + (float) f.h / 2.0f };
}

} // namespace cv::test
