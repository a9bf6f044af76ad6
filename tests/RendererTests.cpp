// The renderer over the host platform's Direct3D 9 and D3DX 9: the calls it makes,
// read from the call log as tables, and the frames it presents, read pixel
// by pixel from the host platform's rasteriser.

#include "hud/Renderer.h"

#include "shell/OverlayCycle.h"
#include "hostplatform/Graphics.h"

#include "HostPlatformFixture.h"
#include "TestWindow.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

const InputSample ZERO_SAMPLE = {0, 0, 0, 0, 0};
const InputSample OVERVIEW_SAMPLE = {-37, 82, 0, 0, 0};

// Written out apart from hud/HudLayout.cpp on purpose: a wrong copy fails a test.
const uint32_t GROUND = 0xFF88AAEE;
// 0x66000000 over the ground: each channel times (255 - 0x66) / 255, rounded.
const uint32_t PANEL = 0xFF52668F;
const uint32_t BLUE = 0xFF1133CC;
const uint32_t GREEN = 0xFF11CC33;
const uint32_t WHITE = 0xFFFFFFFF;

// The test window: 340x200 outside, so a 332x169 client area.
const int CLIENT_WIDTH = 332;
const int CLIENT_HEIGHT = 169;

// The lines that follow from the log's first line starting with `prefix`.
Calls CallsStartingWith(const std::string& prefix) {
    const Calls& log = hostplatform::CallLog();
    for (auto call = log.begin(); call != log.end(); ++call) {
        if (call->rfind(prefix, 0) == 0) {
            return Calls(call, log.end());
        }
    }
    return {};
}

// Just the object and method of each call: "Line3.OnLostDevice".
Calls Methods(const Calls& calls) {
    Calls methods;
    for (const std::string& call : calls) {
        methods.push_back(call.substr(0, call.find('(')));
    }
    return methods;
}

bool Contains(const Calls& calls, const std::string& wanted) {
    for (const std::string& call : calls) {
        if (call.find(wanted) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool StartsWith(const std::string& call, const std::string& prefix) {
    return call.rfind(prefix, 0) == 0;
}

int CountStartingWith(const Calls& calls, const std::string& prefix) {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
        return StartsWith(call, prefix);
    }));
}

// A frame in a word: what the log shows happened during one RenderFrame.
std::string FrameOutcome(const Calls& calls) {
    std::string outcome;
    for (const std::string& call : calls) {
        if (call.rfind("Device.Reset(", 0) == 0) {
            const bool reset = call.substr(call.rfind(" -> ")) == " -> 0x0";
            outcome = reset ? "reset, " : "reset failed";
        }
    }
    if (Contains(calls, "Device.Present(NULL, NULL, NULL, NULL) -> 0x0")) {
        outcome += "drawn";
    } else if (Contains(calls, "Device.Present(NULL, NULL, NULL, NULL) -> 0x88760868")) {
        outcome += "drawn, lost at present";
    } else if (outcome.empty()) {
        outcome = "skipped";
    }
    return outcome;
}

// The white pixels of `frame` that lie outside every one of `rects`.
int WhiteOutside(const hostplatform::Frame& frame, const std::vector<RECT>& rects) {
    int outside = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            bool inside = false;
            for (const RECT& r : rects) {
                inside = inside || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
            }
            outside += frame.At(x, y) == WHITE && !inside;
        }
    }
    return outside;
}

int WhiteInside(const hostplatform::Frame& frame, const RECT& r) {
    int count = 0;
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            count += frame.At(x, y) == WHITE;
        }
    }
    return count;
}

class Renderer : public GraphicsTest {
  protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        StartOver();
    }

    // An empty world with a fresh 340x200 window and an empty log.
    void StartOver() {
        ReleaseGraphics();
        hostplatform::ResetWorld();
        window = CreateTestWindow("Renderer test");
        hostplatform::ClearCallLog();
    }

    // Whatever a test did, everything ends released exactly once.
    void TearDown() override {
        ReleaseGraphics();
        GraphicsTest::TearDown();
    }

    // One RenderFrame and the calls it made.
    static Calls Frame(const InputSample& sample) {
        g_overlay.currentSample = sample;
        hostplatform::ClearCallLog();
        RenderFrame();
        return hostplatform::CallLog();
    }

    void ExpectLostDeviceResetWithItsObjectsAndStates(size_t drawingCalls);

    std::string WindowText() const {
        char text[32];
        std::snprintf(text, sizeof text, "0x%llX",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
        return text;
    }

    HWND window = NULL;
};

