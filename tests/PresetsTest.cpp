/*
 * Runs preset saving, listing, loading and lookup against real files in a temporary folder. A test
 * fills the folder through savePresetFile or with hand-written bytes, then checks what the cv
 * functions return and what they leave in presetName and presetIndex. After a file is saved or
 * loaded the index is -1, while a new processor shows Init at index 0, so those two fields tell
 * whether a call took effect. Processors come from settledProcessor, which lets the loads begun on
 * construction finish first.
 */
#include "BankHelpers.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace
{

using cv::test::idle;
using cv::test::pumpUntil;
using cv::test::TempFolder;

// The wait is an EXPECT because ASSERT can't be used in a function that returns a value; after a
// timeout the test goes on with a recorded failure.
std::unique_ptr<CorvaneProcessor> settledProcessor()
{
    auto p = std::make_unique<CorvaneProcessor>();
    EXPECT_TRUE (pumpUntil ([&p] { return idle (p->bank); }));
    return p;
}

juce::StringArray namesOf (const std::vector<cv::PresetEntry>& entries)
{
    juce::StringArray names;
    for (const auto& e : entries)
        names.add (e.name);
    return names;
}

// The path is a plain byte string, so a name that is not valid UTF-8 reaches the file system
// unchanged.
void writeBytes (const std::string& path, const void* data, size_t size)
{
    std::ofstream out (path, std::ios::binary);
    out.write (static_cast<const char*> (data), (std::streamsize) size);
}

TEST (PresetsTest, SavingUsesTheLegalTrimmedNameAndReplacesAnEarlierFile)
{
    TempFolder temp;
    const auto dir = temp.dir.getChildFile ("deep").getChildFile ("Presets"); // created on save
    auto p = settledProcessor();

    // Outer spaces are trimmed, and the colon, slash and question mark are removed, not replaced:
    // "  Kick: A/B?  " becomes "Kick AB".
    ASSERT_TRUE (cv::savePresetFile (*p, "  Kick: A/B?  ", dir));
    const auto file = dir.getChildFile ("Kick AB.corvane");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (p->presetName, "Kick AB");
    EXPECT_EQ (p->presetIndex, -1);

    // This step is switched on between the two saves and looked for in `q` below, to show that the
    // second save wrote the new state.
    p->pattern.tracks[1].steps[5].on.store (true);
    ASSERT_TRUE (cv::savePresetFile (*p, "Kick AB", dir));
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1); // replaced, no leftovers

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto tree = CorvaneProcessor::decodeState (bytes.getData(), (int) bytes.getSize());
    ASSERT_TRUE (tree.isValid());
    auto q = settledProcessor();
    q->restoreState (tree);
    EXPECT_TRUE (q->pattern.tracks[1].steps[5].on.load());
}

TEST (PresetsTest, ANameWithNothingLegalOrAFolderThatCannotBeMadeFails)
{
    TempFolder temp;
    auto p = settledProcessor();
    const auto dir = temp.dir.getChildFile ("Presets");
    // Three names are blank once trimmed and the fourth loses all its characters. The folder must
    // still be absent, so a name is refused before anything is made on disk.
    for (const char* blank : { "", "   ", "\t", "?*<>|" })
    {
        EXPECT_FALSE (cv::savePresetFile (*p, blank, dir)) << '"' << blank << '"';
        EXPECT_FALSE (dir.exists());
    }
    EXPECT_EQ (p->presetIndex, 0); // untouched: Init is still loaded

    // No folder can be made below a plain file, whatever rights the test runs with.
    const auto blocker = temp.file ("plain");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    EXPECT_FALSE (cv::savePresetFile (*p, "Fine", blocker.getChildFile ("Presets")));
    EXPECT_EQ (p->presetName, "Init");
}

TEST (PresetsTest, ListingTakesOnlyPresetFilesOfTheFolderSortedIgnoringCase)
{
    TempFolder temp;
    EXPECT_TRUE (cv::listPresetFiles (temp.dir.getChildFile ("missing")).empty());
    EXPECT_TRUE (cv::listPresetFiles (temp.dir).empty());

    for (const char* name : { "b.corvane", "A.corvane", "c.corvane", "notes.txt", "a.corvane.bak" })
        ASSERT_TRUE (temp.file (name).replaceWithText ("x"));
    ASSERT_TRUE (temp.file ("d.corvane").createDirectory());
    ASSERT_TRUE (temp.file ("sub").getChildFile ("e.corvane").create());
    // A name in another encoding: shown readable, never as raw bytes.
    writeBytes (temp.dir.getFullPathName().toStdString() + "/Z\xe9.corvane", "x", 1);

    const auto entries = cv::listPresetFiles (temp.dir);
    // Byte order would put Z before b; ignoring case puts it last.
    EXPECT_EQ (namesOf (entries).joinIntoString (","), "A,b,c,Z?");
}

