#include "tools/Snapshot.h"

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/HostTransport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace cv
{

namespace
{

// Long enough for the panel's first refreshes and the parameter attachments' updates.
constexpr int kSettleMs = 150;
// The kit plays this long before the picture, so that its play heads, steps and meters show.
constexpr double kPlaySeconds = 2.3;
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Plays the processor's pattern from the song's start, as a host with its transport running.
void play (CorvaneProcessor& proc, double seconds)
{
    HostTransport transport;
    proc.setPlayHead (&transport);
    proc.prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int i = 0; i < (int) (seconds * kRate / kBlock); ++i)
    {
        proc.processBlock (buffer, midi);
        transport.advance (kBlock, kRate);
    }
    proc.setPlayHead (nullptr);
}

} // namespace

juce::String writePanelSnapshot (CorvaneProcessor& proc, const juce::File& target, int percent, const juce::String& focus)
{
    proc.uiScale = percent;
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditorIfNeeded());
    if (editor == nullptr)
        return "the instrument has no editor";
    if (focus.isNotEmpty())
    {
        auto* ours = dynamic_cast<CorvaneEditor*> (editor.get());
        if (ours == nullptr || ! ours->panel->showFocusRingOn (focus))
            return "the panel has no focus stop " + focus;
    }
    play (proc, kPlaySeconds);
    // The exact size asked for, whatever screen this machine has.
    const double s = percent / 100.0;
    editor->setSize ((int) std::lrint (1630.0 * s), (int) std::lrint (860.0 * s));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (kSettleMs);
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    editor.reset();

    if (! target.getParentDirectory().createDirectory())
        return "can't create the folder of " + target.getFullPathName();
    const auto temp = target.getSiblingFile ("." + target.getFileName() + ".part");
    temp.deleteFile();
    {
        juce::FileOutputStream out (temp);
        juce::PNGImageFormat png;
        if (! out.openedOk() || ! png.writeImageToStream (image, out) || (out.flush(), out.getStatus().failed()))
        {
            temp.deleteFile();
            return "can't write " + target.getFullPathName();
        }
    }
    if (! temp.moveFileTo (target))
    {
        temp.deleteFile();
        return "can't move the picture to " + target.getFullPathName();
    }
    return {};
}

} // namespace cv