TEST_F(Renderer, CreateGraphicsMakesEveryObjectInOrder) {
    ASSERT_EQ(CreateGraphics(window), S_OK);
    EXPECT_EQ(hostplatform::CallLog(),
              (Calls{
                  "Direct3DCreate9(31) -> Direct3D",
                  "Direct3D.CreateDevice(0, 1, " + WindowText() +
                      ", 0x20, {0x0, format 0, count 0, multisample 0/0, swap 1, window NULL, "
                      "windowed 1, depth 0/0, flags 0x0, refresh 0, interval 0}, &Device) -> 0x0",
                  "D3DXCreateLine(Device, &Line1) -> 0x0",
                  "D3DXCreateLine(Device, &Line2) -> 0x0",
                  "D3DXCreateLine(Device, &Line3) -> 0x0",
                  "D3DXCreateLine(Device, &Line4) -> 0x0",
                  "D3DXCreateLine(Device, &Line5) -> 0x0",
                  "D3DXCreateLine(Device, &Line6) -> 0x0",
                  "D3DXCreateFontA(Device, 17, 0, 700, 1, 0, 1, 0, 0, 1, \"Arial\", &Font) -> 0x0",
                  "D3DXCreateSprite(Device, &Sprite) -> 0x0",
                  "Device.SetRenderState(D3DRS_CULLMODE, 1) -> 0x0",
                  "Device.SetRenderState(D3DRS_LIGHTING, 0) -> 0x0",
                  "Line1.SetWidth(140) -> 0x0",
                  "Line2.SetWidth(16) -> 0x0",
                  "Line3.SetWidth(16) -> 0x0",
                  "Line4.SetWidth(16) -> 0x0",
                  "Line5.SetWidth(16) -> 0x0",
                  "Line6.SetWidth(16) -> 0x0",
              }));
}

TEST_F(Renderer, FrameOfTheOverviewSample) {
    ASSERT_EQ(CreateGraphics(window), S_OK);
    EXPECT_EQ(
        Frame(OVERVIEW_SAMPLE),
        (Calls{
            "Device.Clear(0, NULL, 0x1, 0xFF88AAEE, 1, 0) -> 0x0",
            "Device.BeginScene() -> 0x0",
            "Line1.Begin() -> 0x0",
            "Line1.Draw((30,82)-(200,82), 2, 0x66000000) -> 0x0",
            "Line1.End() -> 0x0",
            "Line2.Begin() -> 0x0",
            "Line2.Draw((90,30)-(71.5,30), 2, 0xFF1133CC) -> 0x0",
            "Line2.End() -> 0x0",
            "Line3.Begin() -> 0x0",
            "Line3.Draw((40,56)-(122,56), 2, 0xFF11CC33) -> 0x0",
            "Line3.End() -> 0x0",
            "Line4.Begin() -> 0x0",
            "Line4.Draw((40,82)-(40,82), 2, 0xFFCC1133) -> 0x0",
            "Line4.End() -> 0x0",
            "Line5.Begin() -> 0x0",
            "Line5.Draw((40,108)-(40,108), 2, 0xFFCC1133) -> 0x0",
            "Line5.End() -> 0x0",
            "Line6.Begin() -> 0x0",
            "Line6.Draw((40,134)-(40,134), 2, 0xFF11CC33) -> 0x0",
            "Line6.End() -> 0x0",
            "Sprite.Begin(0x30) -> 0x0",
            "Font.DrawTextA(Sprite, \"Steer\", -1, (40,22,140,38), 0x5, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"Throttle\", -1, (40,48,140,64), 0x5, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"Brake\", -1, (40,74,140,90), 0x5, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"HandBrake\", -1, (40,100,140,116), 0x5, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"Clutch\", -1, (40,126,140,142), 0x5, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"L\", -1, (145,22,155,38), 0x4, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \" 37%\", -1, (140,22,190,38), 0x6, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \" 82%\", -1, (140,48,190,64), 0x6, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"  0%\", -1, (140,74,190,90), 0x6, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"  0%\", -1, (140,100,190,116), 0x6, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"  0%\", -1, (140,126,190,142), 0x6, 0xFFFFFFFF) -> 17",
            "Sprite.End() -> 0x0",
            "Device.EndScene() -> 0x0",
            "Device.Present(NULL, NULL, NULL, NULL) -> 0x0",
        }));
    EXPECT_EQ(hostplatform::PresentedFrameCount(), 1);
}

