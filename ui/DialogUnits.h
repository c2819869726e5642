#pragma once

#include <QFont>
#include <QSize>

// Converts the dialog units the window layouts are drawn in to pixels of the
// window's own font, the way the desktop that first ran them did: a
// horizontal unit is a quarter of the font's average character width, a
// vertical unit an eighth of its height. The layouts thus grow with the font
// the user chose and keep their proportions.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const { return Scale(units, m_baseWidth, 4); }
    int Y(int units) const { return Scale(units, m_baseHeight, 8); }
    QSize Size(int width, int height) const { return {X(width), Y(height)}; }

private:
    // units × base / divisor, rounded to the nearest pixel.
    static int Scale(int units, int base, int divisor) { return (units * base + divisor / 2) / divisor; }

    int m_baseWidth;
    int m_baseHeight;
};
