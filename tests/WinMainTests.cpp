// The whole program on the host: WinMain over the host platform's USER32, KERNEL32,
// Direct3D 9 and D3DX 9, with the game played by the host platform.

#include "shell/OverlayCycle.h"
#include "shell/OverlayWindow.h"
#include "hostplatform/Graphics.h"

#include "GameScript.h"
#include "HostPlatformFixture.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

const DWORD SLOT = 0x2A10000;

// The run's calls to the window, the pump's quit and the game handle, by name.
Calls ShellCalls() {
    Calls names;
    for (const std::string& call : hostplatform::CallsNamed(
             {"RegisterClassExA", "CreateWindowExA", "SetWindowPos", "ShowWindow", "UpdateWindow",
              "DestroyWindow", "PostQuitMessage", "CloseHandle", "UnregisterClassA"})) {
        names.push_back(call.substr(0, call.find('(')));
    }
    return names;
}

int Count(const Calls& calls, const std::string& prefix) {
    int count = 0;
    for (const std::string& call : calls) {
        count += call.rfind(prefix, 0) == 0;
    }
    return count;
}

// The first and last x of the run of `colour` on row y of the last frame.
std::pair<int, int> RunOf(int y, uint32_t colour) {
    return hostplatform::RunOfColour(hostplatform::PresentedFrame(), y, colour);
}

class WinMainRun : public GraphicsTest {
  protected:
    static int Run() { return WinMain(NULL, NULL, NULL, 0); }
};

