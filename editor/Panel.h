#pragma once

// The front panel: one component of 1630 x 860 design pixels that the editor scales into its
// window. It draws the plate and its printed legend, places every control of the layout tables
// and binds each to the parameter it edits (most to the selected track's), and owns the sample
// screen, the step grid and the track rows. In LOCK mode the knobs edit locks of the selected
// steps; in the scene modes they edit the values stored in scene A or B.

#include "editor/FocusOrder.h"
#include "editor/FocusRing.h"
#include "editor/RowHeader.h"
#include "editor/Screen.h"
#include "editor/StepGrid.h"
#include "editor/TextWindow.h"
#include "editor/Widgets.h"
#include "plugin/ExportWorker.h"
#include "plugin/MidiLearn.h"
#include "plugin/Presets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

class CorvaneProcessor;

namespace cv::ui
{

// The text of a step's pass condition: "ALWAYS", or A:B.
juce::String condText (int cond);

class Panel : public juce::Component, private juce::Timer
{
public:
    explicit Panel (CorvaneProcessor& p);
    ~Panel() override;

    enum class Mode
    {
        Normal = 0,
        Lock = 1,
        SceneA = 2,
        SceneB = 3
    };

    // What a value control edits: a track parameter (of the selected track, or of a fixed
    // track), a global parameter, or nothing (the step knobs).
    struct Binding
    {
        ParamWidget* widget = nullptr;
        int trackParam = -1;
        int globalParam = -1;
        int fixedTrack = -1;
        OverrideHooks hooks;
    };

    CorvaneProcessor& processor;
    std::function<void()> onScaleChanged; // filled by the editor; called after uiScale changes

    Screen screen;
    TextWindow presetWindow { 152, 14 }; // kit number and preset name; opens the preset menu
    TextWindow helpWindow { 488, 29 };   // the help of what was last pointed at
    TextWindow shapeWindow { 54, 12 };   // the selected track's LFO shape; opens its menu
    TextWindow destWindow { 54, 12 };    // the selected track's LFO destination; opens its menu
    std::unique_ptr<RowHeader> rows[3];
    StepGrid grid;
    std::vector<std::unique_ptr<ParamWidget>> widgets; // in layout order
    std::vector<std::unique_ptr<Key>> keys;            // in layout order
    std::vector<Binding> bindings;                     // parallel to widgets
    juce::Image face;
    juce::Image print; // the legend at twice the design size, faded where the plate is worn
    juce::Image plate; // face and print together, at the size the panel is shown at
    Mode mode = Mode::Normal;
    std::set<int> selection; // steps of the selected track selected for locks
    bool paintValue = true;  // what a drag across the steps paints
    int currentTrack = -1;
    int seenGeneration = -1;
    int gridHash = 0;
    int tick = 0;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::File lastDir;
    std::vector<PresetEntry> presetFiles; // the user presets the last preset menu listed
    juce::File presetDir; // the user's preset folder (tests point it elsewhere)
    uint32_t seenLearnt = 0; // the processor's count of MIDI learns last shown

    // Exports from the track menu and the rows' drag out: one at a time, on a copy of the
    // instrument (plugin/ExportWorker.h); the help window shows how far it has got.
    cv::ExportWorker exporter;
    int shownExportPercent = -1;
    // What an Alt-drag of a row hands over: the file last rendered for it, with the state it was
    // rendered from (the same state drags the same file at once); a drag waiting for its render.
    struct DragFile
    {
        int track = -1;
        bool audio = false;
        juce::MemoryBlock state;
        juce::File file;
    };
    DragFile dragFile, dragWaiting;
    juce::File dragFolder; // where the drag's files are written (a folder of the system's temp)
    // Starts the system's drag of files out of the window; tests put a stand-in here.
    std::function<bool (const juce::StringArray&)> startExternalDrag;

    // Keyboard. The focus stops in Tab order (focusOrder(); the grid stands for its keys), the
    // ring around the focused one, and whether it shows: from the first key press to the next
    // mouse click.
    std::vector<juce::Component*> focusStops;
    FocusRing focusRing;
    bool keyboardMode = false;

    // Makes track t (clamped to 0..2) the selected one and re-binds the controls.
    void selectTrack (int track);
    // Switches to mode m, or back to Normal when m is the current mode.
    void setMode (Mode m);
    // Installs the lock and scene hooks the mode and selection call for.
    void applyOverrides();
    // Follows outside changes and redraws what changed: lamps, rows, screen, step grid.
    void refresh (bool full);
    void paint (juce::Graphics& g) override;
    // Draws the legend into `print`, faded where the wear image is dark.
    void renderPrint();

    // Shows a message on the screen's bottom line for a moment.
    void flashMessage (const juce::String& text);
    // Fills the help window: the title line, then the help of key wrapped into two lines.
    void showHelp (const juce::String& key, const juce::String& title, const juce::String& value);
    // The help of a control's key, a key's id or a part of the panel; empty for anything else.
    static juce::String helpTextFor (const juce::String& key);

    // Screen readers. The title a control is read by ("Track 1 cutoff", "Main level", "Mute
    // track 2", "Step velocity"): a track control's follows the selected track.
    juce::String spokenTitleOf (const ParamWidget& w) const;
    static juce::String spokenKeyTitle (const juce::String& id);
    // Gives every control its title, help, value text and state for the handlers, and the
    // track-bound ones their titles again after the selection changed.
    void setUpAccessibility();
    void updateSpokenTitles();
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    // The sample file dialog for a track; the file chosen loads onto that track.
    void chooseFile (int track);
    // The dialog's result: an existing file loads onto the track the dialog was opened for.
    void fileChosen (int track, const juce::File& file);

