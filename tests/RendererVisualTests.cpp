// The renderer on the real Direct3D 9 and D3DX 9, in the manner of Wine's own
// d3d9 visual tests: CreateGraphics on a window of this program's own,
// RenderFrame for a few samples, and each frame read back from the device's
// render target and checked against the HUD as this test expects it, row by
// row, and against the frame drawn with no sprite for the texts. Windows
// build only; tests/visual/run_in_rig.py runs it on each Direct3D 9 backend.

#include "hud/Renderer.h"
#include "shell/OverlayCycle.h"

#include "TestWindow.h"

#include <d3d9.h>
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* const WINDOW_CLASS = "Tavrel renderer visual test";
// The HUD window's outer size, and so its client area and back buffer.

// wined3d and DXVK give back the same values: DXVK's swap chain is sRGB,
// but Direct3D 9 converts a write to sRGB only under D3DRS_SRGBWRITEENABLE,
// which the renderer never sets.
const uint32_t GROUND = 0xFF88AAEE;
// The panel's black at alpha 0x66 over the ground keeps 0x99/0xFF of it.
const uint32_t PANEL = 0xFF52668F;
const int COLOUR_TOLERANCE = 3;
// Bar ends may fall a pixel either way of the layout's x: the rasterisers
// round half-covered pixels differently.
const int EDGE_TOLERANCE = 1;
// Text is white, antialiased: its strokes blend with what is under them, and
// a thin one stays light grey. Nothing else in the frame is this bright in
// all three channels (the ground's red is 0x88).
const int INK_LEAST = 0xA0;
const int LEAST_INK_PIXELS = 8;

// The HUD as this test expects to see it.
// Written out apart from hud/HudLayout.cpp on purpose: a wrong copy fails a test.

// Points of the ground around the panel and of the panel away from bars and
// texts; the pairs straddle the panel's edges (30..200 x 12..152).
const int GROUND_POINTS[][2] = {{5, 5}, {29, 82}, {200, 82}, {100, 11}, {100, 152}, {250, 90}};
const int PANEL_POINTS[][2] = {{30, 82}, {30, 12}, {199, 151}, {35, 20}, {195, 82}, {100, 43}};

enum Alignment { ALIGN_LEFT, ALIGN_CENTRE, ALIGN_RIGHT };

struct TextBox {
    int left, top, right, bottom;
    Alignment alignment;
};

// A row of the HUD: its bar grows from `startX` by `xPerPercent` a percent;
// its name is written over the bar, its value to the right of it.
struct Row {
    const char* name;
    uint32_t colour;
    int centreY;
    float startX;
    float xPerPercent;
    TextBox label;
    TextBox value;
};

const Row ROWS[] = {
    {"steer",
     0xFF1133CC,
     30,
     90.0f,
     0.5f,
     {40, 22, 140, 38, ALIGN_CENTRE},
     {140, 22, 190, 38, ALIGN_RIGHT}},
    {"throttle",
     0xFF11CC33,
     56,
     40.0f,
     1.0f,
     {40, 48, 140, 64, ALIGN_CENTRE},
     {140, 48, 190, 64, ALIGN_RIGHT}},
    {"brake",
     0xFFCC1133,
     82,
     40.0f,
     1.0f,
     {40, 74, 140, 90, ALIGN_CENTRE},
     {140, 74, 190, 90, ALIGN_RIGHT}},
    {"handbrake",
     0xFFCC1133,
     108,
     40.0f,
     1.0f,
     {40, 100, 140, 116, ALIGN_CENTRE},
     {140, 100, 190, 116, ALIGN_RIGHT}},
    {"clutch",
     0xFF11CC33,
     134,
     40.0f,
     1.0f,
     {40, 126, 140, 142, ALIGN_CENTRE},
     {140, 126, 190, 142, ALIGN_RIGHT}},
};
// The steering side letter sits inside the steer value's box.
const TextBox STEER_SIDE = {145, 22, 155, 38, ALIGN_LEFT};

struct Frame {
    int width;
    int height;
    std::vector<uint32_t> pixels; // ARGB, alpha forced to 0xFF

    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

int Channel(uint32_t colour, int shift) {
    return static_cast<int>((colour >> shift) & 0xFF);
}

bool CloseTo(uint32_t colour, uint32_t expected) {
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(Channel(colour, shift) - Channel(expected, shift)) > COLOUR_TOLERANCE) {
            return false;
        }
    }
    return true;
}

