// The host platform behaves as the game-link and window tests rely on: the
// handle table notices misuse, reads fail where the script says, messages
// reach the window procedure when Windows would deliver them, the queue hands
// out WM_QUIT last, the scripted close and clicks come when asked, the
// foreground moves only on the calls and clicks that activate, and the
// graphics objects report their misuse.

#include "HostPlatformFixture.h"
#include "TestWindow.h"

#include <d3dx9.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const char* const CLASS_NAME = "Probe";
// The messages the procedure got, as decimal numbers in order of arrival. Tests clear it after
// creating a window when they want to see what one later call sends.
std::vector<std::string> g_received;
// What WM_CREATE is answered with: 0 lets the creation go on, -1 makes CreateWindowExA destroy the
// window and return NULL.
LRESULT g_createResult = 0;
LRESULT g_mouseActivateAnswer = 0; // 0: the default handling's

LRESULT CALLBACK ProbeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Noted before any answer is chosen, so that a refused WM_CREATE or an overridden
    // WM_MOUSEACTIVATE is in the list too.
    g_received.push_back(std::to_string(message));
    if (message == WM_CREATE) {
        return g_createResult;
    }
    if (message == WM_DESTROY) {
        // WM_CLOSE is left to DefWindowProcA, which destroys the window and so leads here. Posting
        // the quit from WM_DESTROY covers that path and a direct DestroyWindow alike.
        PostQuitMessage(3);
        return 0;
    }
    // No MA_ value is 0 (MA_ACTIVATE is 1), so 0 is free to mean that the answer is not
    // overridden.
    if (message == WM_MOUSEACTIVATE && g_mouseActivateAnswer != 0) {
        return g_mouseActivateAnswer;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class HostPlatform : public HostPlatformTest {};

class HostUser32 : public HostPlatformTest {
  protected:
    void SetUp() override {
        HostPlatformTest::SetUp();
        // These globals outlive a test: a g_createResult of -1 left by the refused creation would
        // make later calls of Create return NULL.
        g_received.clear();
        g_createResult = 0;
        g_mouseActivateAnswer = 0;
    }

    static HINSTANCE Module() { return GetModuleHandleA(NULL); }

    // ASSERT_NE needs a function returning void, and its failure leaves this function alone: the
    // calling test goes on, and then its Create finds no class.
    static void Register() {
        WNDCLASSEXA windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = ProbeProcedure;
        windowClass.hInstance = Module();
        windowClass.lpszClassName = CLASS_NAME;
        ASSERT_NE(RegisterClassExA(&windowClass), 0);
    }

    // Makes a window of 340x200 outside measure, hidden because the style lacks WS_VISIBLE. The
    // class must have been registered first, otherwise the result is NULL.
    static HWND Create(DWORD exStyle = 0) {
        return CreateWindowExA(exStyle, CLASS_NAME, "probe", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                               CW_USEDEFAULT, 340, 200, NULL, NULL, Module(), NULL);
    }

    // Takes and dispatches messages until the queue is empty and returns their numbers. What a
    // dispatch itself posts is picked up by the same loop. PeekMessageA answers TRUE for WM_QUIT
    // as for other messages, so the quit is in the list instead of ending the loop.
    static std::vector<UINT> Drain() {
        std::vector<UINT> taken;
        MSG message = {};
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            taken.push_back(message.message);
            DispatchMessageA(&message);
        }
        return taken;
    }
};

TEST_F(HostUser32, CreationSendsCreateAndNeedsARegisteredClass) {
    // Tried before Register: creation must fail without the procedure being called at all.
    EXPECT_EQ(Create(), nullptr);
    EXPECT_TRUE(g_received.empty());

    Register();
    const HWND window = Create();
    ASSERT_NE(window, nullptr);
    // The whole list is compared, so WM_CREATE must be the one message a creation sends. Other
    // tests count on such short lists.
    EXPECT_EQ(g_received, std::vector<std::string>{std::to_string(WM_CREATE)});
    int width = 0;
    int height = 0;
    ASSERT_TRUE(hostplatform::ClientSize(window, &width, &height));
    // The frame takes a 4-pixel border on each side and a 23-pixel caption at 96 DPI: 340 - 8 =
    // 332 and 200 - 8 - 23 = 169.
    EXPECT_EQ(width, 332);
    EXPECT_EQ(height, 169);
}

TEST_F(HostUser32, CreateRefusedByTheProcedureGivesNoWindow) {
    Register();
    g_createResult = -1;
    EXPECT_EQ(Create(), nullptr);
    // The procedure still hears of the end of a window whose handle the caller never receives.
    EXPECT_EQ(g_received.back(), std::to_string(WM_DESTROY));
    // A class cannot be unregistered while a window of it exists, so success here shows that the
    // refused window is really gone.
    EXPECT_TRUE(UnregisterClassA(CLASS_NAME, Module()));
}

