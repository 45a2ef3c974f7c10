#pragma once

// The sample screen: the selected track's sample as a waveform with its slices, numbers, play
// head and grains, a caption and a status line. A click auditions a slice, the markers can be
// dragged, and audio files dropped on it load onto the track.

#include "editor/DotMatrix.h"
#include "editor/FileDrop.h"
#include "samples/SampleData.h"

#include <cstdint>
#include <functional>
#include <memory>

class CorvaneProcessor;

namespace cv::ui
{

class Screen : public DotMatrix, public AudioFileTarget
{
public:
    static constexpr int kCols = 278, kRows = 76;
    static constexpr int kMarkerGap = 64; // frames a dragged marker keeps from its neighbours

    explicit Screen (CorvaneProcessor& p);

    std::function<int()> trackGetter;
    std::function<juce::String()> statusText;
    std::function<void (int)> onSliceClick;
    std::function<void()> onHover;
    juce::String flash;
    juce::uint32 flashUntil = 0;
    int lockSlice = -1;
    CorvaneProcessor& processor;
    std::shared_ptr<const SampleData> cachedSample;
    int cachedChanges = -1;
    int sliceCount = 0;
    int hoverSlice = -1;
    int keySlice = -1; // the slice the arrows chose; it lights as a hovered one does
    int dragMarker = -1;
    std::vector<float> waveform; // per column: min, max
    juce::StringArray shownText; // the texts the last update drew, in reading order
    int32_t bounds[kMaxSlices + 1] {};

    // Draws the shown track into the dots and repaints when anything changed.
    void update();
    // What the screen shows, as a screen reader says it: its texts, joined.
    juce::String describe() const;

    int markerAt (int x) const;
    int sliceAt (int x) const;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    // Left and Right choose a slice, Return plays it as a click on it does.
    bool keyPressed (const juce::KeyPress& key) override;
    void focusLost (FocusChangeType cause) override;
    // Static text of what it shows; pressing it plays the slice the arrows chose.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void audioFileDropped (const juce::File& file) override;
    int track() const;
    std::shared_ptr<const SampleData> currentSample() const;
    int sampleLength() const;
    void updateWaveform (const std::shared_ptr<const SampleData>& sample, int changes);
    void drawSample (int t, const SampleData& sample);
    void drawEmpty (int t);
    void drawStatus();
    void centred (int row, const juce::String& s, float brightness);
};

} // namespace cv::ui