bool IsInk(uint32_t colour) {
    return Channel(colour, 16) >= INK_LEAST && Channel(colour, 8) >= INK_LEAST &&
           Channel(colour, 0) >= INK_LEAST;
}

std::string Hex(uint32_t colour) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(colour & 0xFFFFFF));
    return text;
}

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND g_window = NULL;

// The render target's pixels, copied into system memory: the only way to
// read a default-pool surface.
bool ReadBack(Frame* frame, std::string* fault) {
    IDirect3DDevice9* device = GraphicsDevice();
    IDirect3DSurface9* target = NULL;
    IDirect3DSurface9* copy = NULL;
    D3DSURFACE_DESC description = {};
    D3DLOCKED_RECT locked = {};
    bool read = false;
    if (FAILED(device->GetRenderTarget(0, &target))) {
        *fault = "GetRenderTarget failed";
    } else if (FAILED(target->GetDesc(&description)) ||
               (description.Format != D3DFMT_X8R8G8B8 && description.Format != D3DFMT_A8R8G8B8)) {
        *fault = "render target format " + std::to_string(description.Format) + ", not 32-bit RGB";
    } else if (FAILED(device->CreateOffscreenPlainSurface(description.Width, description.Height,
                                                          description.Format, D3DPOOL_SYSTEMMEM,
                                                          &copy, NULL))) {
        *fault = "CreateOffscreenPlainSurface failed";
    } else if (FAILED(device->GetRenderTargetData(target, copy))) {
        *fault = "GetRenderTargetData failed";
    } else if (FAILED(copy->LockRect(&locked, NULL, D3DLOCK_READONLY))) {
        *fault = "LockRect failed";
    } else {
        frame->width = static_cast<int>(description.Width);
        frame->height = static_cast<int>(description.Height);
        frame->pixels.resize(description.Width * description.Height);
        for (int y = 0; y < frame->height; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(
                static_cast<const unsigned char*>(locked.pBits) + y * locked.Pitch);
            for (int x = 0; x < frame->width; ++x) {
                frame->pixels[static_cast<size_t>(y) * frame->width + x] = row[x] | 0xFF000000;
            }
        }
        copy->UnlockRect();
        read = true;
    }
    if (copy != NULL) {
        copy->Release();
    }
    if (target != NULL) {
        target->Release();
    }
    return read;
}

// RenderFrame ends with Present, after which a D3DSWAPEFFECT_DISCARD back
// buffer is undefined: wined3d hands back a black one, DXVK the last frame.
// So, as Wine's visual tests read before presenting, the device's Present is
// wrapped for the test: the wrapper reads the frame, then presents it.
typedef HRESULT(STDMETHODCALLTYPE* PresentMethod)(IDirect3DDevice9*, const RECT*, const RECT*, HWND,
                                                  const RGNDATA*);
// Present's place in IDirect3DDevice9's table: after IUnknown's three
// methods and the thirteen from TestCooperativeLevel to Reset.
const int PRESENT_SLOT = 17;
PresentMethod g_realPresent = NULL;
Frame g_presented;
std::string g_readFault;
int g_presents = 0;

HRESULT STDMETHODCALLTYPE ReadingPresent(IDirect3DDevice9* device, const RECT* source,
                                         const RECT* destination, HWND window,
                                         const RGNDATA* dirty) {
    ++g_presents;
    g_readFault.clear();
    if (!ReadBack(&g_presented, &g_readFault)) {
        g_presented = Frame();
    }
    return g_realPresent(device, source, destination, window, dirty);
}

// Puts `wanted` in `slot` of the method table of `object`, which every
// object of its class shares, and gives back what was there.
template <typename Method>
void SwapMethod(void* object, int slot, Method wanted, Method* previous) {
    void** table = *static_cast<void***>(object);
    DWORD protection = 0;
    VirtualProtect(&table[slot], sizeof(void*), PAGE_READWRITE, &protection);
    *previous = reinterpret_cast<Method>(table[slot]);
    table[slot] = reinterpret_cast<void*>(wanted);
    VirtualProtect(&table[slot], sizeof(void*), protection, &protection);
}

void SwapPresent(PresentMethod wanted, PresentMethod* previous) {
    SwapMethod(GraphicsDevice(), PRESENT_SLOT, wanted, previous);
}