TEST_F(HostUser32, CloseDestroysPostsQuitLastAndFreesTheClass) {
    Register();
    const HWND window = Create();
    EXPECT_FALSE(UnregisterClassA(CLASS_NAME, Module())) << "a window of the class exists";
    PostMessageA(window, WM_CLOSE, 0, 0);
    // Posted behind WM_CLOSE so that it is still waiting when the dispatch of WM_CLOSE asks for
    // the quit. The drain below can then show that WM_QUIT comes after it.
    PostMessageA(NULL, WM_SIZE, 0, 0);

    MSG message = {};
    ASSERT_TRUE(PeekMessageA(&message, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_CLOSE));
    // The dispatch runs the whole chain before it returns: WM_CLOSE goes to DefWindowProcA, that
    // destroys the window, and WM_DESTROY posts the quit.
    DispatchMessageA(&message);
    EXPECT_FALSE(hostplatform::WindowExists(window));

    EXPECT_EQ(Drain(), (std::vector<UINT>{WM_SIZE, WM_QUIT}));
    EXPECT_FALSE(PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) << "WM_QUIT comes once";
    EXPECT_TRUE(UnregisterClassA(CLASS_NAME, Module()));
    EXPECT_FALSE(DestroyWindow(window));
}

TEST_F(HostUser32, QuitCarriesTheExitCode) {
    // No window is needed, and 7 differs from the 3 that ProbeProcedure posts, so the code read
    // back can only be this one.
    PostQuitMessage(7);
    MSG message = {};
    ASSERT_TRUE(PeekMessageA(&message, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(message.wParam, 7u);
}

TEST_F(HostUser32, ScriptedCloseComesAfterTheGivenIdlePeeks) {
    Register();
    const HWND window = Create();
    // Counts peeks that find nothing: with 2, the first two return FALSE and the third brings
    // WM_CLOSE, addressed to the window made above.
    hostplatform::CloseWindowAfterIdlePasses(2);
    MSG message = {};
    EXPECT_FALSE(PeekMessageA(&message, NULL, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PeekMessageA(&message, NULL, 0, 0, PM_REMOVE));
    ASSERT_TRUE(PeekMessageA(&message, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_CLOSE));
    EXPECT_EQ(message.hwnd, window);
}

TEST_F(HostUser32, TopMostAndShownAsTheProgramAsks) {
    Register();
    const HWND window = Create();
    EXPECT_FALSE(hostplatform::WindowTopMost(window));
    // The zeros for place and size are ignored because of the two flags. Without SWP_NOSIZE the
    // window would be asked to shrink to nothing.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(hostplatform::WindowTopMost(window));
    int width = 0;
    int height = 0;
    hostplatform::ClientSize(window, &width, &height);
    EXPECT_EQ(width, 332) << "SWP_NOSIZE keeps the size";

    // ShowWindow returns whether the window was visible before, not whether it succeeded, so FALSE
    // is right for a window that was hidden.
    EXPECT_FALSE(ShowWindow(window, SW_SHOWDEFAULT));
    EXPECT_TRUE(hostplatform::WindowVisible(window));
    // Showing the window may have sent messages of its own. UpdateWindow sends WM_PAINT straight
    // to the procedure, past the queue, so it is in the list without a pump.
    g_received.clear();
    UpdateWindow(window);
    EXPECT_EQ(g_received, std::vector<std::string>{std::to_string(WM_PAINT)});
}

// The frame as the HUD reads it: the client area at the system's DPI, the
// frame of any DPI from USER32's function where it exists, and a new size
// that keeps the place and the top-most order.
TEST_F(HostUser32, FramesFollowTheSystemsDpiAndTheFunctionsDpi) {
    // GetProcAddress returns a pointer without a useful type, so the signature is spelled out here
    // and has to match the real function: nothing checks it.
    typedef BOOL (*AdjustForDpi)(LPRECT, DWORD, BOOL, DWORD, UINT);
    // The border stays 4 pixels while the caption grows with the DPI: 23, 35 and 69 pixels. For
    // 144 DPI that leaves 200 - 8 - 35 = 157. The width is 332 in all three rows.
    const struct {
        UINT systemDpi;
        LONG clientHeight; // of a 340x200 window
    } cases[] = {{96, 169}, {144, 157}, {288, 123}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.systemDpi);
        hostplatform::ResetWorld();
        // Set before the window is created, so that its client area is worked out at this DPI.
        hostplatform::SetSystemDpi(c.systemDpi);
        Register();
        const HWND window = Create();
        // Filled with ones so that the zeros expected for left and top must have been written by
        // the call.
        RECT client = {1, 1, 1, 1};
        ASSERT_TRUE(GetClientRect(window, &client));
        EXPECT_EQ(client.left, 0);
        EXPECT_EQ(client.top, 0);
        EXPECT_EQ(client.right, 332);
        EXPECT_EQ(client.bottom, c.clientHeight);

        // The module is named in capitals here and in small letters further down: the lookup has
        // to ignore case.
        const FARPROC found =
            GetProcAddress(GetModuleHandleA("USER32.DLL"), "AdjustWindowRectExForDpi");
        ASSERT_NE(found, nullptr);
        // The frame of 144 DPI, whatever the system's: the border and a 35-pixel caption.
        RECT frame = {0, 0, 10, 10};
        // The step through void (*)() keeps compilers from warning about a cast between unrelated
        // function types. The pointer itself is unchanged.
        const AdjustForDpi adjust =
            reinterpret_cast<AdjustForDpi>(reinterpret_cast<void (*)()>(found));
        // The rectangle grows outward by the frame: left 0 - 4, top 0 - 4 - 35 = -39, right and
        // bottom 10 + 4 = 14.
        ASSERT_TRUE(adjust(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, 144));
        EXPECT_EQ(frame.left, -4);
        EXPECT_EQ(frame.top, -39);
        EXPECT_EQ(frame.right, 14);
        EXPECT_EQ(frame.bottom, 14);

        // Made top-most first, so that the next call has an order to keep. That call passes NULL
        // as the window to follow, which SWP_NOZORDER makes meaningless.
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetWindowPos(window, NULL, 0, 0, 340, 250, SWP_NOMOVE | SWP_NOZORDER);
        RECT place = {};
        ASSERT_TRUE(hostplatform::WindowPlace(window, &place));
        // 26 is where CW_USEDEFAULT put the window. The 0 passed to SetWindowPos would show up
        // here if SWP_NOMOVE were not honoured.
        EXPECT_EQ(place.left, 26) << "SWP_NOMOVE keeps the place";
        EXPECT_EQ(place.bottom - place.top, 250);
        EXPECT_TRUE(hostplatform::WindowTopMost(window)) << "SWP_NOZORDER keeps the order";
    }
    // Windows 7's USER32 has no such function, and nothing else is found.
    EXPECT_EQ(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow"), nullptr);
    EXPECT_EQ(GetProcAddress(GetModuleHandleA(NULL), "AdjustWindowRectExForDpi"), nullptr);
    // Done after the rounds above, because from here on the lookup that succeeded in them answers
    // NULL, the case a program must handle on an older Windows.
    hostplatform::DropDpiFunctions();
    EXPECT_EQ(GetProcAddress(GetModuleHandleA("user32.dll"), "AdjustWindowRectExForDpi"), nullptr);
}

// Each way a window can be activated, tried on a plain window and on one that
// takes no activation, with another program's window in the foreground: the
// rules that let a test catch a program taking the game's activation.
TEST_F(HostUser32, TheForegroundMovesOnlyOnWhatActivates) {
    const bool MOVES = true;
    const bool STAYS = false;
    const struct {
        const char* name;
        // The one call under test, run after the window exists and the game is in the foreground.
        // The two flags after it are the outcomes for a plain window and for one with
        // WS_EX_NOACTIVATE.
        std::function<void(HWND)> act;
        bool plainWindow;
        bool noActivateWindow;
    } cases[] = {
        {"SW_SHOW", [](HWND w) { ShowWindow(w, SW_SHOW); }, MOVES, MOVES},
        {"SW_SHOWNORMAL", [](HWND w) { ShowWindow(w, SW_SHOWNORMAL); }, MOVES, MOVES},
        {"SW_SHOWDEFAULT", [](HWND w) { ShowWindow(w, SW_SHOWDEFAULT); }, MOVES, MOVES},
        {"SW_RESTORE", [](HWND w) { ShowWindow(w, SW_RESTORE); }, MOVES, MOVES},
        {"SW_SHOWNOACTIVATE", [](HWND w) { ShowWindow(w, SW_SHOWNOACTIVATE); }, STAYS, STAYS},
        {"SW_SHOWNA", [](HWND w) { ShowWindow(w, SW_SHOWNA); }, STAYS, STAYS},
        {"SW_SHOWMINNOACTIVE", [](HWND w) { ShowWindow(w, SW_SHOWMINNOACTIVE); }, STAYS, STAYS},
        {"top-most, activating",
         [](HWND w) { SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }, MOVES,
         MOVES},
        {"top-most, SWP_NOACTIVATE",
         [](HWND w) {
             // SWP_NOACTIVATE is the whole difference from the row before, and it alone turns
             // MOVES into STAYS.
             SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
         },
         STAYS, STAYS},
        {"SetForegroundWindow", [](HWND w) { SetForegroundWindow(w); }, MOVES, MOVES},
        {"SetActiveWindow", [](HWND w) { SetActiveWindow(w); }, MOVES, MOVES},
        {"SetFocus", [](HWND w) { SetFocus(w); }, MOVES, MOVES},
        {"shown without activation where the window manager focuses new windows",
         [](HWND w) {
             // Switched on inside the act, so that it applies to this row alone after the reset of
             // each round. It is the one row where the two kinds of window differ: a plain window
             // is focused despite SW_SHOWNOACTIVATE, one with WS_EX_NOACTIVATE is left alone.
             hostplatform::FocusNewWindows(true);
             ShowWindow(w, SW_SHOWNOACTIVATE);
         },
         MOVES, STAYS},
    };
    for (const auto& c : cases) {
        for (const bool noActivate : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (noActivate ? ", WS_EX_NOACTIVATE" : ", plain"));
            hostplatform::ResetWorld();
            g_received.clear();
            // Owned by another process id and put in the foreground, so that both outcomes are
            // visible: the foreground either stays with this window or passes to the probe.
            const HWND game = hostplatform::AddWindow("D3D Window", "Rally", 100);
            hostplatform::SetForeground(game);
            Register();
            const HWND window = Create(noActivate ? WS_EX_NOACTIVATE : 0);
            // Cleared a second time because the creation just recorded its WM_CREATE. What is in
            // the list afterwards comes from the act alone.
            g_received.clear();

            c.act(window);

            const bool moves = noActivate ? c.noActivateWindow : c.plainWindow;
            // Three views of the same event must agree: who is in the foreground, the log of
            // activations, and the WM_ACTIVATE sent to the window. The log would also show a
            // window that took the foreground and gave it back.
            EXPECT_EQ(hostplatform::ForegroundWindow(), moves ? window : game);
            EXPECT_EQ(hostplatform::Activations(),
                      moves ? std::vector<HWND>{window} : std::vector<HWND>{});
            EXPECT_EQ(g_received, moves ? std::vector<std::string>{std::to_string(WM_ACTIVATE)}
                                        : std::vector<std::string>{});
        }
    }
}

// A scripted click asks the window first; its answer decides the activation
// and whether the press arrives. The close button's press ends the window
// through the default handling, activated or not.
TEST_F(HostUser32, ClicksAskTheWindowAndTheCloseButtonCloses) {
    // The answer settles two separate things. The NOACTIVATE values keep the foreground where it
    // is, and the ANDEAT values drop the press, so nothing is queued. On the close button the
    // dispatched WM_NCLBUTTONDOWN destroys the window, and the WM_QUIT that follows is posted by
    // ProbeProcedure.
    const struct {
        const char* name;
        int hitArea;
        LRESULT answer;
        bool activates;
        std::vector<UINT> queued; // what the pump finds after the click
    } cases[] = {
        {"body, default answer", HTCLIENT, 0, true, {WM_LBUTTONDOWN}},
        {"body, MA_ACTIVATEANDEAT", HTCLIENT, MA_ACTIVATEANDEAT, true, {}},
        {"body, MA_NOACTIVATE", HTCLIENT, MA_NOACTIVATE, false, {WM_LBUTTONDOWN}},
        {"body, MA_NOACTIVATEANDEAT", HTCLIENT, MA_NOACTIVATEANDEAT, false, {}},
        {"close button, default answer", HTCLOSE, 0, true, {WM_NCLBUTTONDOWN, WM_QUIT}},
        {"close button, MA_NOACTIVATE", HTCLOSE, MA_NOACTIVATE, false, {WM_NCLBUTTONDOWN, WM_QUIT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostplatform::ResetWorld();
        const HWND game = hostplatform::AddWindow("D3D Window", "Rally", 100);
        hostplatform::SetForeground(game);
        Register();
        // WS_EX_NOACTIVATE does not hold a click off here; only the answer does.
        const HWND window = Create(WS_EX_NOACTIVATE);
        // Shown without activation, so that the log of activations is still empty and the game
        // still in front when the click comes.
        ShowWindow(window, SW_SHOWNA);
        g_received.clear();
        // Must be in place before the pump runs, since the window is asked during a peek.
        g_mouseActivateAnswer = c.answer;
        hostplatform::ClickWindowAfterIdlePasses(1, c.hitArea);
        MSG message = {};
        EXPECT_FALSE(PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) << "the click comes second";

        // The first peek inside Drain brings the click. When the press is eaten that peek finds no
        // message, so the list is empty although the window was asked, as the checks below show.
        EXPECT_EQ(Drain(), c.queued);
        ASSERT_FALSE(g_received.empty());
        EXPECT_EQ(g_received[0], std::to_string(WM_MOUSEACTIVATE));
        EXPECT_EQ(hostplatform::Activations(),
                  c.activates ? std::vector<HWND>{window} : std::vector<HWND>{});
        const bool closed = c.hitArea == HTCLOSE;
        EXPECT_EQ(hostplatform::WindowExists(window), !closed);
        // A destroyed foreground window leaves none in the foreground.
        const HWND clicked = closed ? nullptr : window;
        EXPECT_EQ(hostplatform::ForegroundWindow(), c.activates ? clicked : game);
        if (!closed) {
            // The class can be unregistered only when its window is gone. The close button cases
            // have destroyed theirs already.
            DestroyWindow(window);
        }
        ASSERT_TRUE(UnregisterClassA(CLASS_NAME, Module()));
    }
}

// Shown windows are on the taskbar unless they are tool windows or take no
// activation, and WS_EX_APPWINDOW keeps any there; hidden ones never are.
TEST_F(HostUser32, TaskbarHoldsShownWindowsThatAskOrAreOrdinary) {
    // WS_EX_APPWINDOW outweighs the other two styles: with WS_EX_NOACTIVATE alone the window is
    // off the taskbar, with both it is on it.
    const struct {
        DWORD exStyle;
        bool onTaskbar;
    } cases[] = {
        {0, true},
        {WS_EX_NOACTIVATE, false},
        {WS_EX_TOOLWINDOW, false},
        {WS_EX_NOACTIVATE | WS_EX_APPWINDOW, true},
        {WS_EX_TOOLWINDOW | WS_EX_APPWINDOW, true},
    };
    Register();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exStyle);
        const HWND window = Create(c.exStyle);
        // Checked before ShowWindow for all styles, so that even WS_EX_APPWINDOW is seen to count
        // for nothing while the window is hidden.
        EXPECT_FALSE(hostplatform::WindowOnTaskbar(window)) << "hidden";
        ShowWindow(window, SW_SHOWNA);
        EXPECT_EQ(hostplatform::WindowOnTaskbar(window), c.onTaskbar);
        DestroyWindow(window);
    }
}

TEST_F(HostUser32, FindWindowMatchesWithoutCaseAndTakesNullForAny) {
    const HWND game = hostplatform::AddWindow("D3D Window", "Rally", 100);
    EXPECT_EQ(FindWindowA("d3d window", "RALLY"), game);
    EXPECT_EQ(FindWindowA(NULL, "Rally"), game);
    EXPECT_EQ(FindWindowA("D3D Window", NULL), game);
    // The whole title must match: "Rally" is the start of "Rally 2" and is still not found.
    EXPECT_EQ(FindWindowA("D3D Window", "Rally 2"), nullptr);
    hostplatform::RemoveWindow(game);
    // With NULL for both names any window would do, so a null result means that none is left.
    EXPECT_EQ(FindWindowA(NULL, NULL), nullptr);
}

TEST(HostKernel32, HandleMisuseIsRecorded) {
    // This test causes handle errors on purpose, so it starts from a clean record and resets again
    // at its end to leave none for the next test.
    hostplatform::ResetWorld();
    const DWORD process = hostplatform::AddProcess();
    const HANDLE handle = OpenProcess(PROCESS_VM_READ, FALSE, process);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(hostplatform::OpenHandleCount(), 1);
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_EQ(hostplatform::OpenHandleCount(), 0);
    EXPECT_TRUE(hostplatform::HandleErrors().empty());

    DWORD word = 0;
    // Three misuses, each failing and each recorded once: closing a handle a second time, closing
    // NULL, and reading through a closed handle. The count of 3 below depends on the valid calls
    // above having recorded nothing.
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_FALSE(CloseHandle(NULL));
    EXPECT_FALSE(ReadProcessMemory(handle, reinterpret_cast<LPCVOID>(0x1000), &word, 4, NULL));
    EXPECT_EQ(hostplatform::HandleErrors().size(), 3u);
    hostplatform::ResetWorld();
}

// A device on a window of its own, with a line, a font and a sprite on it.
struct Objects {
    // Plain pointers with one reference each, to be released by the test. The D3DX objects hold
    // the device as well, so releasing this pointer need not end the device.
    IDirect3DDevice9* device;
    ID3DXLine* line;
    ID3DXFont* font;
    ID3DXSprite* sprite;
    HWND window;
};

// Checks with EXPECT rather than ASSERT, because a function that returns a value cannot use
// ASSERT. The caller owns the objects and the window.
Objects MakeObjects() {
    const HWND window = CreateTestWindow(CLASS_NAME);
    IDirect3D9* direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    EXPECT_NE(direct3d, nullptr);
    // The zeroed back buffer size makes a windowed device take its size from the window's client
    // area.
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    Objects objects = {};
    EXPECT_EQ(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters,
                                     &objects.device),
              D3D_OK);
    EXPECT_EQ(D3DXCreateLine(objects.device, &objects.line), D3D_OK);
    EXPECT_EQ(D3DXCreateFontA(objects.device, 17, 0, FW_BOLD, 1, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, "Arial",
                              &objects.font),
              D3D_OK);
    EXPECT_EQ(D3DXCreateSprite(objects.device, &objects.sprite), D3D_OK);
    objects.window = window;
    return objects;
}

const DWORD TEXT_SPRITE_FLAGS = D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE;

// DrawTextA's answer as a result code: a text it refused is drawn 0 high.
HRESULT DrawText(const Objects& o, ID3DXSprite* sprite) {
    // A box of 100x20 pixels in which the text is centred. The length of -1 has the text end at
    // its terminating zero.
    RECT rect = {10, 10, 110, 30};
    return o.font->DrawTextA(sprite, "42%", -1, &rect, DT_CENTER | DT_VCENTER, 0xFFFFFFFF) > 0
               ? D3D_OK
               : D3DERR_INVALIDCALL;
}

// The misuse the renderer and WinMain tests count on seeing: each is named in
// GraphicsErrors and its call fails.
TEST(HostGraphics, MisuseIsRecorded) {
    // One lambda in the table captures this array by reference, so it has to outlive the loop that
    // calls the lambdas.
    const D3DXVECTOR2 points[2] = {D3DXVECTOR2(0, 0), D3DXVECTOR2(10, 0)};
    const struct {
        const char* misuse;
        std::function<HRESULT(const Objects&)> act; // answers the misusing call
        std::string error;
    } cases[] = {
        {"a scene begun twice",
         [](const Objects& o) {
             // The first call is correct and its answer is dropped. Only the second, misusing call
             // is returned, a pattern the other cases with a set-up follow.
             o.device->BeginScene();
             return o.device->BeginScene();
         },
         "Device.BeginScene inside a scene"},
        {"a scene ended outside one", [](const Objects& o) { return o.device->EndScene(); },
         "Device.EndScene outside a scene"},
        {"a line begun twice",
         [](const Objects& o) {
             o.line->Begin();
             return o.line->Begin();
         },
         "Line1.Begin twice"},
        {"a line ended without Begin", [](const Objects& o) { return o.line->End(); },
         "Line1.End without Begin"},
        {"a line drawn outside a scene",
         [&points](const Objects& o) { return o.line->Draw(points, 2, 0xFFFFFFFF); },
         "Line1.Draw outside a scene"},
        {"a released line begun",
         [](const Objects& o) {
             o.line->Release();
             return o.line->Begin();
         },
         "Line1.Begin on a released object"},
        {"a sprite begun twice",
         [](const Objects& o) {
             // The scene is opened so that the second Begin is the sole mistake. Outside a scene
             // the first Begin would already be an error of its own.
             o.device->BeginScene();
             o.sprite->Begin(TEXT_SPRITE_FLAGS);
             return o.sprite->Begin(TEXT_SPRITE_FLAGS);
         },
         "Sprite.Begin twice"},
        {"a sprite begun outside a scene",
         [](const Objects& o) { return o.sprite->Begin(TEXT_SPRITE_FLAGS); },
         "Sprite.Begin outside a scene"},
        {"a sprite ended without Begin",
         [](const Objects& o) {
             o.device->BeginScene();
             return o.sprite->End();
         },
         "Sprite.End without Begin"},
        {"a sprite ended after its scene",
         [](const Objects& o) {
             o.device->BeginScene();
             o.sprite->Begin(TEXT_SPRITE_FLAGS);
             // Ending the scene with the sprite still begun is not recorded itself. The error
             // appears at the sprite's End, which finds no scene.
             o.device->EndScene();
             return o.sprite->End();
         },
         "Sprite.End outside a scene"},
        {"a sprite begun between OnLostDevice and OnResetDevice",
         [](const Objects& o) {
             o.device->BeginScene();
             o.sprite->OnLostDevice();
             return o.sprite->Begin(TEXT_SPRITE_FLAGS);
         },
         "Sprite.Begin between OnLostDevice and OnResetDevice"},
        {"text through a sprite not begun",
         [](const Objects& o) {
             o.device->BeginScene();
             return DrawText(o, o.sprite);
         },
         "Font.DrawTextA through Sprite not begun"},
        {"text through a sprite already ended",
         [](const Objects& o) {
             o.device->BeginScene();
             o.sprite->Begin(TEXT_SPRITE_FLAGS);
             // An ended sprite is treated like one never begun, so the expected error has the same
             // words as in the case before.
             o.sprite->End();
             return DrawText(o, o.sprite);
         },
         "Font.DrawTextA through Sprite not begun"},
        {"text through a released sprite",
         [](const Objects& o) {
             o.device->BeginScene();
             o.sprite->Begin(TEXT_SPRITE_FLAGS);
             // Releasing a sprite that is still begun adds no error here: the one recorded comes
             // from the text drawn through it.
             o.sprite->Release();
             return DrawText(o, o.sprite);
         },
         "Font.DrawTextA through Sprite, a released object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.misuse);
        hostplatform::ResetWorld();
        const Objects objects = MakeObjects();
        // Making the objects must leave the record empty, otherwise the comparison after the act
        // could not tell whose error it sees.
        ASSERT_EQ(hostplatform::GraphicsErrors(), std::vector<std::string>{});

        EXPECT_EQ(c.act(objects), D3DERR_INVALIDCALL);
        // The list must hold exactly this one error, so a set-up step that was itself misuse would
        // fail the case.
        EXPECT_EQ(hostplatform::GraphicsErrors(), std::vector<std::string>{c.error});
    }
    hostplatform::ResetWorld();
}

// A device must end while its window is there: it ends by finishing what is
// queued for the window, at the release that lets go of it last, its own or
// a D3DX object's.
TEST(HostGraphics, ADeviceEndingAfterItsWindowIsRecorded) {
    // In the fourth row the device's own release comes first, then the window goes, then line,
    // font and sprite. The device lives on through them and ends too late, at the last of those
    // releases. In the fifth the D3DX objects go in time and the device's own release is the late
    // one.
    const struct {
        const char* order;
        bool deviceLast;          // the device released after the D3DX objects
        int releasedBeforeWindow; // of the four, in release order
        std::vector<std::string> errors;
    } cases[] = {
        {"all before the window goes", false, 4, {}},
        {"all before the window goes, the device last", true, 4, {}},
        {"all after the window is gone", false, 0, {"Device ended after its window was destroyed"}},
        {"the device before, the D3DX objects after",
         false,
         1,
         {"Device ended after its window was destroyed"}},
        {"the D3DX objects before, the device after",
         true,
         3,
         {"Device ended after its window was destroyed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        hostplatform::ResetWorld();
        const Objects o = MakeObjects();
        std::vector<std::function<void()>> order = {[&o] { o.line->Release(); },
                                                    [&o] { o.font->Release(); },
                                                    [&o] { o.sprite->Release(); }};
        // The three D3DX releases keep their order, and the device's is put before or after them,
        // giving four steps in all.
        order.insert(c.deviceLast ? order.end() : order.begin(), [&o] { o.device->Release(); });
        for (int i = 0; i < 4; ++i) {
            // The window goes just before release number i. A value of 4 is never reached in this
            // loop, so that case destroys the window after it.
            if (i == c.releasedBeforeWindow) {
                ASSERT_TRUE(DestroyWindow(o.window));
            }
            order[i]();
        }
        if (c.releasedBeforeWindow == 4) {
            ASSERT_TRUE(DestroyWindow(o.window));
        }
        EXPECT_EQ(hostplatform::GraphicsErrors(), c.errors);
    }
    hostplatform::ResetWorld();
}

// Text through a begun sprite reaches the back buffer at the sprite's End,
// the same as the text drawn without one; a sprite lost before its End
// drops what it held. The device's states are the sprite's Begin's again
// after End.
TEST(HostGraphics, TextThroughASpriteIsDrawnAtItsEnd) {
    // Two frames of one run: the first is presented while a sprite still holds its text, the
    // second after the sprite has ended or been lost.
    struct Drawn {
        hostplatform::Frame beforeEnd;
        hostplatform::Frame presented;
    };
    // Runs the same drawing three ways: straight to the device, through a sprite that is ended,
    // and through a sprite lost before its End.
    const auto draw = [](bool throughSprite, bool lostBeforeEnd) {
        hostplatform::ResetWorld();
        const Objects o = MakeObjects();
        o.device->Clear(0, NULL, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        o.device->BeginScene();
        ID3DXSprite* sprite = throughSprite ? o.sprite : nullptr;
        if (sprite != nullptr) {
            EXPECT_EQ(sprite->Begin(TEXT_SPRITE_FLAGS), D3D_OK);
        }
        EXPECT_EQ(DrawText(o, sprite), D3D_OK);
        o.device->EndScene();
        o.device->Present(NULL, NULL, NULL, NULL);
        Drawn drawn = {hostplatform::PresentedFrame(), {}};
        // The sprite's End needs a scene, so a second one is opened. It does not clear: the run
        // without a sprite must keep the text of its first scene to be compared with the text that
        // the sprite draws only now.
        o.device->BeginScene();
        if (lostBeforeEnd) {
            o.sprite->OnLostDevice();
            o.sprite->OnResetDevice();
        } else if (sprite != nullptr) {
            EXPECT_EQ(sprite->End(), D3D_OK);
        }
        o.device->EndScene();
        o.device->Present(NULL, NULL, NULL, NULL);
        drawn.presented = hostplatform::PresentedFrame();
        // Holds for the lost run too: a begun sprite that is lost and reset without an End is not
        // misuse.
        EXPECT_EQ(hostplatform::GraphicsErrors(), std::vector<std::string>{});
        return drawn;
    };
    const Drawn without = draw(false, false);
    const Drawn through = draw(true, false);
    const Drawn lost = draw(true, true);
    hostplatform::ResetWorld();

    // A frame of the colour that Clear used, sized like the real one, stands for a picture without
    // text.
    const std::vector<uint32_t> blank(without.presented.pixels.size(), 0xFF000000);
    // Comes first because, if the text left no pixels at all, the comparisons below would hold
    // without showing anything.
    ASSERT_FALSE(without.beforeEnd.pixels == blank) << "the text drew nothing";
    EXPECT_TRUE(through.beforeEnd.pixels == blank) << "drawn before the sprite's End";
    EXPECT_TRUE(through.presented.pixels == without.presented.pixels);
    EXPECT_TRUE(lost.presented.pixels == blank) << "a lost sprite still drew";
}

TEST_F(HostPlatform, ReadsAnswerOnlyWhatTheScriptHolds) {
    const DWORD ADDRESS = 0x1000;
    const DWORD LATER_ADDRESS = 0x2000;
    const DWORD process = hostplatform::AddProcess();
    hostplatform::SetWord(process, ADDRESS, 0xCAFE);
    // Times are on the host's clock, which Sleep moves on: the first Sleep(50) below reaches this
    // word's time, the second reaches the process's end at 100.
    hostplatform::SetWordFrom(process, LATER_ADDRESS, 0xBEEF, 50);
    hostplatform::EndProcess(process, 100);
    const HANDLE handle = OpenProcess(PROCESS_VM_READ, FALSE, process);

    const auto read = [handle](DWORD address, DWORD* word) {
        // 99 is a count that no read here gives, so the check shows that the count is written on
        // success, as 4, and on failure, as 0.
        SIZE_T bytes = 99;
        // The address is widened to the size of a pointer before the cast, since a DWORD is
        // narrower than a pointer in a 64-bit build.
        const BOOL ok = ReadProcessMemory(handle, reinterpret_cast<LPCVOID>(uintptr_t{address}),
                                          word, sizeof *word, &bytes);
        EXPECT_EQ(bytes, ok ? 4u : 0u);
        return ok != FALSE;
    };
    DWORD word = 0;
    EXPECT_TRUE(read(ADDRESS, &word));
    EXPECT_EQ(word, 0xCAFEu);
    EXPECT_FALSE(read(ADDRESS + 4, &word)) << "no word there";
    DWORD pair[2] = {};
    const auto readPair = [handle, &pair](SIZE_T size) {
        return ReadProcessMemory(handle, reinterpret_cast<LPCVOID>(uintptr_t{ADDRESS}), pair, size,
                                 NULL) != FALSE;
    };
    // One absent word fails the whole read, although the first word is there.
    EXPECT_FALSE(readPair(8)) << "the second word is not there";
    hostplatform::SetWord(process, ADDRESS + 4, 0xF00D);
    EXPECT_TRUE(readPair(8));
    EXPECT_EQ(pair[0], 0xCAFEu);
    EXPECT_EQ(pair[1], 0xF00Du);
    // Both words exist by now, so it is the size of 6 bytes, one word and a half, that is refused.
    EXPECT_FALSE(readPair(6)) << "not whole words";
    EXPECT_FALSE(read(LATER_ADDRESS, &word)) << "not yet written";
    hostplatform::FailReadsAt(process, ADDRESS);
    EXPECT_FALSE(read(ADDRESS, &word));
    // Makes ADDRESS readable again, so that the failure after the second Sleep can only be due to
    // the end of the process.
    hostplatform::ClearReadFailures(process);
    Sleep(50);
    EXPECT_TRUE(read(LATER_ADDRESS, &word));
    EXPECT_EQ(word, 0xBEEFu);
    Sleep(50);
    // The handle was opened while the process ran and is still open: reads through it fail all the
    // same, and a new OpenProcess is refused.
    EXPECT_FALSE(read(ADDRESS, &word)) << "the process has ended";
    EXPECT_FALSE(hostplatform::ProcessRunning(process));
    EXPECT_EQ(OpenProcess(PROCESS_VM_READ, FALSE, process), nullptr);
    CloseHandle(handle);
}

} // namespace
