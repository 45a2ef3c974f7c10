/*
 * Lays out a few lines of text and an optional arrow on a dot matrix, and acts as a button when
 * onClick is set. set() is the way in for content: it keeps the full text, draws what fits and
 * announces the change. Mouse, keyboard and accessibility actions all end in the same onClick.
 */
#include "editor/TextWindow.h"

#include "editor/Accessibility.h"

#include <algorithm>

namespace cv::ui
{

namespace
{
constexpr int kAdvance = 6;     // dots per character, with its gap
constexpr int kLineStep = 10;   // dots from one line to the next
constexpr int kArrowRoom = 8;   // dots kept free at the right for the arrow
constexpr int kArrowDot = 204;
constexpr float kSecondLine = 0.6f;
} // namespace

void TextWindow::set (const juce::StringArray& lines, bool arrow)
{
    // Unchanged content also skips the notification, so frequent calls don't make a screen reader
    // repeat itself.
    if (lines == shownLines && arrow == withArrow)
        return;
    shownLines = lines;
    withArrow = arrow;
    clearDots();

    const int n = lines.size();
    if (n >= 1)
    {
        // A line counts as 7 dots plus a gap of 3, and the last gap is given back: 27 rows with
        // two lines start at (27 + 3 - 20) / 2 = 5. A block too tall starts at row 0.
        const int y = std::max (0, (rows + 3 - kLineStep * n) / 2);
        const int width = (arrow ? cols - kArrowRoom : cols) / kAdvance;
        // Only the drawn text is cut; shownLines keeps the whole lines for screen readers. With
        // 100 columns and an arrow, 92 / 6 leaves 15 characters.
        const auto cut = [width] (const juce::String& s) { return width > 0 ? s.substring (0, width) : juce::String(); };

        const auto first = cut (lines[0]);
        int x = 1;
        if (! arrow && n == 1)
            x = first.isEmpty() ? cols / 2 : (cols - kAdvance * first.length() + 1) / 2;
        // The + 1 above gives back the gap after the last character: four characters in 100
        // columns start at (100 - 24 + 1) / 2 = 38.
        text (x, y, first, 1.0f, false);
        for (int k = 1; k < n; ++k)
            text (1, y + kLineStep * k, cut (lines[k]), kSecondLine, false);
    }
    if (arrow)
        drawArrow();
    repaint();
    notifyValueChanged (*this);
}

// A small triangle pointing right, centred on the middle row.
void TextWindow::drawArrow()
{
    // Columns of 5, 3 and 1 dots form the triangle, inside the room that set() keeps free of text.
    const int m = rows / 2;
    for (int dy = -2; dy <= 2; ++dy)
        setDot (cols - 5, m + dy, kArrowDot);
    for (int dy = -1; dy <= 1; ++dy)
        setDot (cols - 4, m + dy, kArrowDot);
    setDot (cols - 3, m, kArrowDot);
}

void TextWindow::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

std::unique_ptr<juce::AccessibilityHandler> TextWindow::createAccessibilityHandler()
{
    // onClick is tested again at the time of the action, since it may have been replaced or
    // cleared after the handler was made.
    const auto open = [this] {
        if (onClick)
            onClick();
    };
    // The role and the actions are fixed here, so onClick should be set before the handler is
    // first created.
    return displayHandler (*this, onClick ? juce::AccessibilityRole::comboBox : juce::AccessibilityRole::staticText,
                           [this] { return shownLines.joinIntoString (" "); }, onClick ? open : std::function<void()>(),
                           onClick ? open : std::function<void()>());
}

bool TextWindow::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const bool opens = (code == juce::KeyPress::returnKey && ! key.getModifiers().isCtrlDown() && ! key.getModifiers().isAltDown())
                       || (code == juce::KeyPress::F10Key && key.getModifiers().isShiftDown());
    // Without an onClick the key is reported as unused and can go on to the parent.
    if (! opens || ! onClick)
        return false;
    onClick();
    return true;
}

} // namespace cv::ui