TEST_F(Renderer, FrameOfTheZeroSampleDrawsZeroLengthBarsAndZeroTexts) {
    ASSERT_EQ(CreateGraphics(window), S_OK);
    Frame(ZERO_SAMPLE);
    EXPECT_EQ(
        hostplatform::CallsNamed({"Line1.Draw", "Line2.Draw", "Line3.Draw", "Line4.Draw",
                                  "Line5.Draw", "Line6.Draw", "Font.DrawTextA"}),
        (Calls{
            "Line1.Draw((30,82)-(200,82), 2, 0x66000000) -> 0x0",
            "Line2.Draw((90,30)-(90,30), 2, 0xFF1133CC) -> 0x0",
            "Line3.Draw((40,56)-(40,56), 2, 0xFF11CC33) -> 0x0",
            "Line4.Draw((40,82)-(40,82), 2, 0xFFCC1133) -> 0x0",
            "Line5.Draw((40,108)-(40,108), 2, 0xFFCC1133) -> 0x0",
            "Line6.Draw((40,134)-(40,134), 2, 0xFF11CC33) -> 0x0",
            "Font.DrawTextA(Sprite, \"Steer\", -1, (40,22,140,38), 0x5, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"Throttle\", -1, (40,48,140,64), 0x5, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"Brake\", -1, (40,74,140,90), 0x5, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"HandBrake\", -1, (40,100,140,116), 0x5, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"Clutch\", -1, (40,126,140,142), 0x5, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"C\", -1, (145,22,155,38), 0x4, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"  0%\", -1, (140,22,190,38), 0x6, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"  0%\", -1, (140,48,190,64), 0x6, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"  0%\", -1, (140,74,190,90), 0x6, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"  0%\", -1, (140,100,190,116), 0x6, 0xFFFFFFFF) -> 17",
            "Font.DrawTextA(Sprite, \"  0%\", -1, (140,126,190,142), 0x6, 0xFFFFFFFF) -> 17",
        }));
    // No bar shows: only ground, panel and text.
    const hostplatform::Frame& frame = hostplatform::PresentedFrame();
    for (uint32_t pixel : frame.pixels) {
        ASSERT_TRUE(pixel == GROUND || pixel == PANEL || pixel == WHITE) << std::hex << pixel;
    }
}

TEST_F(Renderer, CreateGraphicsStopsAtTheFirstFailureAndReleasesWhatExists) {
    struct Case {
        std::string step;
        std::function<void()> fail;
        enum { OWN, NONE, UNKNOWN } window;
        Calls lastCreations; // the log's creation calls from the device on
        Calls releases;
    };
    const HWND UNKNOWN_WINDOW = reinterpret_cast<HWND>(0x5150);
    const Calls linesAndFont = {"Device", "Direct3D", "Line1", "Line2",
                                "Line3",  "Line4",    "Line5", "Line6"};
    std::vector<Case> cases = {
        {"Direct3DCreate9", [] { hostplatform::FailDirect3DCreate9(); }, Case::OWN, {}, {}},
        {"CreateDevice",
         [] { hostplatform::FailCreateDevice(); },
         Case::OWN,
         {"Direct3D.CreateDevice -> 0x8876086A"},
         {"Direct3D"}},
        {"CreateDevice without a window",
         [] {},
         Case::NONE,
         {"Direct3D.CreateDevice -> 0x8876086C"},
         {"Direct3D"}},
        {"CreateDevice on a window USER32 does not know",
         [] {},
         Case::UNKNOWN,
         {"Direct3D.CreateDevice -> 0x8876086C"},
         {"Direct3D"}},
        {"font",
         [] { hostplatform::FailCreateFont(); },
         Case::OWN,
         {"Direct3D.CreateDevice -> 0x0", "D3DXCreateLine -> 0x0", "D3DXCreateLine -> 0x0",
          "D3DXCreateLine -> 0x0", "D3DXCreateLine -> 0x0", "D3DXCreateLine -> 0x0",
          "D3DXCreateLine -> 0x0", "D3DXCreateFontA -> 0x80004005"},
         linesAndFont},
    };
    // Line n fails after lines 1 to n - 1 were made, and they go with the device.
    const int LINE_COUNT = 6;
    for (int n = 1; n <= LINE_COUNT; ++n) {
        Case line = {"line " + std::to_string(n),
                     [n] { hostplatform::FailCreateLine(n); },
                     Case::OWN,
                     {"Direct3D.CreateDevice -> 0x0"},
                     {"Device", "Direct3D"}};
        for (int made = 1; made < n; ++made) {
            line.lastCreations.push_back("D3DXCreateLine -> 0x0");
            line.releases.push_back("Line" + std::to_string(made));
        }
        line.lastCreations.push_back("D3DXCreateLine -> 0x80004005");
        cases.insert(cases.end() - 1, line);
    }
    // The sprite fails last of all, and the font goes with the lines.
    Case sprite = cases.back();
    sprite.step = "sprite";
    sprite.fail = [] { hostplatform::FailCreateSprite(); };
    sprite.lastCreations.back() = "D3DXCreateFontA -> 0x0";
    sprite.lastCreations.push_back("D3DXCreateSprite -> 0x8007000E");
    sprite.releases.push_back("Font");
    cases.push_back(sprite);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        StartOver();
        c.fail();
        const HWND windows[] = {window, NULL, UNKNOWN_WINDOW};
        EXPECT_EQ(CreateGraphics(windows[c.window]), E_FAIL);
        // Nothing is attempted after the failure: no states, no widths.
        Calls creations;
        for (const std::string& call : CallsStartingWith("Direct3D.CreateDevice")) {
            creations.push_back(call.substr(0, call.find('(')) + call.substr(call.rfind(" -> ")));
        }
        EXPECT_EQ(creations, c.lastCreations);

        hostplatform::ClearCallLog();
        ReleaseGraphics();
        Calls released;
        for (const std::string& method : Methods(hostplatform::CallLog())) {
            released.push_back(method.substr(0, method.find(".Release")));
        }
        EXPECT_EQ(released, c.releases);
        ExpectGraphicsReleased();
    }
}