TEST_F(WinMainRun, GraphicsFailureEndsAtOnceWithoutShowingTheWindow) {
    const struct {
        const char* step;
        std::function<void()> fail;
    } cases[] = {
        {"Direct3DCreate9", [] { hostplatform::FailDirect3DCreate9(); }},
        {"the device", [] { hostplatform::FailCreateDevice(); }},
        {"a line", [] { hostplatform::FailCreateLine(4); }},
        {"the font", [] { hostplatform::FailCreateFont(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        hostplatform::ResetWorld();
        c.fail();
        hostplatform::CloseWindowAfterIdlePasses(1);
        EXPECT_EQ(Run(), 0);

        EXPECT_EQ(ShellCalls(), (Calls{"RegisterClassExA", "SetWindowPos", "CreateWindowExA",
                                       "UnregisterClassA"}));
        const Calls& log = hostplatform::CallLog();
        EXPECT_EQ(Count(log, "PeekMessageA"), 0) << "no pump";
        EXPECT_EQ(Count(log, "FindWindowA") + Count(log, "Sleep"), 0) << "no overlay pass";
        EXPECT_EQ(hostplatform::PresentedFrameCount(), 0);
        // The window stays, top-most from its creation but hidden, and with it the class.
        ASSERT_EQ(hostplatform::ProgramWindows().size(), 1u);
        EXPECT_TRUE(hostplatform::WindowExists(hostplatform::ProgramWindows()[0]));
        EXPECT_FALSE(hostplatform::WindowVisible(hostplatform::ProgramWindows()[0]));
        EXPECT_TRUE(hostplatform::WindowTopMost(hostplatform::ProgramWindows()[0]));
        // The class cannot go while its window is there.
        EXPECT_EQ(log.back().rfind("UnregisterClassA(\"Tavrel HUD\", ", 0), 0u) << log.back();
        EXPECT_EQ(log.back().substr(log.back().size() - 5), " -> 0") << log.back();
        ExpectGraphicsReleased();
    }
}

TEST_F(WinMainRun, CloseWhileAttachedClosesTheGameOnceAndExitsZero) {
    const DWORD game = game::Start(SLOT);
    game::SetInputs(game, SLOT, game::ROAD_INPUTS);
    // One pass attaches, two sample and draw; then the window is closed.
    hostplatform::CloseWindowAfterIdlePasses(3);

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(ShellCalls(), (Calls{"RegisterClassExA", "SetWindowPos", "CreateWindowExA",
                                   "ShowWindow", "UpdateWindow", "CloseHandle", "PostQuitMessage",
                                   "DestroyWindow", "UnregisterClassA"}));
    EXPECT_EQ(g_overlay.gameProcess, (HANDLE)NULL);
    EXPECT_FALSE(hostplatform::WindowExists(hostplatform::ProgramWindows()[0]));
    EXPECT_EQ(hostplatform::PresentedFrameCount(), 2);
    // The last frame shows the game's inputs (-37, 82, 25, 100, 50).
    EXPECT_EQ(RunOf(37, 0xFF1133CC), std::make_pair(72, 89));
    EXPECT_EQ(RunOf(63, 0xFF11CC33), std::make_pair(40, 121));
    EXPECT_EQ(RunOf(89, 0xFFCC1133), std::make_pair(40, 64));
    EXPECT_EQ(RunOf(115, 0xFFCC1133), std::make_pair(40, 139));
    EXPECT_EQ(RunOf(141, 0xFF11CC33), std::make_pair(40, 89));
}

TEST_F(WinMainRun, CloseWhileDetachedExitsZeroWithoutClosingAnything) {
    hostplatform::CloseWindowAfterIdlePasses(2);

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(ShellCalls(),
              (Calls{"RegisterClassExA", "SetWindowPos", "CreateWindowExA", "ShowWindow",
                     "UpdateWindow", "PostQuitMessage", "DestroyWindow", "UnregisterClassA"}));
    EXPECT_EQ(Count(hostplatform::CallLog(), "Sleep(100)"), 2);
    EXPECT_EQ(hostplatform::PresentedFrameCount(), 2);
    EXPECT_EQ(hostplatform::CallLog().back().rfind("UnregisterClassA(\"Tavrel HUD\", ", 0), 0u);
    EXPECT_EQ(hostplatform::CallLog().back().substr(hostplatform::CallLog().back().size() - 5),
              " -> 1");
}

// The HUD sits beside the game and must never take its activation, and with
// it the keyboard: not as it starts, not on a desktop whose window manager
// focuses new windows, not when its body is clicked. Its close button still
// ends it. The game is attached and drawn throughout.
TEST_F(WinMainRun, TheGameKeepsTheForegroundWhileTheHudStartsIsClickedAndCloses) {
    const int NO_CLICK = 0;
    const struct {
        const char* name;
        bool windowManagerFocusesNewWindows;
        int bodyClick;      // HTCLIENT after the first idle pass, or none
        bool closeByButton; // the close button after the third, or WM_CLOSE
    } cases[] = {
        {"start-up and close", false, NO_CLICK, false},
        {"start-up under a window manager that focuses new windows", true, NO_CLICK, false},
        {"a click on the body", false, HTCLIENT, false},
        {"a click on the body under that window manager", true, HTCLIENT, false},
        {"the close button", false, NO_CLICK, true},
        {"a click on the body, then the close button", true, HTCLIENT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostplatform::ResetWorld();
        g_overlay = OverlayState{};
        const DWORD gameProcess = game::Start(SLOT);
        game::SetInputs(gameProcess, SLOT, game::ROAD_INPUTS);
        const HWND gameWindow = FindWindowA(GAME_WINDOW_CLASS, GAME_WINDOW_TITLE);
        hostplatform::SetForeground(gameWindow);
        hostplatform::FocusNewWindows(c.windowManagerFocusesNewWindows);
        if (c.bodyClick != NO_CLICK) {
            hostplatform::ClickWindowAfterIdlePasses(1, c.bodyClick);
        }
        if (c.closeByButton) {
            hostplatform::ClickWindowAfterIdlePasses(3, HTCLOSE);
        } else {
            hostplatform::CloseWindowAfterIdlePasses(3);
        }

        EXPECT_EQ(Run(), 0);

        EXPECT_EQ(hostplatform::Activations(), std::vector<HWND>{}) << "the HUD took the game's";
        EXPECT_EQ(hostplatform::ForegroundWindow(), gameWindow);
        ASSERT_EQ(hostplatform::ProgramWindows().size(), 1u);
        const HWND hud = hostplatform::ProgramWindows()[0];
        EXPECT_FALSE(hostplatform::WindowExists(hud));
        std::ostringstream activated;
        activated << "DefWindowProcA(0x" << std::hex << std::uppercase
                  << reinterpret_cast<uintptr_t>(hud) << ", WM_ACTIVATE)";
        EXPECT_EQ(Count(hostplatform::CallLog(), activated.str()), 0) << "told it was activated";
        EXPECT_EQ(hostplatform::PresentedFrameCount(), 2) << "attached, then two frames";
        EXPECT_EQ(g_overlay.gameProcess, (HANDLE)NULL);
        EXPECT_EQ(hostplatform::CallLog().back().rfind("UnregisterClassA(\"Tavrel HUD\", ", 0), 0u);
    }
}

// A fixed size (no sizing border, no maximise box); no activation, yet on
// the taskbar, where a player looks for it to close it; top-most by its
// WM_CREATE rather than by a style.
TEST_F(WinMainRun, TheWindowIsOfAFixedSizeTakesNoActivationAndStaysOnTheTaskbar) {
    hostplatform::CloseWindowAfterIdlePasses(1);
    EXPECT_EQ(Run(), 0);

    const Calls creation = hostplatform::CallsNamed({"CreateWindowExA"});
    ASSERT_EQ(creation.size(), 1u);
    const std::string& call = creation[0];
    const size_t open = call.find('(') + 1;
    const unsigned long exStyle = std::stoul(call.substr(open, call.find(',') - open), nullptr, 16);
    EXPECT_EQ(exStyle, static_cast<unsigned long>(WS_EX_NOACTIVATE | WS_EX_APPWINDOW)) << call;
    EXPECT_NE(call.find(", 0xCA0000, "), std::string::npos) << call;
}

// A frame larger than the one of 96 DPI (Wine 8 above 96 DPI, or any system
// with the process DPI-aware) would cut the picture's bottom rows: the
// window grows by what that frame takes beyond 96 DPI's, in place, with its
// place in the Z order and without the activation, before the device takes
// the client area for its back buffer. Where the system scales the window
// whole, the program sees 96 DPI and nothing changes; without Windows 10's
// frame for a given DPI (Windows 7) the window keeps the size it always had.
TEST_F(WinMainRun, TheWindowGrowsByWhatALargerFrameTakesAndThePictureShowsWhole) {
    const int KEEPS_ITS_SIZE = 0;
    // Written out apart from hud/HudLayout.cpp on purpose: a wrong copy fails a test.
    const uint32_t GREEN = 0xFF11CC33;
    const uint32_t PANEL = 0xFF52668F; // 0x66000000 over the ground
    const struct {
        const char* name;
        UINT dpi;
        bool dpiFunctions;
        int grownHeight;  // the outer height it is given, 340 wide
        int clientHeight; // the back buffer's, 332 wide throughout
    } cases[] = {
        {"96 DPI, as where the system scales the window", 96, true, KEEPS_ITS_SIZE, 169},
        {"120 DPI", 120, true, 206, 169},
        {"144 DPI", 144, true, 212, 169},
        {"192 DPI", 192, true, 223, 169},
        {"288 DPI", 288, true, 246, 169},
        {"144 DPI without the frame for a DPI", 144, false, KEEPS_ITS_SIZE, 157},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostplatform::ResetWorld();
        g_overlay = OverlayState{};
        hostplatform::SetSystemDpi(c.dpi);
        if (!c.dpiFunctions) {
            hostplatform::DropDpiFunctions();
        }
        const DWORD gameProcess = game::Start(SLOT);
        game::SetInputs(gameProcess, SLOT, game::ROAD_INPUTS);
        hostplatform::SetForeground(FindWindowA(GAME_WINDOW_CLASS, GAME_WINDOW_TITLE));
        // One pass attaches, two sample and draw.
        hostplatform::CloseWindowAfterIdlePasses(3);

        EXPECT_EQ(Run(), 0);

        ASSERT_EQ(hostplatform::ProgramWindows().size(), 1u);
        std::ostringstream hud;
        hud << "SetWindowPos(0x" << std::hex << std::uppercase
            << reinterpret_cast<uintptr_t>(hostplatform::ProgramWindows()[0]);
        // Top-most from WM_CREATE; then, if at all, the new size alone
        // (SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE).
        Calls placing = {hud.str() + ", HWND_TOPMOST, 0, 0, 0, 0, 0x13) -> 1"};
        if (c.grownHeight != KEEPS_ITS_SIZE) {
            placing.push_back(hud.str() + ", NULL, 0, 0, 340, " + std::to_string(c.grownHeight) +
                              ", 0x16) -> 1");
        }
        EXPECT_EQ(hostplatform::CallsNamed({"SetWindowPos"}), placing);
        EXPECT_EQ(hostplatform::Activations(), std::vector<HWND>{});
        const hostplatform::Frame& frame = hostplatform::PresentedFrame();
        EXPECT_EQ(frame.width, 332);
        EXPECT_EQ(frame.height, c.clientHeight);
        // The clutch's bar at 50 percent and the panel's last row are there.
        EXPECT_EQ(RunOf(141, GREEN), std::make_pair(40, 89));
        EXPECT_EQ(RunOf(151, PANEL), std::make_pair(30, 199));
        EXPECT_EQ(g_overlay.gameProcess, (HANDLE)NULL);
    }
}

// The whole run with no game, the window closed after one idle pass: every
// call of the window, its class and the pump, with every value, and where
// the graphics and the overlay pass come in between.
TEST_F(WinMainRun, StartUpPumpAndCloseMakeExactlyTheseCalls) {
    std::ostringstream procedure;
    procedure << std::hex << std::uppercase << "0x" << reinterpret_cast<uintptr_t>(&OverlayWndProc);
    // CS_CLASSDC (0x40), the program's own procedure and module, and no icon,
    // cursor, background brush (only the frames paint the window) or menu.
    const std::string classRecord =
        "{cbSize " + std::to_string(sizeof(WNDCLASSEXA)) + ", style 0x40, lpfnWndProc " +
        procedure.str() +
        ", cbClsExtra 0, cbWndExtra 0, hInstance 0x400000, hIcon NULL, hCursor NULL, "
        "hbrBackground NULL, lpszMenuName NULL, lpszClassName \"Tavrel HUD\", hIconSm NULL}";
    const Calls expected = {
        "GetModuleHandleA(NULL) -> 0x400000",
        "RegisterClassExA(" + classRecord + ") -> 0xC000",
        // Inside the creation, WM_CREATE makes the window top-most, neither
        // moved, sized nor activated (SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE),
        // and goes on to the default.
        "SetWindowPos(0x10010, HWND_TOPMOST, 0, 0, 0, 0, 0x13) -> 1",
        "DefWindowProcA(0x10010, WM_CREATE) -> 0",
        // WS_EX_NOACTIVATE | WS_EX_APPWINDOW, WS_OVERLAPPEDWINDOW without its sizing border and
        // maximise box (a size of its own, which Wine tells the X window
        // manager), placed by the system, 340x200 outer, no parent, no menu,
        // the module, no creation data.
        "CreateWindowExA(0x8040000, \"Tavrel HUD\", \"Tavrel HUD made from D3D Tutorial 03: "
        "Matrices\", "
        "0xCA0000, CW_USEDEFAULT, CW_USEDEFAULT, 340, 200, NULL, NULL, 0x400000, NULL) -> 0x10010",
        // The frame of 96 DPI for that style, found by name, against the
        // client area: at 96 DPI they agree, and the window keeps its size.
        "GetModuleHandleA(\"user32.dll\") -> 0x77D10000",
        "GetProcAddress(0x77D10000, \"AdjustWindowRectExForDpi\") -> found",
        "AdjustWindowRectExForDpi({0, 0, 0, 0}, 0xCA0000, 0, 0x8040000, 96) -> 1 {-4, -27, 4, 4}",
        "GetClientRect(0x10010) -> 1 {0, 0, 332, 169}",
        "Direct3DCreate9(31) -> Direct3D", // the graphics, before the window shows
        "ShowWindow(0x10010, 4) -> 0",     // SW_SHOWNOACTIVATE
        "DefWindowProcA(0x10010, WM_PAINT) -> 0",
        "UpdateWindow(0x10010) -> 1",
        // Every window of the thread and the thread's own, no filter, PM_REMOVE.
        "PeekMessageA(&MSG, NULL, 0, 0, 0x1) -> 0",
        // The queue is empty: an overlay pass, which finds no game.
        "FindWindowA(\"D3D Window\", \"Pellmire Rally - DirectX9\") -> NULL",
        "Sleep(100)",
        "Device.Present(NULL, NULL, NULL, NULL) -> 0x0",
        "PeekMessageA(&MSG, NULL, 0, 0, 0x1) -> 1 WM_CLOSE",
        "TranslateMessage(WM_CLOSE) -> 0",
        // The default handling destroys the window, whose procedure lets go
        // of the graphics while the window is still there (the device, held
        // by the D3DX objects, ends with the last of them, the sprite) and
        // posts quit.
        "Device.Release() -> 8",
        "Sprite.Release() -> 0",
        "PostQuitMessage(0)",
        "DestroyWindow(0x10010) -> 1",
        "DefWindowProcA(0x10010, WM_CLOSE) -> 0",
        "DispatchMessageA(WM_CLOSE) -> 0",
        // WM_QUIT goes through both too; then the pump ends.
        "PeekMessageA(&MSG, NULL, 0, 0, 0x1) -> 1 WM_QUIT",
        "TranslateMessage(WM_QUIT) -> 0",
        "DispatchMessageA(WM_QUIT) -> 0",
        "UnregisterClassA(\"Tavrel HUD\", 0x400000) -> 1",
    };
    hostplatform::CloseWindowAfterIdlePasses(1);

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(hostplatform::CallsNamed({"GetModuleHandleA",
                                        "RegisterClassExA",
                                        "SetWindowPos",
                                        "DefWindowProcA",
                                        "CreateWindowExA",
                                        "GetProcAddress",
                                        "AdjustWindowRectExForDpi",
                                        "GetClientRect",
                                        "Direct3DCreate9",
                                        "ShowWindow",
                                        "UpdateWindow",
                                        "PeekMessageA",
                                        "FindWindowA",
                                        "Sleep",
                                        "Device.Present",
                                        "TranslateMessage",
                                        "Device.Release",
                                        "Sprite.Release",
                                        "PostQuitMessage",
                                        "DestroyWindow",
                                        "DispatchMessageA",
                                        "UnregisterClassA"}),
              expected);
}

} // namespace
