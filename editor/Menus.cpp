// The panel's pop-ups: the LFO choice menus, the track menu, the preset menu with its save
// dialog, and the sample file dialog. Every one opens asynchronously; its handler holds the
// panel through a safe pointer, so a menu still open when the editor closes does nothing.
#include "editor/Panel.h"

#include "plugin/PluginProcessor.h"
#include "plugin/FactoryKits.h"
#include "samples/FactorySamples.h"

#include <algorithm>

namespace cv::ui
{

namespace
{

const char* const kAudioPatterns = "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.m4a;*.caf";

// Track menu items.
enum TrackItem
{
    // Ids start at 1 because JUCE reports a dismissed menu as 0. Built-in samples take
    // firstBuiltIn plus their table index, so the fixed items must stay below 100.
    loadSample = 1,
    ejectSample,
    dicePattern,
    clearPattern,
    copyPattern,
    pastePattern,
    undoPattern,
    exportTrackMidi = 20,
    exportAllMidi,
    bounceTrackAppended,
    bounceTrackFolded,
    bounceLoopAppended,
    bounceLoopFolded,
    cancelExporting,
    firstBuiltIn = 100
};

// The export a track menu item asks for; false for the other items.
bool exportOf (int item, cv::ExportKind& kind, cv::TailMode& tail)
{
    using K = cv::ExportKind;
    using T = cv::TailMode;
    struct Row
    {
        int item;
        K kind;
        T tail;
    };
    static constexpr Row kExports[] = { { exportTrackMidi, K::trackMidi, T::appended },
                                        { exportAllMidi, K::allMidi, T::appended },
                                        { bounceTrackAppended, K::trackAudio, T::appended },
                                        { bounceTrackFolded, K::trackAudio, T::folded },
                                        { bounceLoopAppended, K::loopAudio, T::appended },
                                        { bounceLoopFolded, K::loopAudio, T::folded } };
    // kind and tail are written only on a match, so a caller may read them only after true.
    for (const auto& row : kExports)
        if (row.item == item)
        {
            kind = row.kind;
            tail = row.tail;
            return true;
        }
    return false;
}

// A bounce's two endings, as its sub-menu offers them.
juce::PopupMenu tailMenu (int appendedItem, int foldedItem, bool enabled)
{
    juce::PopupMenu menu;
    menu.addItem (appendedItem, "Tail appended (plays once, rings out)", enabled);
    menu.addItem (foldedItem, "Tail folded into the start (loops seamlessly)", enabled);
    return menu;
}

// Controller menu items.
enum ControllerItem
{
    learnItem = 1,
    cancelLearnItem,
    forgetItem,
    forgetAllItem,
    saveDefaultItem
};

// Preset menu items: kits are 1..12, user presets from 1000, panel sizes 2000 + percent.
constexpr int kSaveItem = 900, kShowFolderItem = 901, kFirstUserPreset = 1000, kSizeBase = 2000;
// Percentages: the menu adds 2000 to make an id and presetMenuChosen takes it off again, so 110
// travels as 2110.
constexpr int kPanelSizes[] = { 70, 80, 90, 100, 110, 125 };

juce::StringArray choicesOf (int trackParam)
{
    // A parameter without a choice list gives an empty array, since its null list is read as an
    // empty string; the clamp keeps the index inside the table.
    const auto* list = kTrack[std::clamp (trackParam, 0, kNumTrackParams - 1)].choices;
    return juce::StringArray::fromTokens (list != nullptr ? list : "", "|", "");
}

// Wraps a menu handler so that it receives the panel as an argument, after a check that it still
// exists. The result is passed on unchanged, 0 for a dismissed menu included, so each handler
// deals with 0 itself.
template <typename Handler>
std::function<void (int)> guarded (Panel* panel, Handler handler)
{
    return [safe = juce::Component::SafePointer<Panel> (panel), handler] (int result) {
        if (safe != nullptr)
            handler (*safe, result);
    };
}

} // namespace

//==============================================================================
void Panel::choiceMenu (int trackParam, TextWindow& window)
{
    const auto choices = choicesOf (trackParam);
    const float v = processor.trackParams[selectedTrack()][trackParam]->getValue();
    // Turns the parameter's 0 to 1 value into a list index: of five choices, 0.5 gives 0.5 * 4 =
    // 2, so the third entry is ticked.
    const int current = std::clamp ((int) std::lround (v * (float) (choices.size() - 1)), 0, choices.size() - 1);
    juce::PopupMenu menu;
    for (int i = 0; i < choices.size(); ++i)
        menu.addItem (i + 1, choices[i], true, i == current);
    // Only the parameter index is captured: the choice goes to the track selected when the handler
    // runs.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&window),
                        guarded (this, [trackParam] (Panel& p, int r) { p.choiceChosen (trackParam, r); }));
    if (trackParam == tp::lfoShape)
        showHelp ("winShape", "LFO SHAPE", "");
    else
        showHelp ("winDest", "LFO DESTINATION", "");
}