TEST_F(Renderer, ReleaseGraphicsReleasesEachObjectOnceInOrder) {
    ASSERT_EQ(CreateGraphics(window), S_OK);
    Frame(OVERVIEW_SAMPLE);
    hostplatform::ClearCallLog();
    ReleaseGraphics();
    ReleaseGraphics(); // a second time finds nothing left to release
    // The device outlives the program's reference while the D3DX objects
    // hold theirs, and keeps the Direct3D object alive with it.
    EXPECT_EQ(hostplatform::CallLog(), (Calls{
                                           "Device.Release() -> 8",
                                           "Direct3D.Release() -> 1",
                                           "Line1.Release() -> 0",
                                           "Line2.Release() -> 0",
                                           "Line3.Release() -> 0",
                                           "Line4.Release() -> 0",
                                           "Line5.Release() -> 0",
                                           "Line6.Release() -> 0",
                                           "Font.Release() -> 0",
                                           "Sprite.Release() -> 0",
                                       }));
}

TEST_F(Renderer, FrameWhoseSceneFailsPresentsOnlyTheClear) {
    ASSERT_EQ(CreateGraphics(window), S_OK);
    hostplatform::FailBeginScenes(1);
    EXPECT_EQ(Frame(OVERVIEW_SAMPLE), (Calls{
                                          "Device.Clear(0, NULL, 0x1, 0xFF88AAEE, 1, 0) -> 0x0",
                                          "Device.BeginScene() -> 0x8876086C",
                                          "Device.Present(NULL, NULL, NULL, NULL) -> 0x0",
                                      }));
    const hostplatform::Frame& frame = hostplatform::PresentedFrame();
    ASSERT_EQ(frame.width, CLIENT_WIDTH);
    ASSERT_EQ(frame.height, CLIENT_HEIGHT);
    for (uint32_t pixel : frame.pixels) {
        ASSERT_EQ(pixel, GROUND);
    }

    // The next frame draws again.
    Frame(OVERVIEW_SAMPLE);
    EXPECT_EQ(hostplatform::PresentedFrame().At(100, 100), PANEL);
}