    // The menus open asynchronously; each result goes to its handler (0: dismissed).
    // The choice menu of a choice parameter of the selected track (lfoShape, lfoDest).
    void choiceMenu (int trackParam, TextWindow& window);
    void choiceChosen (int trackParam, int result);
    // The track menu of a track row: sample, pattern commands, built-in samples.
    juce::PopupMenu trackMenuFor (int track) const;
    void trackMenu (int track);
    void trackMenuChosen (int track, int result);
    // The track menu's exports: the request for an export of the track (or of all tracks, or
    // the loop), at the bars every pattern needs, the instrument's tempo and the host's rate.
    cv::ExportRequest exportRequest (cv::ExportKind kind, int track, cv::TailMode tail) const;
    // The save dialog of an export, in the folder the last one wrote to, named after the kit.
    void chooseExportTarget (const cv::ExportRequest& request);
    // The dialog's result: the export starts towards the file; an empty file (cancelled) does
    // nothing.
    void exportTo (cv::ExportRequest request, const juce::File& file);
    // Stops the export running, if any; true when there was one.
    bool cancelExport();
    // The export's end: the help window says how it went; a drag waiting for its file starts.
    void exportFinished (const cv::ExportRequest& request, const cv::RenderResult& result);
    // While an export runs: "BOUNCING 42%" (or "EXPORTING MIDI 42%") in the help window.
    void showExportProgress();
    // An Alt-drag (audio: Alt+Shift) out of a track row: the track's MIDI file, or its audio
    // bounce, handed to the system's drag, rendered first unless the state is unchanged since.
    void dragOut (int track, bool audio);
    // The preset menu: factory kits by category, the user's presets, save, the folder, the
    // panel size. Building it lists the preset folder into presetFiles.
    juce::PopupMenu presetMenu();
    void showPresetMenu();
    void presetMenuChosen (int result);
    // The save dialog and its result (1: Save, with the name as typed).
    void savePreset();
    void presetSaved (int result, const juce::String& typed);
    // MIDI learn. The parameter a control or key moves as a learn slot (plugin/MidiLearn.h): a
    // track control's is that of the track selected now; kNoSlot for the step knobs.
    int slotOf (const ParamWidget& w) const;
    int keySlot (const juce::String& id) const;
    // The menu of a popup click on a control: learn (or cancel the learn), forget its
    // controller, forget all, save the mapping as the default.
    juce::PopupMenu controllerMenuFor (int slot) const;
    void controllerMenu (int slot, juce::Component& target);
    void controllerMenuChosen (int slot, int result);
    // "CC 74 CH 1 > T1 CUTOFF".
    juce::String bindingText (const cv::ControllerBinding& b) const;

    // What the screen's bottom line shows when no message is flashing.
    juce::String statusText() const;
    // What a control's show handler writes: its title and value text, and the mode's suffix.
    juce::String titleOf (const ParamWidget& w) const;
    juce::String valueTextOf (const ParamWidget& w) const;

    // Tab and Shift+Tab: the next or previous stop, round the panel. Any other key the panel
    // leaves to the host.
    bool keyPressed (const juce::KeyPress& key) override;
    void moveFocus (int direction);
    // The stop of a component (a step key's is the grid's), -1 for none.
    int stopIndexOf (const juce::Component* c) const;
    // What takes the focus for a stop: the stop itself, or the grid's key at its cursor.
    juce::Component* focusTargetOf (juce::Component* stop);
    // Rings the focused control while the keyboard is in use; hides the ring otherwise.
    void placeFocusRing();
    // Shows the ring on the stop named as stopName() spells it, without moving the focus (for
    // pictures of the panel); false when there is no such stop.
    bool showFocusRingOn (const juce::String& name);
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    std::unique_ptr<juce::ComponentTraverser> createFocusTraverser() override;

    // The hooks of the screen and the step grid.
    void sliceClicked (int slice);
    void stepClicked (int track, int step, const juce::MouseEvent& e);
    // A step pressed by a click, a key or a screen reader: popup selects it for locks.
    void stepPressed (int track, int step, bool popup, bool shift);
    void stepDragged (int track, int step);
    void pressKey (const juce::String& id);

    ParamWidget* widget (const juce::String& key) const;
    Key* keyFor (const juce::String& id) const;
    Binding* bindingOf (const ParamWidget& w);
    int selectedTrack() const;

private:
    // Notes key presses and mouse clicks anywhere on the panel, and focus changes, for the ring.
    struct KeyboardWatch : juce::KeyListener, juce::MouseListener, juce::FocusChangeListener
    {
        explicit KeyboardWatch (Panel& p) : panel (p) {}
        Panel& panel;
        bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void globalFocusChanged (juce::Component* focused) override;
    };
    KeyboardWatch keyboardWatch { *this };
    std::vector<juce::Component*> watchedForKeys;
    void setUpKeyboard();
    void tearDownKeyboard();
    void parentHierarchyChanged() override;
    juce::Component::SafePointer<juce::Component> windowWatched;

    void timerCallback() override { refresh (false); }
    juce::RangedAudioParameter* parameterOf (const Binding& b) const;
    void bindAll();
    void setupStepKnobs();
    void show (ParamWidget& w);
    void flipParameter (juce::RangedAudioParameter* p);
    void changeSampleTempo (double factor);
    float lampLevel (const Key& key) const;
    void updateLamps();
    int gridSummary() const;
    void updateWindows();
    void showNewLearn();
    void composePlate (int w, int h);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
};

} // namespace cv::ui
