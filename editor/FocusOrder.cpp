/*
 * Works out the order in which the Tab key visits the panel's controls from where the layout puts
 * them. Keys, widgets and the screen are reduced to their centres, grouped by the section that
 * holds the centre, and each group is sorted into reading order. The grid, the row headers and the
 * windows follow in a fixed order. stopName and tabsTo turn that order into names and positions.
 */
#include "editor/FocusOrder.h"

#include "editor/Layout.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace cv::ui
{

namespace
{

using namespace layout;

// Centres closer than this, top to bottom, sit on one row: a key beside a knob, a lever beside
// a row of knobs.
constexpr int kRowTolerance = 30;

struct Placed
{
    FocusStop stop;
    int cx, cy;
};

// The right and bottom edges lie outside, so a centre on the border of two touching sections
// belongs to the right or lower one. Where sections overlap, the earlier in the table wins; -1
// means none holds the point.
int sectionOf (int x, int y)
{
    for (int s = 0; s < (int) std::size (kSections); ++s)
    {
        const auto& r = kSections[s];
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h)
            return s;
    }
    return -1;
}

// Rows from the top (a row starts at its topmost centre), each from the left.
void readingOrder (std::vector<Placed>& items)
{
    // Stable, so items with the same centre keep the order in which focusOrder placed them.
    std::stable_sort (items.begin(), items.end(), [] (const Placed& a, const Placed& b) { return a.cy < b.cy; });
    std::vector<std::pair<int, Placed>> rows; // row number, item
    int row = -1, rowTop = 0;
    for (const auto& item : items)
    {
        // Measured from the row's topmost centre and not from the item before, so a slow slope
        // cannot chain into one long row. Centres at 100, 120, 130 and 131 give a row of three,
        // since 130 - 100 is still 30, and a new row that starts at 131.
        if (row < 0 || item.cy - rowTop > kRowTolerance)
        {
            ++row;
            rowTop = item.cy;
        }
        rows.push_back ({ row, item });
    }
    // The row number comes first, so a lower item further left cannot overtake the row above.
    std::stable_sort (rows.begin(), rows.end(), [] (const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.cx < b.second.cx;
    });
    for (size_t i = 0; i < items.size(); ++i)
        items[i] = rows[i].second;
}

} // namespace

std::vector<FocusStop> focusOrder()
{
    // Everything that the sections hold, with the centre that decides where it belongs.
    std::vector<Placed> placed;
    for (const auto& k : kKeys)
        placed.push_back ({ { FocusStop::Kind::key, k.id, 0 }, k.x + k.w / 2, k.y + k.h / 2 });
    for (const auto& w : kWidgets)
    {
        const auto r = widgetBounds (w);
        placed.push_back ({ { FocusStop::Kind::widget, w.key, 0 }, r.x + r.w / 2, r.y + r.h / 2 });
    }
    placed.push_back ({ { FocusStop::Kind::screen, "screen", 0 }, kScreen.x + kScreen.w / 2, kScreen.y + kScreen.h / 2 });

    std::vector<std::vector<Placed>> groups (std::size (kSections) + 1); // [0]: above the sections
    // The -1 of an item outside the sections becomes group 0, which is visited first; section 0
    // becomes group 1.
    for (const auto& p : placed)
        groups[(size_t) (sectionOf (p.cx, p.cy) + 1)].push_back (p);

    std::vector<FocusStop> order;
    for (auto& group : groups)
    {
        readingOrder (group);
        for (const auto& p : group)
            order.push_back (p.stop);
    }
    order.push_back ({ FocusStop::Kind::grid, "grid", 0 });
    for (int t = 0; t < kNumRowHeaders; ++t)
        order.push_back ({ FocusStop::Kind::row, "row", t });
    for (const char* w : { "preset", "help", "shape", "dest" })
        order.push_back ({ FocusStop::Kind::window, w, 0 });
    return order;
}

// A stop's name as text, unique among rows through their number, which counts from 1: index 0
// gives "row:1".
std::string stopName (const FocusStop& stop)
{
    switch (stop.kind)
    {
        case FocusStop::Kind::key: return "key:" + stop.name;
        case FocusStop::Kind::widget: return "widget:" + stop.name;
        case FocusStop::Kind::screen: return "screen";
        case FocusStop::Kind::grid: return "grid";
        case FocusStop::Kind::row: return "row:" + std::to_string (stop.index + 1);
        case FocusStop::Kind::window: return "window:" + stop.name;
    }
    return {};
}

// How many presses of Tab reach the named stop when the first press lands on the first stop:
// position 0 gives 1. An unknown name gives -1.
int tabsTo (const std::string& name)
{
    const auto order = focusOrder();
    for (size_t i = 0; i < order.size(); ++i)
        if (stopName (order[i]) == name)
            return (int) i + 1;
    return -1;
}

} // namespace cv::ui