// A frame's texts go through the one sprite, begun once before them and
// ended after them. A frame whose sprite will not begin draws them without
// it, as D3DX then does through sprites of its own: the same calls but for
// the sprite, and the same picture, on a D3DX of either kind.
TEST_F(Renderer, FrameWhoseSpriteFailsDrawsTheSameTextsWithoutIt) {
    const InputSample samples[] = {ZERO_SAMPLE,
                                   OVERVIEW_SAMPLE,
                                   {100, 100, 50, 100, 82},
                                   {-100, 0, 100, 1, 99},
                                   {-128, 150, 3, 60, 20}};
    for (const HRESULT drawResult : {S_OK, E_NOTIMPL}) {
        StartOver();
        hostplatform::SetLineDrawResult(drawResult);
        ASSERT_EQ(CreateGraphics(window), S_OK);
        Frame(OVERVIEW_SAMPLE); // where lines draw nothing, the frame that learns it
        for (const InputSample& sample : samples) {
            SCOPED_TRACE("steer " + std::to_string(sample.steer) +
                         (drawResult == S_OK ? "" : ", no line drawing"));
            const Calls throughSprite = Frame(sample);
            const hostplatform::Frame drawnThroughSprite = hostplatform::PresentedFrame();

            hostplatform::FailSpriteBegins(1);
            const Calls withoutSprite = Frame(sample);
            Calls expected;
            for (const std::string& call : throughSprite) {
                if (call == "Sprite.Begin(0x30) -> 0x0") {
                    expected.push_back("Sprite.Begin(0x30) -> 0x8007000E");
                } else if (StartsWith(call, "Font.DrawTextA(Sprite, ")) {
                    expected.push_back("Font.DrawTextA(NULL, " + call.substr(23));
                } else if (call != "Sprite.End() -> 0x0") {
                    expected.push_back(call);
                }
            }
            EXPECT_EQ(withoutSprite, expected);
            EXPECT_EQ(CountStartingWith(withoutSprite, "Font.DrawTextA(NULL, "), 11);
            EXPECT_TRUE(hostplatform::PresentedFrame().pixels == drawnThroughSprite.pixels);

            // The sprite is used again from the next frame on.
            EXPECT_EQ(Frame(sample), throughSprite);
            EXPECT_TRUE(hostplatform::PresentedFrame().pixels == drawnThroughSprite.pixels);
        }
        EXPECT_EQ(hostplatform::GraphicsErrors(), Calls{});
    }
}

// Pixels at both ends and edges of the bars, and just beyond them. The bottom
// row of each bar band is below the glyphs written over it.
struct PixelCheck {
    const char* where;
    int x, y;
    uint32_t colour;
};
const PixelCheck OVERVIEW_BAR_ENDS[] = {
    {"steer bar, left end", 72, 37, BLUE},         {"left of the steer bar", 71, 37, PANEL},
    {"steer bar, right end", 89, 37, BLUE},        {"steer centre, right of it", 90, 37, PANEL},
    {"below the steer bar", 80, 38, PANEL},        {"throttle bar, left end", 40, 63, GREEN},
    {"left of the throttle bar", 39, 63, PANEL},   {"throttle bar, right end", 121, 63, GREEN},
    {"right of the throttle bar", 122, 63, PANEL}, {"below the throttle bar", 100, 64, PANEL},
    {"panel, left edge", 30, 82, PANEL},           {"left of the panel", 29, 82, GROUND},
    {"panel, right edge", 199, 82, PANEL},         {"right of the panel", 200, 82, GROUND},
    {"panel, top edge", 100, 12, PANEL},           {"above the panel", 100, 11, GROUND},
    {"panel, bottom edge", 100, 151, PANEL},       {"below the panel", 100, 152, GROUND},
};

TEST_F(Renderer, FailingLineDrawIsDrawnByHandWithTheSamePixels) {
    ASSERT_EQ(CreateGraphics(window), S_OK);
    Frame(OVERVIEW_SAMPLE);
    const hostplatform::Frame drawnByLines = hostplatform::PresentedFrame();

    hostplatform::SetLineDrawResult(E_NOTIMPL); // as Wine's D3DX answers
    const Calls calls = Frame(OVERVIEW_SAMPLE);
    const hostplatform::Frame drawnByHand = hostplatform::PresentedFrame();

    for (const PixelCheck& check : OVERVIEW_BAR_ENDS) {
        EXPECT_EQ(drawnByLines.At(check.x, check.y), check.colour) << "lines: " << check.where;
        EXPECT_EQ(drawnByHand.At(check.x, check.y), check.colour) << "by hand: " << check.where;
    }
    EXPECT_TRUE(drawnByHand.pixels == drawnByLines.pixels);

    // Inside each line object's Begin/End; zero-length bars draw nothing.
    Calls steerCalls;
    for (auto call = std::find(calls.begin(), calls.end(), "Line2.Begin() -> 0x0");
         call != calls.end() && call->rfind("Line3.", 0) != 0; ++call) {
        steerCalls.push_back(*call);
    }
    EXPECT_EQ(steerCalls,
              (Calls{
                  "Line2.Begin() -> 0x0",
                  "Line2.Draw((90,30)-(71.5,30), 2, 0xFF1133CC) -> 0x80004001",
                  "Device.SetTexture(0, NULL) -> 0x0",
                  "Device.SetFVF(0x44) -> 0x0",
                  "Device.SetRenderState(D3DRS_ALPHABLENDENABLE, 1) -> 0x0",
                  "Device.SetRenderState(D3DRS_SRCBLEND, 5) -> 0x0",
                  "Device.SetRenderState(D3DRS_DESTBLEND, 6) -> 0x0",
                  "Device.DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, [(90,38) 0xFF1133CC (71.5,38) "
                  "0xFF1133CC (90,22) 0xFF1133CC (71.5,22) 0xFF1133CC], 20) -> 0x0",
                  "Line2.End() -> 0x0",
              }));
    // The panel, steer and throttle; the zero-length bars draw nothing.
    EXPECT_EQ(hostplatform::CallsNamed({"Device.DrawPrimitiveUP"}).size(), 3u);
}

