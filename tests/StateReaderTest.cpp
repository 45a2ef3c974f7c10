#include "plugin/StateReader.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace std::string_literals;

TEST (StateReaderTest, ListsSplitAtSpacesAndNumbersAreWholeAndFinite)
{
    const std::string text = "  0=0.5  8=1 ";
    const auto items = cv::state::splitItems (text);
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0], "0=0.5");
    EXPECT_EQ (items[1], "8=1");
    EXPECT_TRUE (cv::state::splitItems ("").empty());

    struct Number
    {
        const char* text;
        bool ok;
        double value;
    };
    const Number numbers[] = {
        { "0.25000", true, 0.25 }, { "+1.5", true, 1.5 }, { "-3", true, -3.0 }, { ".5", true, 0.5 },
        { "1e2", true, 100.0 },    { "0,5", false, 0 },   { "", false, 0 },     { "nan", false, 0 },
        { "inf", false, 0 },       { "1e999", false, 0 }, { " 1", false, 0 },   { "1x", false, 0 },
        { "++1", false, 0 },       { "0x10", false, 0 },
    };
    for (const auto& n : numbers)
    {
        double v = -99.0;
        EXPECT_EQ (cv::state::parseNumber (n.text, v), n.ok) << n.text;
        if (n.ok)
        {
            EXPECT_EQ (v, n.value) << n.text;
        }
    }

    int k = -1;
    EXPECT_TRUE (cv::state::parseInt ("26", 0, 26, k));
    EXPECT_EQ (k, 26);
    EXPECT_TRUE (cv::state::parseInt ("+7", 0, 26, k));
    EXPECT_EQ (k, 7);
    for (const char* bad : { "27", "-1", "1.0", "1e1", "", "4294967296", "99999999999999999999", "--1" })
        EXPECT_FALSE (cv::state::parseInt (bad, 0, 26, k)) << bad;
}

// A tree in the framework's binary form with one text property given as raw bytes.
juce::MemoryBlock treeWithText (const std::string& name, const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeString ("CORVANE");
    out.writeCompressedInt (1);
    out.write (name.data(), name.size());
    out.writeByte (0);
    out.writeCompressedInt ((int) text.size() + 2);
    out.writeByte (5);
    out.write (text.data(), text.size());
    out.writeByte (0);
    out.writeCompressedInt (0);
    out.flush();
    return block;
}

TEST (StateReaderTest, UnreadableTextsAndNamesAreLeftOut)
{
    const auto goodBlock = treeWithText ("name", "Caf\xC3\xA9");
    const auto good = cv::state::readTree (goodBlock.getData(), goodBlock.getSize());
    ASSERT_TRUE (good.isValid());
    EXPECT_EQ (good["name"].toString(), juce::String::fromUTF8 ("Caf\xC3\xA9"));

    for (const auto& [name, text] : { std::pair { "name"s, "\xF0\x9F"s }, std::pair { "na\xC0\xAF"s, "ok"s },
                                      std::pair { "name"s, std::string (cv::state::kMaxTextBytes + 1, 'a') } })
    {
        const auto block = treeWithText (name, text);
        const auto tree = cv::state::readTree (block.getData(), block.getSize());
        ASSERT_TRUE (tree.isValid()); // the tree stands; only the property is gone
        EXPECT_EQ (tree.getNumProperties(), 0);
    }
}

// A binary value of no bytes is left out, however often its name repeats; one that holds
// bytes is kept.
TEST (StateReaderTest, EmptyBinaryValuesAreLeftOut)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeString ("CORVANE");
    out.writeCompressedInt (3);
    for (const int size : { 0, 0, 3 })
    {
        out.writeString (size == 0 ? "empty" : "full");
        out.writeCompressedInt (size + 1);
        out.writeByte (8); // binary
        for (int i = 0; i < size; ++i)
            out.writeByte ((char) (i + 1));
    }
    out.writeCompressedInt (0);
    out.flush();

    const auto tree = cv::state::readTree (block.getData(), block.getSize());
    ASSERT_TRUE (tree.isValid());
    EXPECT_FALSE (tree.hasProperty ("empty"));
    ASSERT_TRUE (tree["full"].isBinaryData());
    EXPECT_EQ (tree["full"].getBinaryData()->getSize(), 3u);
}

// Names recur across a state far more often than they are new: forty distinct names, met in
// turn and over and over (more than any short list of recent names can hold), each read back
// under its own name with its own value.
TEST (StateReaderTest, RecurringNamesReadBackUnderTheirOwnNames)
{
    juce::ValueTree root ("CORVANE");
    for (int c = 0; c < 30; ++c)
    {
        juce::ValueTree child (c % 2 == 0 ? "PARAM" : ("Node" + juce::String (c % 7)).toRawUTF8());
        for (int k = 0; k < 40; ++k)
        {
            const int n = (k * 7 + c) % 40;
            child.setProperty ("name" + juce::String (n), n * 1000 + c, nullptr);
        }
        root.appendChild (child, nullptr);
    }
    juce::MemoryOutputStream out;
    root.writeToStream (out);
    const auto read = cv::state::readTree (out.getData(), out.getDataSize());
    ASSERT_TRUE (read.isValid());
    EXPECT_TRUE (read.isEquivalentTo (root));
}
} // namespace
