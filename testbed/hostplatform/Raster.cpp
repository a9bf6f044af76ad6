// The host platform's software rasteriser: clears, triangles, line bands and a
// built-in bitmap font, into a 32-bit back buffer.
//
// Direct3D 9's rules: pixel (i, j) is sampled at its centre (i, j), integer
// coordinates, and a sample exactly on an edge belongs to the triangle only
// when that edge is a top or a left edge. So the rectangle x 30..200,
// y 12..152 covers pixels 30..199 by 12..151, and two triangles sharing an
// edge never both cover a pixel.

#include "GraphicsInternal.h"

#include <algorithm>
#include <cmath>

namespace hostplatform {

namespace {

const uint32_t OPAQUE = 0xFF000000; // the back buffer's unused alpha byte

uint32_t Channel(uint32_t colour, int shift) {
    return (colour >> shift) & 0xFF;
}

uint32_t Factor(DWORD factor, uint32_t sourceAlpha) {
    switch (factor) {
    case D3DBLEND_ZERO:
        return 0;
    case D3DBLEND_ONE:
        return 255;
    case D3DBLEND_SRCALPHA:
        return sourceAlpha;
    case D3DBLEND_INVSRCALPHA:
        return 255 - sourceAlpha;
    }
    return 0;
}

void PutPixel(Frame& frame, int x, int y, uint32_t colour, const Blend& blend) {
    if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) {
        return;
    }
    uint32_t& pixel = frame.pixels[static_cast<size_t>(y) * frame.width + x];
    if (!blend.enabled) {
        pixel = colour | OPAQUE;
        return;
    }
    const uint32_t alpha = Channel(colour, 24);
    const uint32_t sourceFactor = Factor(blend.source, alpha);
    const uint32_t destinationFactor = Factor(blend.destination, alpha);
    uint32_t blended = OPAQUE;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t value = (Channel(colour, shift) * sourceFactor +
                                Channel(pixel, shift) * destinationFactor + 127) /
                               255;
        blended |= std::min<uint32_t>(value, 255) << shift;
    }
    pixel = blended;
}

// Twice the signed area of (a, b, p); positive when p is clockwise of a->b on
// screen, which is inside a clockwise triangle.
double Edge(const RasterVertex& a, const RasterVertex& b, double px, double py) {
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// The fill rule for a sample on edge a->b of a clockwise triangle: the
// inside lies towards +x of a left edge, and below (+y) a top edge.
bool TopLeft(const RasterVertex& a, const RasterVertex& b) {
    const double towardsX = -(b.y - a.y);
    const double towardsY = b.x - a.x;
    return towardsX > 0 || (towardsX == 0 && towardsY > 0);
}

bool Covers(double edge, bool topLeft) {
    return edge > 0 || (edge == 0 && topLeft);
}

uint32_t Mix(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, double wa,
             double wb, double wc) {
    if (a.colour == b.colour && b.colour == c.colour) {
        return a.colour;
    }
    const double total = wa + wb + wc;
    uint32_t mixed = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const double value = (Channel(a.colour, shift) * wa + Channel(b.colour, shift) * wb +
                              Channel(c.colour, shift) * wc) /
                             total;
        mixed |= static_cast<uint32_t>(std::lround(std::clamp(value, 0.0, 255.0))) << shift;
    }
    return mixed;
}

// The built-in glyphs: 5 columns by 7 rows, bit 4 the leftmost column.
struct Glyph {
    char character;
    uint8_t rows[7];
};

const Glyph GLYPHS[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}},
    {'b', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}},
    {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}},
    {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}},
    {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
    {'f', {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}},
    {'g', {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
    {'h', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}},
    {'j', {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}},
    {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}},
    {'l', {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}},
    {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}},
    {'p', {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}},
    {'q', {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01}},
    {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}},
    {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}},
    {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}},
    {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}},
    {'v', {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}},
    {'x', {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}},
    {'y', {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
    {'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}},
};
// Shown for any character without a glyph, so a missing one is seen.
const Glyph MISSING_GLYPH = {'?', {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F}};
const int GLYPH_COLUMNS = 5;
const int GLYPH_ROWS = 7;
const int GLYPH_SPACING = 1;

const Glyph& GlyphFor(char character) {
    for (const Glyph& glyph : GLYPHS) {
        if (glyph.character == character) {
            return glyph;
        }
    }
    return MISSING_GLYPH;
}

int FloorDivide(int value, int divisor) {
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

} // namespace

bool BlendFactorSupported(DWORD factor) {
    return factor == D3DBLEND_ZERO || factor == D3DBLEND_ONE || factor == D3DBLEND_SRCALPHA ||
           factor == D3DBLEND_INVSRCALPHA;
}

void FillFrame(Frame& frame, int left, int top, int right, int bottom, uint32_t colour) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, frame.width);
    bottom = std::min(bottom, frame.height);
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            frame.pixels[static_cast<size_t>(y) * frame.width + x] = colour | OPAQUE;
        }
    }
}