// Wine's D3DX has no line drawing: once its Draw has said so, the segments
// are drawn by hand alone, with the states they need set for the frame, and
// the texts, the scene and the present stay as they are.
TEST_F(Renderer, LinesThatDrawNothingAreLeftOutFromTheSecondFrame) {
    ASSERT_EQ(CreateGraphics(window), S_OK);
    const Calls drawnByLines = Frame(OVERVIEW_SAMPLE);
    const hostplatform::Frame linesPicture = hostplatform::PresentedFrame();

    hostplatform::SetLineDrawResult(E_NOTIMPL);
    const Calls learning = Frame(OVERVIEW_SAMPLE);
    EXPECT_EQ(CountStartingWith(learning, "Line"), 18);
    EXPECT_TRUE(hostplatform::PresentedFrame().pixels == linesPicture.pixels);

    const Calls learned = Frame(OVERVIEW_SAMPLE);
    const auto texts = std::find_if(learned.begin(), learned.end(), [](const std::string& call) {
        return StartsWith(call, "Sprite.");
    });
    ASSERT_NE(texts, learned.end());
    EXPECT_EQ(Calls(learned.begin(), texts),
              (Calls{
                  "Device.Clear(0, NULL, 0x1, 0xFF88AAEE, 1, 0) -> 0x0",
                  "Device.BeginScene() -> 0x0",
                  "Device.SetTexture(0, NULL) -> 0x0",
                  "Device.SetFVF(0x44) -> 0x0",
                  "Device.SetRenderState(D3DRS_ALPHABLENDENABLE, 1) -> 0x0",
                  "Device.SetRenderState(D3DRS_SRCBLEND, 5) -> 0x0",
                  "Device.SetRenderState(D3DRS_DESTBLEND, 6) -> 0x0",
                  "Device.DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, [(30,12) 0x66000000 (200,12) "
                  "0x66000000 (30,152) 0x66000000 (200,152) 0x66000000], 20) -> 0x0",
                  "Device.DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, [(90,38) 0xFF1133CC (71.5,38) "
                  "0xFF1133CC (90,22) 0xFF1133CC (71.5,22) 0xFF1133CC], 20) -> 0x0",
                  "Device.DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, [(40,48) 0xFF11CC33 (122,48) "
                  "0xFF11CC33 (40,64) 0xFF11CC33 (122,64) 0xFF11CC33], 20) -> 0x0",
              }));
    EXPECT_EQ(
        Calls(texts, learned.end()),
        Calls(std::find(drawnByLines.begin(), drawnByLines.end(), *texts), drawnByLines.end()));
    EXPECT_TRUE(hostplatform::PresentedFrame().pixels == linesPicture.pixels);
    EXPECT_EQ(hostplatform::GraphicsErrors(), Calls{});
}