// To draw a frame as the renderer does when its texts' sprite will not
// begin, ID3DXSprite::Begin is wrapped too: the wrapper refuses the frame's
// first Begin, the renderer's own, and lets through those D3DX makes inside
// DrawText for text given no sprite.
typedef HRESULT(STDMETHODCALLTYPE* SpriteBeginMethod)(ID3DXSprite*, DWORD);
// Begin's place in ID3DXSprite's table: after IUnknown's three methods and
// GetDevice, GetTransform, SetTransform, SetWorldViewRH and SetWorldViewLH.
const int SPRITE_BEGIN_SLOT = 8;
SpriteBeginMethod g_realSpriteBegin = NULL;
bool g_refuseNextSpriteBegin = false;

HRESULT STDMETHODCALLTYPE RefusingSpriteBegin(ID3DXSprite* sprite, DWORD flags) {
    if (g_refuseNextSpriteBegin) {
        g_refuseNextSpriteBegin = false;
        return E_FAIL;
    }
    return g_realSpriteBegin(sprite, flags);
}

// Draws `sample` as the program does: the frame as it was presented.
Frame Render(const InputSample& sample) {
    g_overlay.currentSample = sample;
    const int presents = g_presents;
    RenderFrame();
    EXPECT_EQ(g_presents, presents + 1) << "RenderFrame presented through another slot";
    EXPECT_EQ(g_readFault, "");
    return g_presented;
}

// A bar's 16 rows run from 8 above its centre to 7 below. The row 6 below
// the centre is clear of the labels' ink and shows the bar whole; the top row
// shows it between tall letters; the rows just outside it do not show it.
const int BAR_ROW_WHOLE = 6;
const int BAR_ROW_TOP = -8;
const int BAR_ROWS_CLEAR[] = {-9, 8};

std::vector<std::string> GroundAndPanelFaults(const Frame& frame) {
    struct Area {
        const int (*points)[2];
        size_t count;
        uint32_t colour;
        const char* name;
    };
    const Area areas[] = {{GROUND_POINTS, std::size(GROUND_POINTS), GROUND, "ground"},
                          {PANEL_POINTS, std::size(PANEL_POINTS), PANEL, "panel"}};
    std::vector<std::string> faults;
    for (const Area& area : areas) {
        for (size_t i = 0; i < area.count; ++i) {
            const int x = area.points[i][0], y = area.points[i][1];
            const uint32_t seen = frame.At(x, y);
            if (!CloseTo(seen, area.colour)) {
                faults.push_back(std::string(area.name) + " at (" + std::to_string(x) + "," +
                                 std::to_string(y) + ") is " + Hex(seen) + ", not " +
                                 Hex(area.colour));
            }
        }
    }
    return faults;
}

std::vector<int> ColumnsOf(const Frame& frame, int y, uint32_t colour) {
    std::vector<int> columns;
    for (int x = 0; x < frame.width; ++x) {
        if (CloseTo(frame.At(x, y), colour)) {
            columns.push_back(x);
        }
    }
    return columns;
}

std::vector<std::string> BarFaults(const Frame& frame, const InputSample& sample) {
    const int32_t values[] = {sample.steer, sample.throttle, sample.brake, sample.handbrake,
                              sample.clutch};
    std::vector<std::string> faults;
    for (size_t i = 0; i < std::size(ROWS); ++i) {
        const Row& row = ROWS[i];
        const float end = row.startX + values[i] * row.xPerPercent;
        const float low = std::min(row.startX, end);
        const float high = std::max(row.startX, end);
        const std::string name = row.name;
        const std::string span = std::to_string(low) + " to " + std::to_string(high);
        const bool shown = high - low >= 0.5f;
        for (int offset : BAR_ROWS_CLEAR) {
            const int y = row.centreY + offset;
            const std::vector<int> columns = ColumnsOf(frame, y, row.colour);
            if (!columns.empty()) {
                faults.push_back(name + ": bar colour at x " + std::to_string(columns.front()) +
                                 " on row " + std::to_string(y) + ", outside the bar");
            }
        }
        const int top = row.centreY + BAR_ROW_TOP;
        const std::vector<int> topColumns = ColumnsOf(frame, top, row.colour);
        const int y = row.centreY + BAR_ROW_WHOLE;
        const std::vector<int> columns = ColumnsOf(frame, y, row.colour);
        if (!shown) {
            if (!columns.empty() || !topColumns.empty()) {
                faults.push_back(name + ": no bar expected, bar colour on row " +
                                 std::to_string(columns.empty() ? top : y));
            }
            continue;
        }
        if (topColumns.empty() || topColumns.front() < low - EDGE_TOLERANCE ||
            topColumns.back() + 1 > high + EDGE_TOLERANCE) {
            faults.push_back(name + ": top row " + std::to_string(top) +
                             (topColumns.empty()
                                  ? " shows no bar"
                                  : " shows the bar from x " + std::to_string(topColumns.front()) +
                                        " to " + std::to_string(topColumns.back() + 1)) +
                             ", layout gives x " + span);
        }
        if (columns.empty()) {
            faults.push_back(name + ": no bar on row " + std::to_string(y) + ", layout gives x " +
                             span);
            continue;
        }
        const int first = columns.front();
        const int past = columns.back() + 1;
        const bool gapless = static_cast<int>(columns.size()) == past - first;
        if (std::abs(first - low) > EDGE_TOLERANCE || std::abs(past - high) > EDGE_TOLERANCE ||
            !gapless) {
            faults.push_back(name + ": bar covers x " + std::to_string(first) + " to " +
                             std::to_string(past) + (gapless ? "" : " with gaps") + " on row " +
                             std::to_string(y) + ", layout gives " + span);
        }
    }
    return faults;
}

