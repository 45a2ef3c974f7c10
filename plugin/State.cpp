// The plug-in state: one value tree, written behind a magic and a version. The host's state
// calls and preset files share this encoding.
#include "plugin/PluginProcessor.h"

namespace
{
constexpr char kMagic[4] = { 'C', 'R', 'V', 'A' };
constexpr int32_t kStateVersion = 1;
constexpr int kHeaderSize = 8;
const juce::Identifier kRootType { "CORVANE" };
} // namespace

juce::ValueTree CorvaneProcessor::makeState()
{
    juce::ValueTree root (kRootType);
    root.setProperty ("version", kStateVersion, nullptr);
    root.appendChild (parameters.copyState(), nullptr);
    return root;
}

void CorvaneProcessor::restoreState (const juce::ValueTree& tree)
{
    if (! tree.isValid() || ! tree.hasType (kRootType))
        return;
    const auto params = tree.getChildWithName (parameters.state.getType());
    if (params.isValid())
        parameters.replaceState (params.createCopy());
    stateGeneration.fetch_add (1);
}

juce::MemoryBlock CorvaneProcessor::encodeState (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        out.write (kMagic, sizeof (kMagic));
        out.writeInt (kStateVersion);
        tree.writeToStream (out);
    }
    return block;
}

juce::ValueTree CorvaneProcessor::decodeState (const void* data, int size)
{
    if (data == nullptr || size < 12 || std::memcmp (data, kMagic, sizeof (kMagic)) != 0)
        return {};
    auto tree = juce::ValueTree::readFromData (static_cast<const char*> (data) + kHeaderSize, (size_t) (size - kHeaderSize));
    return tree.isValid() && tree.hasType (kRootType) ? tree : juce::ValueTree();
}

void CorvaneProcessor::getStateInformation (juce::MemoryBlock& block)
{
    block = encodeState (makeState());
}

void CorvaneProcessor::setStateInformation (const void* data, int size)
{
    const auto tree = decodeState (data, size);
    if (tree.isValid())
        restoreState (tree);
}