// Each frame of a D3DX of each kind: how many calls its line objects get and
// how many segments are drawn by hand (the panel, steer and throttle of the
// overview sample), and the picture is the one lines draw.
TEST_F(Renderer, LineDrawResultDecidesWhichFramesCallTheLines) {
    ASSERT_EQ(CreateGraphics(window), S_OK);
    Frame(OVERVIEW_SAMPLE);
    const hostplatform::Frame drawnByLines = hostplatform::PresentedFrame();

    struct Case {
        const char* d3dx;
        HRESULT drawResult;
        std::vector<int> lineCalls; // Begin, Draw and End of six lines: 18
        std::vector<int> quads;
    };
    // No line drawing first: the next world's D3DX must not inherit what
    // was learned of this one.
    const Case cases[] = {
        {"no line drawing, as Wine's", E_NOTIMPL, {18, 0, 0}, {3, 3, 3}},
        {"draws lines", S_OK, {18, 18, 18}, {0, 0, 0}},
        {"a failing line draw", E_FAIL, {18, 18, 18}, {3, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d3dx);
        StartOver();
        hostplatform::SetLineDrawResult(c.drawResult);
        ASSERT_EQ(CreateGraphics(window), S_OK);
        std::vector<int> lineCalls;
        std::vector<int> quads;
        for (size_t i = 0; i < c.lineCalls.size(); ++i) {
            const Calls calls = Frame(OVERVIEW_SAMPLE);
            lineCalls.push_back(CountStartingWith(calls, "Line"));
            quads.push_back(CountStartingWith(calls, "Device.DrawPrimitiveUP"));
            EXPECT_TRUE(hostplatform::PresentedFrame().pixels == drawnByLines.pixels)
                << "frame " << i;
        }
        EXPECT_EQ(lineCalls, c.lineCalls);
        EXPECT_EQ(quads, c.quads);
        EXPECT_EQ(hostplatform::GraphicsErrors(), Calls{});
    }
}

TEST_F(Renderer, LostDeviceFramesUntilRecovered) {
    struct Case {
        const char* script;
        std::function<void()> lose;
        Calls frames; // the outcome of each frame from the one that finds the loss
    };
    const Case cases[] = {
        {"lost for two tests, then resettable",
         [] { hostplatform::LoseDevice(2); },
         {"drawn, lost at present", "skipped", "skipped", "reset, drawn", "drawn"}},
        {"resettable at once, the first reset failing",
         [] {
             hostplatform::LoseDevice(0);
             hostplatform::FailResets(1);
         },
         {"drawn, lost at present", "reset failed", "reset, drawn", "drawn"}},
        {"back without a reset",
         [] { hostplatform::LoseDevice(1, false); },
         {"drawn, lost at present", "skipped", "drawn", "drawn"}},
    };
    // On a D3DX without line drawing, the frame before the loss is the one
    // that learns it, and the frames after are drawn by hand alone.
    for (const HRESULT drawResult : {S_OK, E_NOTIMPL}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.script) + (drawResult == S_OK ? "" : ", no line drawing"));
            StartOver();
            hostplatform::SetLineDrawResult(drawResult);
            ASSERT_EQ(CreateGraphics(window), S_OK);
            Frame(OVERVIEW_SAMPLE);
            const hostplatform::Frame beforeLoss = hostplatform::PresentedFrame();

            c.lose();
            Calls outcomes;
            for (size_t i = 0; i < c.frames.size(); ++i) {
                outcomes.push_back(FrameOutcome(Frame(OVERVIEW_SAMPLE)));
            }
            EXPECT_EQ(outcomes, c.frames);
            EXPECT_TRUE(hostplatform::PresentedFrame().pixels == beforeLoss.pixels);
            EXPECT_EQ(hostplatform::GraphicsErrors(), Calls{});
        }
    }
}

TEST_F(Renderer, LostDeviceIsResetWithItsObjectsAndStates) {
    // Calls from the clear to the present: six lines' Begin, Draw and End;
    // or, where lines draw nothing, the states for the three segments drawn
    // by hand; and the texts' sprite.
    struct Case {
        const char* d3dx;
        HRESULT drawResult;
        size_t drawingCalls;
    };
    const Case cases[] = {{"draws lines", S_OK, 35}, {"no line drawing", E_NOTIMPL, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d3dx);
        StartOver();
        hostplatform::SetLineDrawResult(c.drawResult);
        ExpectLostDeviceResetWithItsObjectsAndStates(c.drawingCalls);
    }
}