bool InBox(const TextBox& box, int x, int y) {
    return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

// Every text shows ink in its box where its alignment puts it, and no ink
// falls outside the texts' boxes.
std::vector<std::string> TextFaults(const Frame& frame) {
    struct Text {
        std::string name;
        const TextBox* box;
    };
    std::vector<Text> texts;
    for (const Row& row : ROWS) {
        texts.push_back({std::string("label ") + row.name, &row.label});
    }
    texts.push_back({"steering side letter", &STEER_SIDE});
    for (const Row& row : ROWS) {
        texts.push_back({std::string(row.name) + " value", &row.value});
    }
    std::vector<std::string> faults;
    for (const Text& text : texts) {
        const TextBox& box = *text.box;
        int count = 0, left = box.right, right = box.left;
        for (int y = box.top; y < box.bottom; ++y) {
            for (int x = box.left; x < box.right; ++x) {
                // The steer value's box holds the side letter's too.
                const bool letter = text.box != &STEER_SIDE && InBox(STEER_SIDE, x, y);
                if (IsInk(frame.At(x, y)) && !letter) {
                    ++count;
                    left = std::min(left, x);
                    right = std::max(right, x + 1);
                }
            }
        }
        if (count < LEAST_INK_PIXELS) {
            faults.push_back(text.name + ": " + std::to_string(count) + " ink pixels in its box");
            continue;
        }
        // How far the ink may sit from where its alignment puts it: glyphs
        // have side bearings of a pixel or two.
        const int slack = 4;
        const int centre = (box.left + box.right) / 2;
        const bool placed = box.alignment == ALIGN_LEFT ? left - box.left <= slack
                            : box.alignment == ALIGN_RIGHT
                                ? box.right - right <= slack
                                : std::abs((left + right) / 2 - centre) <= slack;
        if (!placed) {
            faults.push_back(text.name + ": ink from x " + std::to_string(left) + " to " +
                             std::to_string(right) + " in its box " + std::to_string(box.left) +
                             ".." + std::to_string(box.right));
        }
    }
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            bool inText = false;
            for (const Text& text : texts) {
                inText = inText || InBox(*text.box, x, y);
            }
            if (!inText && IsInk(frame.At(x, y))) {
                faults.push_back("ink at (" + std::to_string(x) + "," + std::to_string(y) +
                                 "), outside every text");
                return faults;
            }
        }
    }
    return faults;
}

// A frame as a PPM picture in the current folder, for a person to look at.
void SaveFrame(const Frame& frame, const std::string& name) {
    FILE* out = std::fopen(name.c_str(), "wb");
    if (out == NULL) {
        return;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", frame.width, frame.height);
    for (uint32_t pixel : frame.pixels) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                      static_cast<unsigned char>(pixel >> 8),
                                      static_cast<unsigned char>(pixel)};
        std::fwrite(rgb, 1, 3, out);
    }
    std::fclose(out);
}

std::string Listed(const std::vector<std::string>& faults) {
    std::string text;
    for (const std::string& fault : faults) {
        text += "\n  " + fault;
    }
    return text;
}

