// The whole program on the host: WinMain over the host platform's USER32, KERNEL32,
// Direct3D 9 and D3DX 9, with the game played by the host platform.

#include "shell/OverlayCycle.h"
#include "shell/OverlayWindow.h"
#include "hostplatform/Graphics.h"

#include "GameScript.h"
#include "HostPlatformFixture.h"

#include <algorithm>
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

// The graphics are tried this many times in all, this far apart in the host
// platform's time, before the HUD gives up.
const int GRAPHICS_TRIES = 8;
const unsigned long long RETRY_PAUSE_MS = 500;

// The name a creation call gave what it made: "Direct3DCreate9(31) ->
// Direct3D2" and "...(..., &Line7) -> 0x0"; empty when it made nothing.
std::string MadeBy(const std::string& call) {
    if (call.rfind("Direct3DCreate9(", 0) == 0) {
        const std::string name = call.substr(call.rfind(" -> ") + 4);
        return name == "NULL" ? "" : name;
    }
    const size_t made = call.rfind(", &");
    if (made == std::string::npos) {
        return "";
    }
    const std::string name = call.substr(made + 3, call.find(')', made) - made - 3);
    return name == "NULL" ? "" : name;
}

// Every try at the graphics that is not the last releases all it made before
// the next try begins.
void ExpectEachTryReleasedBeforeTheNext() {
    std::vector<std::string> unreleased;
    for (const std::string& call : hostplatform::CallLog()) {
        if (call.rfind("Direct3DCreate9(", 0) == 0) {
            EXPECT_EQ(unreleased, std::vector<std::string>{}) << "before " << call;
            unreleased.clear();
        }
        if (call.find("Create") != std::string::npos && !MadeBy(call).empty()) {
            unreleased.push_back(MadeBy(call));
        }
        const size_t release = call.find(".Release()");
        if (release != std::string::npos) {
            const std::string name = call.substr(0, release);
            unreleased.erase(std::remove(unreleased.begin(), unreleased.end(), name),
                             unreleased.end());
        }
    }
}

struct FailingStep {
    const char* step;
    std::function<void(int times)> fail;
};
const FailingStep FAILING_STEPS[] = {
    {"Direct3DCreate9", [](int times) { hostplatform::FailDirect3DCreate9(times); }},
    {"the device", [](int times) { hostplatform::FailCreateDevice(times); }},
    {"the first line", [](int times) { hostplatform::FailCreateLine(1, times); }},
    {"a line", [](int times) { hostplatform::FailCreateLine(4, times); }},
    {"the font", [](int times) { hostplatform::FailCreateFont(times); }},
};

TEST_F(WinMainRun, GraphicsThatNeverComeAreGivenUpSilentlyAfterTheLastTry) {
    for (const FailingStep& c : FAILING_STEPS) {
        SCOPED_TRACE(c.step);
        hostplatform::ResetWorld();
        c.fail(hostplatform::EVERY_TIME);
        const unsigned long long started = hostplatform::Now();
        EXPECT_EQ(Run(), 0);

        const Calls& log = hostplatform::CallLog();
        EXPECT_EQ(Count(log, "Direct3DCreate9("), GRAPHICS_TRIES);
        EXPECT_EQ(Count(log, "Sleep(" + std::to_string(RETRY_PAUSE_MS) + ")"), GRAPHICS_TRIES - 1);
        EXPECT_EQ(hostplatform::Now() - started, (GRAPHICS_TRIES - 1) * RETRY_PAUSE_MS);
        ExpectEachTryReleasedBeforeTheNext();
        // Shown after the first try and never closed: no message box, no pump.
        EXPECT_EQ(ShellCalls(), (Calls{"RegisterClassExA", "SetWindowPos", "CreateWindowExA",
                                       "ShowWindow", "UpdateWindow", "UnregisterClassA"}));
        EXPECT_EQ(Count(log, "FindWindowA") + Count(log, "Sleep(100)"), 0) << "no overlay pass";
        EXPECT_EQ(hostplatform::PresentedFrameCount(), 0);
        // The window goes with the process, and so the class stays.
        ASSERT_EQ(hostplatform::ProgramWindows().size(), 1u);
        EXPECT_TRUE(hostplatform::WindowExists(hostplatform::ProgramWindows()[0]));
        EXPECT_TRUE(hostplatform::WindowTopMost(hostplatform::ProgramWindows()[0]));
        EXPECT_EQ(log.back().rfind("UnregisterClassA(\"Tavrel HUD\", ", 0), 0u) << log.back();
        EXPECT_EQ(log.back().substr(log.back().size() - 5), " -> 0") << log.back();
        ExpectGraphicsReleased();
    }
}

