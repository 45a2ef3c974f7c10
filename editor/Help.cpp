// The help window: one line of help for every control, shown when it is pointed at, pressed or
// edited, wrapped into the window's two help lines.
#include "editor/Panel.h"

#include <map>

namespace cv::ui
{

namespace
{

// Shown when showHelp() gets an empty key. It goes through the same capitals and wrapping as the
// table's texts, so it has to fit the two help lines as well.
const char* const kDefaultHelp =
    "Hover over any control to see what it does. Drop audio files on the display or on a track row.";
// Has to be at least 2: showHelp() starts with the title line already in the list and tests for
// this count by equality after adding each further line.
constexpr int kHelpLines = 3; // the title line and two lines of help
// Turns the window's width in dots into characters per line. It has to agree with the character
// spacing the window draws with, or lines would be wrapped too early or run past the edge.
constexpr int kAdvance = 6;   // dots per character

// The help text of a control's key, a key's id, or one of the panel's own parts ("screen",
// "steps", "row", "winShape", "winDest"); empty for anything else.
juce::String helpFor (const juce::String& key)
{
    // Built on the first call and kept for the rest of the program, so later calls only search it.
    // Keys match by exact spelling, case included; were one listed twice, the first entry would
    // count. Most are the control keys and key ids of the layout tables, so a name changed there
    // has to change here too, or that control loses its help. Others, such as "exported" or
    // "learn", belong to messages rather than to a control. A text too long for two lines loses
    // its end in showHelp(), so put the important part first.
    static const std::map<juce::String, juce::String> table {
        { "slices",
          "How many slices the sample is cut into (1-64). GRID cuts equal pieces, HITS cuts at the loudest hits." },
        { "slice",
          "Shifts which slice every step plays. Turn it to move the whole pattern through the sample." },
        { "pitch",
          "Pitch in semitones. With WARP on, the timing stays put; with WARP off it works like tape speed." },
        { "start",
          "Where playback starts inside each slice. With GRAIN on: where the grain cloud sits (put the LFO on START to move it)." },
        { "length",
          "How much of each slice plays, from the start point. With GRAIN on: how far the cloud travels through the slice." },
        { "sliceMode",
          "GRID: equal slices. HITS: slices start on the sample's transients." },
        { "reverse",
          "Plays each slice backwards. With GRAIN on: every grain plays backwards and the cloud moves from the end." },
        { "loop",
          "OFF plays a slice once. ON loops it, PING loops back and forth (needs HOLD or a held note to stop). With GRAIN on: what the cloud does at the end of its slice." },
        { "warp",
          "Time-stretch: the sample follows the song tempo without changing pitch. Set the sample's own tempo with BPM keys." },
        { "keys",
          "How MIDI notes play this track. SLICE: C1 plays slice 1, C#1 slice 2... PITCH: plays the SLICE knob's slice, C3 = original pitch." },
        { "voice",
          "MONO cuts the previous hit. POLY lets hits ring over each other." },
        { "level1",
          "Track 1 level." },
        { "level2",
          "Track 2 level." },
        { "level3",
          "Track 3 level." },
        { "master",
          "Main output level." },
        { "attack",
          "Fade-in time of each hit." },
        { "hold",
          "How long a hit holds before it releases. Fully up (INF) plays the whole slice." },
        { "release",
          "Fade-out time after HOLD, or after a held note is let go." },
        { "vel",
          "How much step / note velocity changes the level." },
        { "pan",
          "Stereo position." },
        { "cutoff",
          "Filter cutoff frequency." },
        { "reso",
          "Filter resonance." },
        { "fEnv",
          "How far each hit sweeps the cutoff (up or down)." },
        { "fDecay",
          "How long that filter sweep takes to fall back." },
        { "fType",
          "Filter type: low-pass, band-pass or high-pass." },
        { "drive",
          "Saturation before the filter." },
        { "bits",
          "Bit crusher. Down = clean." },
        { "down",
          "Sample-rate reduction (aliasing). Down = clean." },
        { "delay",
          "Send to the delay." },
        { "reverb",
          "Send to the reverb." },
        { "lfoRate",
          "LFO speed. Synced: note lengths. Free: Hz (press SYNC to switch)." },
        { "lfoDepth",
          "How much the LFO moves its destination, either direction." },
        { "lfoSync",
          "LFO follows the song tempo." },
        { "lfoTrig",
          "LFO restarts on every hit." },
        { "export",
          "Renders on a copy of the instrument while it plays on. Press Escape or choose Cancel export in the track menu to stop." },
        { "exported",
          "The file is written. Alt-drag a track row to drop its MIDI straight onto a DAW track (Alt+Shift: its audio)." },
        { "exportCancelled",
          "Nothing was written." },
        { "exportFailed",
          "The file could not be written. Check the folder and the free space, then try again." },
        { "dragReady",
          "The file is rendered: Alt-drag the track row again to drop it onto a DAW track." },
        { "winShape",
          "LFO wave shape. Click to choose." },
        { "winDest",
          "What the LFO moves. Click to choose." },
        { "dlyTime",
          "Delay time in note lengths." },
        { "dlyFdbk",
          "Delay repeats." },
        { "dlyTone",
          "Darkens (left) or thins (right) each repeat." },
        { "dlyWidth",
          "Ping-pong between left and right." },
        { "revSize",
          "Reverb decay time." },
        { "revTone",
          "Reverb brightness." },
        { "swing",
          "Delays every other step, for all tracks." },
        { "xfade",
          "Morphs between SCENE A and SCENE B. Anything a scene doesn't hold stays where its knob is." },
        { "stepVel",
          "Velocity of the selected step(s)." },
        { "stepChance",
          "Chance that the selected step(s) play each time round." },
        { "stepCond",
          "Plays the step on pass A of every B passes (1:2 = every other time)." },
        { "stepRetrig",
          "Repeats the hit inside its step (ratchet)." },
        { "stepSlice",
          "Which slice the selected step(s) play. Or click a slice on the display." },
        { "seqLen",
          "Pattern length of this track, 1-64 steps. Tracks can have different lengths." },
        { "seqSpeed",
          "Pattern speed of this track, from 1/8x to 2x." },
        { "grain",
          "Granular mode for this track: each hit plays a cloud of short grains from its slice instead of the slice itself. SLICES at 1 uses the whole sample." },
        { "grSize",
          "Length of each grain, 5 ms to 1 s. Short = buzzy and rhythmic, long = smooth and smeared." },
        { "grDensity",
          "How many grains start each second (2-200). More = a thicker cloud." },
        { "grSpray",
          "Scatters each grain's start around the cloud's position. Fully up = anywhere in the slice." },
        { "grScan",
          "How fast the cloud moves through the slice. Middle = frozen on one moment. Right = forwards, left = backwards." },
        { "grDetune",
          "Random pitch per grain, up to an octave either way. A little = chorus, a lot = shimmer." },
        { "grSpread",
          "Spreads the grains across the stereo field." },
        { "grShape",
          "Each grain's fade. Left = sharp attack (clicky), middle = smooth, right = slow swell." },
        { "grainDice",
          "Rolls new grain settings for this track (always playable) and turns GRAIN on." },
        { "track1",
          "Select track 1 (the knobs show the selected track)." },
        { "track2",
          "Select track 2." },
        { "track3",
          "Select track 3." },
        { "load",
          "Load a sample onto the selected track. You can also drop a file on the display or on a track row." },
        { "bpmHalf",
          "Halves the tempo the sample was recorded at (for WARP)." },
        { "bpmDouble",
          "Doubles the tempo the sample was recorded at (for WARP)." },
        { "marks",
          "Puts back the automatic slice markers after you dragged some." },
        { "clearSample",
          "Removes the sample from the selected track." },
        { "prev",
          "Previous preset." },
        { "next",
          "Next preset." },
        { "save",
          "Save everything, samples included, as a preset." },
        { "mute1",
          "Mute track 1." },
        { "mute2",
          "Mute track 2." },
        { "mute3",
          "Mute track 3." },
        { "lock",
          "Parameter locks. Click a step (or right-click one any time), then turn knobs: the values apply to that step only. Shift-click more steps." },
        { "page1",
          "Steps 1-16." },
        { "page2",
          "Steps 17-32." },
        { "page3",
          "Steps 33-48." },
        { "page4",
          "Steps 49-64." },
        { "dice",
          "Randomises the selected track's pattern, keeping it musical. UNDO takes it back." },
        { "clear",
          "Clears the selected track's pattern. In LOCK mode: clears the locks of the selected steps." },
        { "undo",
          "Undoes the last DICE, CLEAR or PASTE on this track." },
        { "copy",
          "Copies this track's pattern." },
        { "paste",
          "Pastes the copied pattern onto this track." },
        { "sceneA",
          "Edit scene A: turn knobs to store values in it. Double-click a knob to take it out. Click again when done." },
        { "sceneB",
          "Edit scene B: turn knobs to store values in it. Double-click a knob to take it out. Click again when done." },
        { "screen",
          "Click a slice to hear it (in LOCK mode it is assigned to the selected steps). Drag a marker to move it. Drop audio files here." },
        { "steps",
          "Click to add or remove hits, drag to paint. Right-click a step to lock values on it." },
        { "learn",
          "Now move a controller, on any channel. A track control learns the parameter of the track selected now: it stays with that track." },
        { "learnt",
          "That controller now moves this parameter as you turn it. Right-click the control to forget it or to save the mapping as default." },
        { "row",
          "Click to select the track. Right-click for more. Drop an audio file to load it. It plays to the output shown." },
    };
    // The table is const, so the search cannot add an entry for an unknown key, as the map's index
    // operator would.
    const auto found = table.find (key);
    return found != table.end() ? found->second : juce::String();
}

} // namespace

// Gives the text as the table spells it, neither in capitals nor wrapped nor cut to the window. An
// empty key gives an empty string here, since the default text is put in by showHelp() alone.
juce::String Panel::helpTextFor (const juce::String& key)
{
    return helpFor (key);
}

// The title line (title, then the value after two spaces), then the help in capitals wrapped
// at the window's width. The wrap counts the two spaces a word is joined with, so a word can
// move to the next line although one space would have left room for it.
void Panel::showHelp (const juce::String& key, const juce::String& title, const juce::String& value)
{
    // Only an empty key brings the default text. A key the table doesn't hold gives empty help,
    // and the window then shows the title line by itself.
    const auto help = key.isEmpty() ? juce::String (kDefaultHelp) : helpFor (key);
    juce::StringArray lines;
    // The title line is added whole, whatever its length, and keeps its case: neither the wrapping
    // nor the capitals below apply to it. Without a value the two spaces are left out too.
    lines.add (value.isEmpty() ? title : title + "  " + value);

    // Whole characters only, as the division drops the remainder: 303 dots give 50 characters, the
    // same as 300.
    const int width = helpWindow.cols / kAdvance;
    // The help line being filled. It ends in a space after each word, which is why it is trimmed
    // wherever it is measured or added to the list.
    juce::String cur;
    bool stopped = false;
    // Splits at spaces only. The empty last argument means no quote characters, so the apostrophe
    // in a word like "sample's" stays an ordinary letter. Words are never divided, and an empty
    // help text gives no words at all, so the loop is skipped.
    for (const auto& word : juce::StringArray::fromTokens (help.toUpperCase(), " ", ""))
    {
        // Tests the line as it would be with the word added, before adding it. With a width of 24,
        // "FILTER CUTOFF FREQUENCY." would just fit with single spaces, but cur already ends in
        // one, so the sum is 14 + 1 + 10 = 25 and FREQUENCY. moves down. For the first word of a
        // line cur is empty and trim() removes the leading space, so the word's own length counts.
        if ((cur + " " + word).trim().length() > width)
        {
            lines.add (cur.trim());
            // Emptied before the word is appended below, so that the word which didn't fit opens
            // the next line instead of being lost.
            cur.clear();
            // The list grows by one line at a time from the title, so it meets this count exactly:
            // title, first help line, second help line.
            if (lines.size() == kHelpLines)
            {
                // The window is full while a word is still waiting. That word and the ones after
                // it are dropped, with no mark to show that the text was cut.
                stopped = true;
                break;
            }
        }
        cur << word << " ";
    }
    // Words that ran out before a line was full are still in cur, so the last line is added here.
    // A short text such as "Stereo position." may never reach the width and gets into the list
    // only by this step. With no help text cur is empty, and no blank line is added.
    if (! stopped && lines.size() < kHelpLines && cur.isNotEmpty())
        lines.add (cur.trim());
    // The list holds one to three lines at this point, the title first. It is handed over in one
    // go, after the wrapping is finished, so the window never receives a half-built text.
    helpWindow.set (lines, false);
}

} // namespace cv::ui