void Renderer::ExpectLostDeviceResetWithItsObjectsAndStates(size_t drawingCalls) {
    ASSERT_EQ(CreateGraphics(window), S_OK);
    Frame(OVERVIEW_SAMPLE);
    const hostplatform::Frame beforeLoss = hostplatform::PresentedFrame();
    hostplatform::LoseDevice(1);
    Frame(OVERVIEW_SAMPLE);
    EXPECT_EQ(Frame(OVERVIEW_SAMPLE), (Calls{"Device.TestCooperativeLevel() -> 0x88760868"}));

    const Calls recovery = Frame(OVERVIEW_SAMPLE);
    const Calls untilDrawing(recovery.begin(),
                             std::find(recovery.begin(), recovery.end(),
                                       "Device.Clear(0, NULL, 0x1, 0xFF88AAEE, 1, 0) -> 0x0"));
    EXPECT_EQ(untilDrawing,
              (Calls{
                  "Device.TestCooperativeLevel() -> 0x88760869",
                  "Font.OnLostDevice() -> 0x0",
                  "Sprite.OnLostDevice() -> 0x0",
                  "Line1.OnLostDevice() -> 0x0",
                  "Line2.OnLostDevice() -> 0x0",
                  "Line3.OnLostDevice() -> 0x0",
                  "Line4.OnLostDevice() -> 0x0",
                  "Line5.OnLostDevice() -> 0x0",
                  "Line6.OnLostDevice() -> 0x0",
                  "Device.Reset({0x0, format 0, count 0, multisample 0/0, swap 1, window NULL, "
                  "windowed 1, depth 0/0, flags 0x0, refresh 0, interval 0}) -> 0x0",
                  "Font.OnResetDevice() -> 0x0",
                  "Sprite.OnResetDevice() -> 0x0",
                  "Line1.OnResetDevice() -> 0x0",
                  "Line2.OnResetDevice() -> 0x0",
                  "Line3.OnResetDevice() -> 0x0",
                  "Line4.OnResetDevice() -> 0x0",
                  "Line5.OnResetDevice() -> 0x0",
                  "Line6.OnResetDevice() -> 0x0",
                  "Device.SetRenderState(D3DRS_CULLMODE, 1) -> 0x0",
                  "Device.SetRenderState(D3DRS_LIGHTING, 0) -> 0x0",
              }));
    EXPECT_EQ(recovery.back(), "Device.Present(NULL, NULL, NULL, NULL) -> 0x0");
    EXPECT_EQ(recovery.size(), untilDrawing.size() + drawingCalls);
    // The reset device's states are its defaults: the frame sets again what
    // it draws with, as every later frame does.
    EXPECT_TRUE(hostplatform::PresentedFrame().pixels == beforeLoss.pixels);

    // Drawing on as before, without testing the device any more.
    const Calls next = Frame(OVERVIEW_SAMPLE);
    EXPECT_FALSE(Contains(next, "TestCooperativeLevel"));
    EXPECT_EQ(Calls(recovery.begin() + untilDrawing.size(), recovery.end()), next);
    EXPECT_EQ(hostplatform::PresentedFrameCount(), 3);
    EXPECT_EQ(hostplatform::GraphicsErrors(), Calls{});
}

TEST_F(Renderer, PictureOfTheOverviewSample) {
    ASSERT_EQ(CreateGraphics(window), S_OK);
    Frame(OVERVIEW_SAMPLE);
    const hostplatform::Frame& frame = hostplatform::PresentedFrame();
    ASSERT_EQ(frame.width, CLIENT_WIDTH);
    ASSERT_EQ(frame.height, CLIENT_HEIGHT);

    for (const PixelCheck& check : OVERVIEW_BAR_ENDS) {
        EXPECT_EQ(frame.At(check.x, check.y), check.colour) << check.where;
    }
    const PixelCheck ground[] = {
        {"top left", 0, 0, GROUND},
        {"right of the panel", 260, 80, GROUND},
        {"bottom right", CLIENT_WIDTH - 1, CLIENT_HEIGHT - 1, GROUND},
    };
    for (const PixelCheck& check : ground) {
        EXPECT_EQ(frame.At(check.x, check.y), check.colour) << check.where;
    }
    // Bars end where the sample puts them; the pedals at 0 show none.
    EXPECT_EQ(hostplatform::RunOfColour(frame, 37, BLUE), std::make_pair(72, 89));
    EXPECT_EQ(hostplatform::RunOfColour(frame, 63, GREEN), std::make_pair(40, 121));
    for (int y : {89, 115, 141}) {
        EXPECT_EQ(hostplatform::RunOfColour(frame, y, 0xFFCC1133), std::make_pair(-1, -1))
            << "row " << y;
        EXPECT_EQ(hostplatform::RunOfColour(frame, y, GREEN), std::make_pair(-1, -1))
            << "row " << y;
    }

    // White ink in every text rectangle and nowhere else.
    const std::vector<RECT> texts = {
        {40, 22, 140, 38},   {40, 48, 140, 64},    {40, 74, 140, 90},    {40, 100, 140, 116},
        {40, 126, 140, 142}, {145, 22, 155, 38},   {140, 22, 190, 38},   {140, 48, 190, 64},
        {140, 74, 190, 90},  {140, 100, 190, 116}, {140, 126, 190, 142},
    };
    for (const RECT& r : texts) {
        EXPECT_GT(WhiteInside(frame, r), 0) << r.left << "," << r.top;
    }
    EXPECT_EQ(WhiteOutside(frame, texts), 0);

    const std::string path = std::string(TAVREL_PICTURES_DIR) + "/hud-overview-sample.png";
    ASSERT_TRUE(hostplatform::WritePng(frame, path)) << path;
    std::ifstream png(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(png)),
                                           std::istreambuf_iterator<char>());
    const unsigned char header[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                    'I',  'H', 'D', 'R', 0,    0,    1,    0x4C, 0, 0, 0, 0xA9};
    ASSERT_GE(bytes.size(), sizeof header);
    EXPECT_TRUE(std::equal(header, header + sizeof header, bytes.begin()));
}

} // namespace
