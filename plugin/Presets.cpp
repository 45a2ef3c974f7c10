/*
 * Saves the processor's state as preset files, lists and finds them by name, loads them back, and
 * decides which folder they live in. Saving cleans the typed name and writes the encoded state;
 * loading reads an entry's bytes, decodes them and only then touches the processor. An entry
 * carries both the path used to open the file and a readable name, since a file name's bytes may
 * not be valid text. Both directions set presetIndex to -1, because the sound no longer counts as
 * a factory kit.
 */
#include "plugin/Presets.h"

#include "plugin/PluginProcessor.h"
#include "samples/Utf8.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

namespace fs = std::filesystem;

namespace cv
{
namespace
{
// Text of a path component as the user sees it; the bytes of a POSIX file name need not be
// UTF-8.
juce::String shownText (const fs::path& p)
{
#if JUCE_WINDOWS
    return juce::String (p.wstring().c_str());
#else
    return readableText (p.native());
#endif
}

fs::path nativePath (const juce::File& f)
{
#if JUCE_WINDOWS
    return fs::path (f.getFullPathName().toWideCharPointer());
#else
    return fs::path (f.getFullPathName().toStdString());
#endif
}

bool readWhole (const fs::path& path, juce::MemoryBlock& out)
{
    std::error_code ec;
    if (! fs::is_regular_file (path, ec))
        return false;
    const auto size = fs::file_size (path, ec);
    // The decoder takes its size as an int, so a larger file is refused here and the cast in
    // loadPresetFile cannot overflow.
    if (ec || size > (std::uintmax_t) std::numeric_limits<int>::max())
        return false;
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return false;
    out.setSize ((size_t) size);
    in.read (static_cast<char*> (out.getData()), (std::streamsize) size);
    // A file that shrank after its size was taken yields fewer bytes and counts as a failure.
    return in.gcount() == (std::streamsize) size;
}
} // namespace

juce::String presetFileName (const juce::String& typed)
{
    // The second trim removes spaces exposed by dropping illegal characters: "Bass ?" becomes
    // "Bass " and then "Bass".
    return juce::File::createLegalFileName (typed.trim()).trim();
}

bool savePresetFile (CorvaneProcessor& proc, const juce::String& typed, const juce::File& dir)
{
    const auto name = presetFileName (typed);
    if (name.isEmpty() || ! dir.createDirectory().wasOk())
        return false;
    // Set before makeState, so that the state is built with the new name in place.
    proc.presetName = name;
    proc.presetIndex = -1;
    const auto bytes = CorvaneProcessor::encodeState (proc.makeState());
    return dir.getChildFile (name + kPresetExtension).replaceWithData (bytes.getData(), bytes.getSize());
}

std::vector<PresetEntry> listPresetFiles (const juce::File& dir)
{
    std::vector<PresetEntry> found;
    std::error_code ec;
    const fs::path ext (kPresetExtension);
    // The error code form does not throw on file system errors: a missing folder gives an empty
    // list, and an error midway ends the listing with what was found.
    for (fs::directory_iterator it (nativePath (dir), ec), end; ! ec && it != end; it.increment (ec))
    {
        const auto& p = it->path();
        // Kept apart from ec, so an entry whose type can't be read is skipped without ending the
        // loop.
        std::error_code typeError;
        if (p.extension() != ext || ! it->is_regular_file (typeError))
            continue;
        found.push_back ({ p.string(), shownText (p.stem()) });
    }
    std::sort (found.begin(), found.end(), [] (const PresetEntry& a, const PresetEntry& b) {
        const int c = shownText (a.path).compareIgnoreCase (shownText (b.path));
        // Paths that differ only in case compare equal above; the raw path then settles their
        // order, keeping the list the same each time.
        return c != 0 ? c < 0 : a.path < b.path;
    });
    return found;
}

bool loadPresetFile (CorvaneProcessor& proc, const PresetEntry& entry)
{
    juce::MemoryBlock bytes;
    if (! readWhole (fs::path (entry.path), bytes))
        return false;
    const auto tree = CorvaneProcessor::decodeState (bytes.getData(), (int) bytes.getSize());
    if (! tree.isValid())
        return false;
    proc.restoreState (tree);
    // Follows restoreState so that the file's name wins over whatever name the restore leaves.
    proc.presetName = entry.name;
    proc.presetIndex = -1;
    return true;
}

PresetEntry findPresetFile (const juce::File& dir, const juce::String& name)
{
    const auto wanted = name.endsWithIgnoreCase (kPresetExtension) ? name.dropLastCharacters (juce::String (kPresetExtension).length()) : name;
    // An exact match anywhere in the list beats one that differs in case, hence two passes.
    const auto entries = listPresetFiles (dir);
    for (const auto& e : entries)
        if (e.name == wanted)
            return e;
    for (const auto& e : entries)
        if (e.name.equalsIgnoreCase (wanted))
            return e;
    return {};
}
} // namespace cv

// The user's preset folder. On Linux it follows the desktop's convention for user data
// ($XDG_DATA_HOME, else ~/.local/share) rather than a folder named "Application Support".
juce::File CorvaneProcessor::userPresetDir()
{
#if JUCE_LINUX || JUCE_BSD
    juce::File base;
    // A value that is unset, not UTF-8 or a relative path leaves base empty, and the home folder
    // is used instead.
    if (const char* xdg = std::getenv ("XDG_DATA_HOME"); xdg != nullptr && cv::isValidUtf8 (xdg))
        if (const juce::String path { juce::CharPointer_UTF8 (xdg) }; juce::File::isAbsolutePath (path))
            base = juce::File (path);
    if (base == juce::File())
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local").getChildFile ("share");
    return base.getChildFile ("Marlith").getChildFile ("Corvane").getChildFile ("Presets");
#else
    // On macOS this location is ~/Library, which is why "Application Support" is added by hand.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Marlith")
        .getChildFile ("Corvane")
        .getChildFile ("Presets");
#endif
}

juce::File CorvaneProcessor::defaultControllerMapFile()
{
    return userPresetDir().getSiblingFile ("MIDI mapping.xml");
}