// A choice is one complete gesture, even when it picks the value already set.
void Panel::choiceChosen (int trackParam, int result)
{
    // The reverse of the mapping in choiceMenu: of five choices, result 3 becomes 2 / 4 = 0.5.
    // Result 0 is a dismissed menu, and a single choice would divide by zero.
    const int n = choicesOf (trackParam).size();
    if (result > 0 && n > 1)
    {
        auto* p = processor.trackParams[selectedTrack()][trackParam];
        // The gesture brackets the change so that a host recording automation sees one touch and
        // release.
        p->beginChangeGesture();
        p->setValueNotifyingHost (std::clamp ((float) (result - 1) / (float) (n - 1), 0.0f, 1.0f));
        p->endChangeGesture();
    }
    refresh (true);
}

//==============================================================================
juce::PopupMenu Panel::trackMenuFor (int track) const
{
    bool hasSample = false;
    {
        // The bank's lock covers just the pointer test and is released before the menu is built.
        const juce::ScopedLock sl (processor.bank.lock);
        hasSample = processor.bank.current[(size_t) track] != nullptr;
    }
    juce::PopupMenu builtIn;
    for (int i = 0; i < kNumFactorySamples; ++i)
        builtIn.addItem (firstBuiltIn + i, kEntries[i].displayName);

    juce::PopupMenu menu;
    menu.addItem (loadSample, "Load sample...");
    menu.addItem (ejectSample, "Eject sample", hasSample);
    menu.addSeparator();
    menu.addItem (dicePattern, "Dice pattern");
    menu.addItem (clearPattern, "Clear pattern");
    menu.addItem (copyPattern, "Copy pattern");
    menu.addItem (pastePattern, "Paste pattern");
    menu.addItem (undoPattern, "Undo", processor.undoValid[track]);
    menu.addSeparator();
    // One export at a time: while one runs, its cancel takes the place of the others.
    const bool idle = ! exporter.busy();
    if (! idle)
        menu.addItem (cancelExporting, "Cancel export");
    menu.addItem (exportTrackMidi, "Export pattern as MIDI...", idle);
    menu.addItem (exportAllMidi, "Export all tracks as MIDI...", idle);
    menu.addSubMenu ("Bounce track to audio...", tailMenu (bounceTrackAppended, bounceTrackFolded, idle), idle);
    menu.addSubMenu ("Bounce loop to audio...", tailMenu (bounceLoopAppended, bounceLoopFolded, idle), idle);
    menu.addSeparator();
    menu.addSubMenu ("Built-in samples", builtIn);
    return menu;
}

void Panel::trackMenu (int track)
{
    // Clamped before use: the number picks the row the menu is attached to and is carried on to
    // the handler.
    track = std::clamp (track, 0, kNumTracks - 1);
    trackMenuFor (track).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (rows[track].get()),
                                        guarded (this, [track] (Panel& p, int r) { p.trackMenuChosen (track, r); }));
}

// Whatever was chosen, a dismissed menu included, the sound is no longer the kit as loaded.
void Panel::trackMenuChosen (int track, int result)
{
    auto& proc = processor;
    // An export leaves the sound as it is.
    cv::ExportKind kind;
    // Both stay unset until exportOf returns true, and are read only then.
    cv::TailMode tail;
    if (exportOf (result, kind, tail))
    {
        chooseExportTarget (exportRequest (kind, track, tail));
        return;
    }
    // Returns as an export does, ahead of the lines that detach the sound from its kit.
    if (result == cancelExporting)
    {
        cancelExport();
        return;
    }
    switch (result)
    {
        case loadSample: chooseFile (track); break;
        case ejectSample: proc.bank.clear (track); break;
        case dicePattern: proc.dice (track); break;
        case clearPattern: proc.clearTrack (track); break;
        case copyPattern: proc.copyTrack (track); break;
        case pastePattern: proc.pasteTrack (track); break;
        case undoPattern: proc.undoTrack (track); break;
        default:
            // Built-in ids map back to the table: 103 loads entry 3. A dismissed menu lands here
            // with 0 and loads nothing.
            if (result >= firstBuiltIn && result < firstBuiltIn + kNumFactorySamples)
                proc.bank.loadFactory (track, kEntries[result - firstBuiltIn].key, true);
            break;
    }
    // Below zero means no kit: the preset window drops the kit number, and the previous and next
    // keys both start again at the first kit.
    proc.presetIndex = -1;
    refresh (true);
}

