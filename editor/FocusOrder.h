#pragma once

// The order in which Tab moves the keyboard focus across the panel, made from the layout
// tables alone: first the keys above the sections (PREV, NEXT, SAVE), then section by section
// every control whose centre lies in it, in reading order (rows from the top, each row from the
// left); then the step grid, the three track rows and the text windows. Screen readers walk
// the panel in the same order.

#include <string>
#include <vector>

namespace cv::ui
{

struct FocusStop
{
    enum class Kind
    {
        key,    // a push key; name: its id
        widget, // a value control; name: its key
        screen, // the sample screen
        grid,   // the step grid
        row,    // a track row; index: the track 0..2
        window  // a text window; name: "preset", "help", "shape" or "dest"
    };
    Kind kind;
    std::string name;
    int index = 0;
};

std::vector<FocusStop> focusOrder();

// The stop's name as tests and tools spell it: "key:save", "widget:cutoff", "screen", "grid",
// "row:2" (track 2), "window:help".
std::string stopName (const FocusStop& stop);

// How many Tab presses take the focus from the panel itself to the stop of that name; -1 when
// there is none.
int tabsTo (const std::string& name);

} // namespace cv::ui