TEST (PresetsTest, LoadingRestoresTheFileAndNamesThePresetAfterIt)
{
    TempFolder temp;
    auto p = settledProcessor();
    p->pattern.tracks[2].steps[9].on.store (true);
    ASSERT_TRUE (cv::savePresetFile (*p, "Nine", temp.dir));
    // The same bytes under a name that is not UTF-8 still load.
    const auto latin = temp.dir.getFullPathName().toStdString() + "/Caf\xe9.corvane";
    juce::MemoryBlock bytes;
    ASSERT_TRUE (temp.file ("Nine.corvane").loadFileAsData (bytes));
    writeBytes (latin, bytes.getData(), bytes.getSize());
    ASSERT_TRUE (temp.file ("Broken.corvane").replaceWithText ("not a state"));

    auto q = settledProcessor();
    const auto entries = cv::listPresetFiles (temp.dir);
    ASSERT_EQ (namesOf (entries).joinIntoString (","), "Broken,Caf?,Nine");

    EXPECT_FALSE (cv::loadPresetFile (*q, entries[0]));
    EXPECT_EQ (q->presetName, "Init");
    EXPECT_EQ (q->presetIndex, 0);
    EXPECT_FALSE (cv::loadPresetFile (*q, { temp.dir.getFullPathName().toStdString() + "/gone.corvane", "gone" }));

    // The shown name has a question mark where the file has another byte, so the load must go by
    // the entry's path.
    EXPECT_TRUE (cv::loadPresetFile (*q, entries[1]));
    EXPECT_EQ (q->presetName, "Caf?");
    EXPECT_EQ (q->presetIndex, -1);
    EXPECT_TRUE (q->pattern.tracks[2].steps[9].on.load());

    q->applyPreset (3);
    EXPECT_TRUE (cv::loadPresetFile (*q, entries[2]));
    EXPECT_EQ (q->presetName, "Nine");
    EXPECT_EQ (q->presetIndex, -1);
}

TEST (PresetsTest, APresetIsFoundByNameInAnyCaseWithOrWithoutItsExtension)
{
    TempFolder temp;
    for (const char* name : { "Dusty Loop.corvane", "dusty.corvane" })
        ASSERT_TRUE (temp.file (name).replaceWithText ("x"));
    for (const char* asked : { "Dusty Loop", "dusty loop", "DUSTY LOOP.corvane" })
        EXPECT_EQ (cv::findPresetFile (temp.dir, asked).name, "Dusty Loop") << asked;
    // "dusty" also begins "Dusty Loop", and "Dust" begins both, so only a match of the whole name
    // passes.
    EXPECT_EQ (cv::findPresetFile (temp.dir, "dusty").name, "dusty");
    EXPECT_TRUE (cv::findPresetFile (temp.dir, "Dust").path.empty());
}

#if JUCE_LINUX
// The user's data folder of the desktop's convention: $XDG_DATA_HOME when it is an absolute
// path, else ~/.local/share.
TEST (PresetsTest, TheUserFolderFollowsXdgDataHome)
{
    const char* saved = std::getenv ("XDG_DATA_HOME");
    // Copied at once, because setenv may invalidate the pointer getenv returned.
    const std::string before = saved != nullptr ? saved : "";
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto fallback = home.getChildFile (".local/share/Marlith/Corvane/Presets");

    setenv ("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ (CorvaneProcessor::userPresetDir(), juce::File ("/srv/data/Marlith/Corvane/Presets"));
    setenv ("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ (CorvaneProcessor::userPresetDir(), fallback);
    // Absolute but not valid UTF-8, so it is passed over like the relative path.
    setenv ("XDG_DATA_HOME", "/srv/\xff", 1);
    EXPECT_EQ (CorvaneProcessor::userPresetDir(), fallback);
    unsetenv ("XDG_DATA_HOME");
    EXPECT_EQ (CorvaneProcessor::userPresetDir(), fallback);

    // If the variable was unset at the start, the unsetenv above has already restored that.
    if (saved != nullptr)
        setenv ("XDG_DATA_HOME", before.c_str(), 1);
}
#endif

} // namespace