//==============================================================================
int Panel::slotOf (const ParamWidget& w) const
{
    // A binding with a fixed track keeps that track; the others resolve to whichever track is
    // selected at the call. Controls bound to no parameter end at kNoSlot, which greys out MIDI
    // learn.
    for (const auto& b : bindings)
    {
        if (b.widget != &w)
            continue;
        if (b.globalParam >= 0)
            return globalSlot (b.globalParam);
        if (b.trackParam >= 0)
            return trackSlot (b.fixedTrack >= 0 ? b.fixedTrack : selectedTrack(), b.trackParam);
    }
    return kNoSlot;
}

// Only keys that switch a parameter have a slot, and the constructor gives just those a pop-up
// menu. "mute2" ends in 2 and so yields the mute slot of track index 1.
int Panel::keySlot (const juce::String& id) const
{
    if (id.startsWith ("mute"))
        return trackSlot (std::clamp (id.getTrailingIntValue() - 1, 0, kNumTracks - 1), tp::mute);
    if (id == "lfoSync")
        return trackSlot (selectedTrack(), tp::lfoSync);
    if (id == "lfoTrig")
        return trackSlot (selectedTrack(), tp::lfoTrig);
    return kNoSlot;
}

juce::String Panel::bindingText (const ControllerBinding& b) const
{
    // Channels are stored from 0 and shown from 1.
    return "CC " + juce::String (b.controller) + " CH " + juce::String (b.channel + 1) + " > "
           + processor.slotName (b.slot);
}

juce::PopupMenu Panel::controllerMenuFor (int slot) const
{
    const auto& map = processor.controllers;
    juce::PopupMenu menu;
    // Cancel appears only on the control that is itself waiting; while another one waits, this one
    // still offers to learn.
    if (slot != kNoSlot && map.learning.load() == slot)
        menu.addItem (cancelLearnItem, "Cancel MIDI learn");
    else
        menu.addItem (learnItem, "MIDI learn", slot != kNoSlot);
    ControllerBinding b;
    if (cv::bindingOf (map, slot, b))
        menu.addItem (forgetItem, "Forget CC " + juce::String (b.controller) + " on channel " + juce::String (b.channel + 1));
    menu.addItem (forgetAllItem, "Forget all", numBindings (map) > 0);
    menu.addSeparator();
    menu.addItem (saveDefaultItem, "Save mapping as default");
    return menu;
}

// The slot is fixed when the menu opens, so the choice reaches the same parameter even if another
// track is selected meanwhile.
void Panel::controllerMenu (int slot, juce::Component& target)
{
    controllerMenuFor (slot).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
                                            guarded (this, [slot] (Panel& p, int r) { p.controllerMenuChosen (slot, r); }));
}

void Panel::controllerMenuChosen (int slot, int result)
{
    auto& map = processor.controllers;
    const auto name = processor.slotName (slot);
    ControllerBinding b;
    switch (result)
    {
        case learnItem:
            // This only arms the learn. The binding is made later, and showNewLearn reports it on
            // a refresh.
            startLearn (map, slot);
            flashMessage ("MIDI LEARN: MOVE A CONTROLLER FOR " + name);
            showHelp ("learn", "MIDI LEARN  " + name, "");
            break;
        case cancelLearnItem:
            cancelLearn (map);
            flashMessage ("MIDI LEARN CANCELLED");
            showHelp ("", "MIDI LEARN CANCELLED", "");
            break;
        case forgetItem:
            // Looked up again because the binding may have changed while the menu was open; the
            // copy in b still names it after forget has removed it.
            if (cv::bindingOf (map, slot, b))
            {
                forget (map, slot);
                flashMessage ("FORGOT " + bindingText (b));
            }
            break;
        case forgetAllItem:
            forgetAll (map);
            flashMessage ("ALL MIDI MAPPINGS FORGOTTEN");
            break;
        case saveDefaultItem:
            flashMessage (processor.saveControllerMapAsDefault() ? "MIDI MAPPING SAVED AS DEFAULT"
                                                                 : juce::String ("COULD NOT SAVE THE MIDI MAPPING"));
            break;
        default: break;
    }
}

// A learn that the audio thread completed since the last refresh: the help window and the
// screen say what was bound, and a screen reader hears it.
void Panel::showNewLearn()
{
    // Loaded once, so the count and the binding unpacked from it belong together.
    const auto packed = processor.controllers.lastLearnt.load();
    if (learntCount (packed) == seenLearnt)
        return;
    // The constructor seeds this count, so a learn finished before the panel opened stays silent.
    // If several finish between two refreshes, only the last is reported.
    seenLearnt = learntCount (packed);
    const auto text = bindingText (unpackLearnt (packed));
    flashMessage (text);
    showHelp ("learnt", text, "");
    juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::high);
}