void FillTriangle(Frame& frame, const RasterVertex& a, const RasterVertex& b0,
                  const RasterVertex& c0, const Blend& blend) {
    const double area = Edge(a, b0, c0.x, c0.y);
    if (area == 0) {
        return;
    }
    // Taken clockwise, so the inside is where every edge function is positive.
    const RasterVertex& b = area > 0 ? b0 : c0;
    const RasterVertex& c = area > 0 ? c0 : b0;
    const bool topLeftBC = TopLeft(b, c);
    const bool topLeftCA = TopLeft(c, a);
    const bool topLeftAB = TopLeft(a, b);

    const int left = std::max(0, static_cast<int>(std::ceil(std::min({a.x, b.x, c.x}))));
    const int right =
        std::min(frame.width - 1, static_cast<int>(std::floor(std::max({a.x, b.x, c.x}))));
    const int top = std::max(0, static_cast<int>(std::ceil(std::min({a.y, b.y, c.y}))));
    const int bottom =
        std::min(frame.height - 1, static_cast<int>(std::floor(std::max({a.y, b.y, c.y}))));
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            const double wa = Edge(b, c, x, y);
            const double wb = Edge(c, a, x, y);
            const double wc = Edge(a, b, x, y);
            if (Covers(wa, topLeftBC) && Covers(wb, topLeftCA) && Covers(wc, topLeftAB)) {
                PutPixel(frame, x, y, Mix(a, b, c, wa, wb, wc), blend);
            }
        }
    }
}

void FillBand(Frame& frame, float x0, float y0, float x1, float y1, float width, uint32_t colour) {
    const double dx = static_cast<double>(x1) - x0;
    const double dy = static_cast<double>(y1) - y0;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0) {
        return;
    }
    const double half = width / 2.0;
    const double nx = -dy / length * half;
    const double ny = dx / length * half;
    const RasterVertex corners[4] = {
        {x0 - nx, y0 - ny, colour},
        {x1 - nx, y1 - ny, colour},
        {x1 + nx, y1 + ny, colour},
        {x0 + nx, y0 + ny, colour},
    };
    FillTriangle(frame, corners[0], corners[1], corners[2], SOURCE_ALPHA_OVER);
    FillTriangle(frame, corners[0], corners[2], corners[3], SOURCE_ALPHA_OVER);
}

void DrawGlyphs(Frame& frame, const std::string& text, const RECT& rect, DWORD format, int height,
                bool bold, uint32_t colour) {
    // A 17-pixel font draws the 7 rows two pixels tall; bold widens every
    // stroke by a pixel to the right, as GDI emboldens.
    const int scaleY = std::max(1, height / 8);
    const int scaleX = std::max(1, height / 16);
    const int inkWidth = GLYPH_COLUMNS * scaleX + (bold ? 1 : 0);
    const int advance = inkWidth + GLYPH_SPACING;
    const int count = static_cast<int>(text.size());
    const int textWidth = count == 0 ? 0 : count * advance - GLYPH_SPACING;

    int left = rect.left;
    if (format & DT_CENTER) {
        left = rect.left + FloorDivide(rect.right - rect.left - textWidth, 2);
    } else if (format & DT_RIGHT) {
        left = rect.right - textWidth;
    }
    int top = rect.top;
    if (format & DT_VCENTER) {
        top = rect.top + FloorDivide(rect.bottom - rect.top - height, 2);
    }
    const int inkTop = top + (height - GLYPH_ROWS * scaleY) / 2;

    for (int i = 0; i < count; ++i) {
        const Glyph& glyph = GlyphFor(text[i]);
        const int glyphLeft = left + i * advance;
        for (int row = 0; row < GLYPH_ROWS * scaleY; ++row) {
            const int y = inkTop + row;
            const uint8_t bits = glyph.rows[row / scaleY];
            for (int column = 0; column < inkWidth; ++column) {
                const int x = glyphLeft + column;
                const int bit = column / scaleX;
                const bool inked = (bit < GLYPH_COLUMNS && (bits >> (4 - bit)) & 1) ||
                                   (bold && column > 0 && (column - 1) / scaleX < GLYPH_COLUMNS &&
                                    (bits >> (4 - (column - 1) / scaleX)) & 1);
                // Clipped to the rectangle, as without DT_NOCLIP.
                if (inked && x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom) {
                    PutPixel(frame, x, y, colour, SOURCE_ALPHA_OVER);
                }
            }
        }
    }
}

} // namespace hostplatform

namespace hostplatform {

std::pair<int, int> RunOfColour(const Frame& frame, int y, uint32_t colour) {
    int first = -1;
    int last = -1;
    for (int x = 0; x < frame.width; ++x) {
        if (frame.At(x, y) == colour) {
            first = first < 0 ? x : first;
            last = x;
        }
    }
    return {first, last};
}

} // namespace hostplatform