class RendererVisual : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_window = CreateTestWindow(WINDOW_CLASS, TestWindowProc, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    }

    static void TearDownTestSuite() {
        DestroyWindow(g_window);
        UnregisterClassA(WINDOW_CLASS, GetModuleHandleA(NULL));
    }

    void SetUp() override {
        ASSERT_NE(g_window, (HWND)NULL);
        ASSERT_EQ(CreateGraphics(g_window), S_OK);
        SwapPresent(ReadingPresent, &g_realPresent);
    }

    void TearDown() override {
        PresentMethod wrapper = NULL;
        SwapPresent(g_realPresent, &wrapper);
        ReleaseGraphics();
        EXPECT_EQ(GraphicsDevice(), (IDirect3DDevice9*)NULL);
    }
};

// Samples with bars of every kind: none, short, both steering sides, full
// travel, and a pedal past 100 that reaches beyond x 140.
const InputSample SAMPLES[] = {
    {0, 0, 0, 0, 0},       {-37, 82, 0, 0, 0},     {100, 100, 50, 100, 82},
    {-100, 0, 100, 1, 99}, {-128, 150, 3, 60, 20},
};

TEST_F(RendererVisual, FramesMatchTheLayoutRowByRow) {
    for (const InputSample& sample : SAMPLES) {
        const std::string name =
            "sample " + std::to_string(sample.steer) + " " + std::to_string(sample.throttle) + " " +
            std::to_string(sample.brake) + " " + std::to_string(sample.handbrake) + " " +
            std::to_string(sample.clutch);
        const Frame frame = Render(sample);
        ASSERT_GE(frame.width, 250) << name;
        ASSERT_GE(frame.height, 160) << name;
        EXPECT_EQ(Listed(GroundAndPanelFaults(frame)), "") << name;
        EXPECT_EQ(Listed(BarFaults(frame, sample)), "") << name;
        EXPECT_EQ(Listed(TextFaults(frame)), "") << name;
        if (HasFailure()) {
            SaveFrame(frame, "renderer-visual-failure.ppm");
            return;
        }
    }
}

// The same sample twice gives the same frame: nothing of one frame is left
// in the next, and nothing changes that the sample does not.
TEST_F(RendererVisual, FrameDependsOnlyOnTheSample) {
    const InputSample wide = {-128, 150, 100, 100, 100};
    const InputSample narrow = {1, 1, 0, 0, 0};
    const Frame first = Render(narrow);
    Render(wide);
    const Frame again = Render(narrow);
    ASSERT_EQ(first.pixels.size(), again.pixels.size());
    int differing = 0;
    for (size_t i = 0; i < first.pixels.size(); ++i) {
        differing += CloseTo(first.pixels[i], again.pixels[i]) ? 0 : 1;
    }
    EXPECT_EQ(differing, 0);
}

// The texts drawn without the renderer's sprite, each through a sprite D3DX
// makes for it, give the frame the sprite gives.
TEST_F(RendererVisual, FrameWithoutTheTextSpriteIsTheSame) {
    ID3DXSprite* sprite = NULL;
    ASSERT_EQ(D3DXCreateSprite(GraphicsDevice(), &sprite), D3D_OK);
    SpriteBeginMethod wrapper = NULL;
    SwapMethod(sprite, SPRITE_BEGIN_SLOT, RefusingSpriteBegin, &g_realSpriteBegin);
    for (const InputSample& sample : SAMPLES) {
        const std::string name = "steer " + std::to_string(sample.steer);
        const Frame through = Render(sample);
        g_refuseNextSpriteBegin = true;
        const Frame without = Render(sample);
        EXPECT_FALSE(g_refuseNextSpriteBegin) << name << ": the renderer began no sprite";
        EXPECT_EQ(Listed(TextFaults(without)), "") << name;
        ASSERT_EQ(through.pixels.size(), without.pixels.size()) << name;
        int differing = 0;
        for (size_t i = 0; i < through.pixels.size(); ++i) {
            differing += CloseTo(through.pixels[i], without.pixels[i]) ? 0 : 1;
        }
        EXPECT_EQ(differing, 0) << name;
        if (HasFailure()) {
            SaveFrame(through, "renderer-visual-through-sprite.ppm");
            SaveFrame(without, "renderer-visual-without-sprite.ppm");
            break;
        }
    }
    g_refuseNextSpriteBegin = false;
    SwapMethod(sprite, SPRITE_BEGIN_SLOT, g_realSpriteBegin, &wrapper);
    sprite->Release();
}

} // namespace
