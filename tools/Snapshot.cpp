#include "tools/Snapshot.h"

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace cv
{

namespace
{

// Long enough for the panel's first refreshes and the parameter attachments' updates.
constexpr int kSettleMs = 150;

} // namespace

juce::String writePanelSnapshot (CorvaneProcessor& proc, const juce::File& target, int percent)
{
    proc.uiScale = percent;
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditorIfNeeded());
    if (editor == nullptr)
        return "the instrument has no editor";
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