TEST_F(WinMainRun, GraphicsThatComeOnALaterTryStartTheHud) {
    for (const FailingStep& c : FAILING_STEPS) {
        for (int failures : {1, 3, GRAPHICS_TRIES - 1}) {
            SCOPED_TRACE(std::string(c.step) + " fails " + std::to_string(failures) + " times");
            hostplatform::ResetWorld();
            c.fail(failures);
            // One empty queue after each failed try, then one overlay pass.
            hostplatform::CloseWindowAfterIdlePasses(failures + 1);
            EXPECT_EQ(Run(), 0);

            const Calls& log = hostplatform::CallLog();
            EXPECT_EQ(Count(log, "Direct3DCreate9("), failures + 1);
            EXPECT_EQ(Count(log, "Sleep(" + std::to_string(RETRY_PAUSE_MS) + ")"), failures);
            ExpectEachTryReleasedBeforeTheNext();
            // Shown once, after the first try; then the HUD runs as ever.
            EXPECT_EQ(ShellCalls(), (Calls{"RegisterClassExA", "SetWindowPos", "CreateWindowExA",
                                           "ShowWindow", "UpdateWindow", "PostQuitMessage",
                                           "DestroyWindow", "UnregisterClassA"}));
            EXPECT_EQ(Count(log, "Sleep(100)"), 1);
            EXPECT_EQ(hostplatform::PresentedFrameCount(), 1);
            EXPECT_EQ(RunOf(100, 0xFF88AAEE).first, 0) << "the ground of the zero picture";
            ExpectGraphicsReleased();
        }
    }
}

TEST_F(WinMainRun, ClosingTheWindowWhileTheGraphicsAreTriedEndsTheTries) {
    hostplatform::FailCreateDevice();
    // Found at the messages after the second try.
    hostplatform::CloseWindowAfterIdlePasses(1);

    EXPECT_EQ(Run(), 0);

    EXPECT_EQ(Count(hostplatform::CallLog(), "Direct3DCreate9("), 2);
    EXPECT_EQ(ShellCalls(),
              (Calls{"RegisterClassExA", "SetWindowPos", "CreateWindowExA", "ShowWindow",
                     "UpdateWindow", "PostQuitMessage", "DestroyWindow", "UnregisterClassA"}));
    EXPECT_EQ(Count(hostplatform::CallLog(), "Sleep(100)"), 0) << "no overlay pass";
    EXPECT_FALSE(hostplatform::WindowExists(hostplatform::ProgramWindows()[0]));
    // With its window gone the class goes too.
    EXPECT_EQ(hostplatform::CallLog().back().substr(hostplatform::CallLog().back().size() - 5),
              " -> 1");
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
        // moved nor sized (SWP_NOMOVE | SWP_NOSIZE), and goes on to the default.
        "SetWindowPos(0x10010, HWND_TOPMOST, 0, 0, 0, 0, 0x3) -> 1",
        "DefWindowProcA(0x10010, WM_CREATE) -> 0",
        // No extended style, WS_OVERLAPPEDWINDOW, placed by the system, 340x200
        // outer, no parent, no menu, the module, no creation data.
        "CreateWindowExA(0x0, \"Tavrel HUD\", \"Tavrel HUD made from D3D Tutorial 03: Matrices\", "
        "0xCF0000, CW_USEDEFAULT, CW_USEDEFAULT, 340, 200, NULL, NULL, 0x400000, NULL) -> 0x10010",
        "Direct3DCreate9(31) -> Direct3D", // the graphics, before the window shows
        "ShowWindow(0x10010, 10) -> 0",    // SW_SHOWDEFAULT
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
        // The default handling destroys the window, whose procedure posts quit.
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

    EXPECT_EQ(hostplatform::CallsNamed(
                  {"GetModuleHandleA", "RegisterClassExA", "SetWindowPos", "DefWindowProcA",
                   "CreateWindowExA", "Direct3DCreate9", "ShowWindow", "UpdateWindow",
                   "PeekMessageA", "FindWindowA", "Sleep", "Device.Present", "TranslateMessage",
                   "PostQuitMessage", "DestroyWindow", "DispatchMessageA", "UnregisterClassA"}),
              expected);
}

} // namespace