//==============================================================================
void Panel::chooseFile (int track)
{
    // Held in a member because the chooser must outlive this call: the dialog runs on after
    // launchAsync returns.
    chooser = std::make_unique<juce::FileChooser> ("Load a sample onto track " + juce::String (track + 1), lastDir,
                                                   kAudioPatterns);
    juce::Component::SafePointer<Panel> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe, track] (const juce::FileChooser& fc) {
                              if (safe != nullptr)
                                  safe->fileChosen (track, fc.getResult());
                          });
}

void Panel::fileChosen (int track, const juce::File& file)
{
    // A cancelled dialog hands over an empty file; that, or a path that is not an existing file,
    // leaves both the remembered folder and the sample alone.
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return;
    lastDir = file.getParentDirectory();
    processor.bank.loadFile (track, file);
}

//==============================================================================
juce::PopupMenu Panel::presetMenu()
{
    juce::PopupMenu menu;
    // The outer loop has no step of its own: the inner one advances k through a run of equal
    // categories, at least once per pass. Kits of one category must therefore be adjacent in the
    // table, or the category appears twice.
    for (int k = 0; k < kNumPresets;)
    {
        const juce::String category (kPresets[k].category);
        juce::PopupMenu kits;
        for (; k < kNumPresets && category == kPresets[k].category; ++k)
            kits.addItem (k + 1, kPresets[k].name, true, k == processor.presetIndex);
        menu.addSubMenu (category, kits);
    }

    // The file list is read again for each menu and kept, since the ids are positions in it:
    // presetMenuChosen turns 1002 back into entry 2.
    presetFiles = listPresetFiles (presetDir);
    if (! presetFiles.empty())
    {
        juce::PopupMenu mine;
        for (size_t i = 0; i < presetFiles.size(); ++i)
            mine.addItem (kFirstUserPreset + (int) i, presetFiles[i].name);
        menu.addSeparator();
        menu.addSubMenu ("Your presets", mine);
    }

    menu.addSeparator();
    menu.addItem (kSaveItem, "Save preset...");
    menu.addItem (kShowFolderItem, "Show presets folder");

    juce::PopupMenu sizes;
    for (const int percent : kPanelSizes)
        sizes.addItem (kSizeBase + percent, juce::String (percent) + "%", true, processor.uiScale.load() == percent);
    menu.addSubMenu ("Panel size", sizes);
    return menu;
}

void Panel::showPresetMenu()
{
    presetMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetWindow),
                                guarded (this, [] (Panel& p, int r) { p.presetMenuChosen (r); }));
}

void Panel::presetMenuChosen (int result)
{
    const int numFiles = (int) presetFiles.size();
    if (result >= 1 && result <= kNumPresets)
        processor.applyPreset (result - 1);
    else if (result == kSaveItem)
        savePreset();
    else if (result == kShowFolderItem)
    {
        // The folder may not exist yet, so it is created before it is shown.
        presetDir.createDirectory();
        presetDir.revealToUser();
    }
    else if (result >= kSizeBase)
    {
        // Stored as a percentage, 2110 giving 110, before the callback that acts on it runs.
        processor.uiScale = result - kSizeBase;
        if (onScaleChanged)
            onScaleChanged();
        return;
    }
    else if (result >= kFirstUserPreset && result < kFirstUserPreset + numFiles)
        loadPresetFile (processor, presetFiles[(size_t) (result - kFirstUserPreset)]);
    refresh (true);
}

void Panel::savePreset()
{
    auto* dialog = new juce::AlertWindow ("Save preset", "Saves all three tracks, their samples, patterns and scenes.",
                                          juce::MessageBoxIconType::NoIcon, this);
    // A loaded kit opens the field empty; otherwise the current preset's name is offered, so
    // saving again under it takes one key.
    dialog->addTextEditor ("name", processor.presetIndex < 0 ? processor.presetName : juce::String(), "Name");
    dialog->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // The buttons come first in the dialog's focus order; on the same footing the name field,
    // above them, takes the keys when the dialog opens, so a name can be typed at once.
    if (auto* field = dialog->getTextEditor ("name"))
        field->setExplicitFocusOrder (1);
    // The last argument makes the dialog delete itself once dismissed. JUCE runs the callback
    // first, so the raw pointer is still valid when the name is read.
    dialog->enterModalState (true,
                             juce::ModalCallbackFunction::create (guarded (this, [dialog] (Panel& p, int r) {
                                 p.presetSaved (r, dialog->getTextEditorContents ("name"));
                             })),
                             true);
}

void Panel::presetSaved (int result, const juce::String& typed)
{
    // 1 is the Save button's code; Cancel and Escape give 0.
    if (result != 1)
        return;
    flashMessage (savePresetFile (processor, typed, presetDir) ? "SAVED " + typed : juce::String ("COULD NOT SAVE"));
}

} // namespace cv::ui
