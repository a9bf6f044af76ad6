// The host platform's USER32: top-level windows of other programs for FindWindowA,
// the program's own window classes and windows with their procedures, their
// frames at the system's DPI, one thread message queue, the desktop's
// foreground window and scripted clicks.

#include <windows.h>

#include "hostplatform/CallLog.h"
#include "hostplatform/World.h"

#include "Resets.h"
#include "SystemWorld.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <string>
#include <vector>

namespace {

// Stands for the HUD's own process as an owner of its windows.
const DWORD PROGRAM_PROCESS_ID = 4;
const uintptr_t FIRST_WINDOW = 0x10010;
const uintptr_t WINDOW_STEP = 0x10;
const ATOM FIRST_ATOM = 0xC000;
// What the default position and size come to on a plain desktop.
const int DEFAULT_X = 26;
const int DEFAULT_Y = 26;
const int DEFAULT_WIDTH = 640;
const int DEFAULT_HEIGHT = 480;
// A window's frame: a border of fixed width on every side and, inside the
// top one, a caption whose height grows with the DPI, as Wine 8's does.
// At 96 DPI, 8 pixels wide and 31 high in all.
const int BORDER = 4;
const int CAPTION_AT_STANDARD_DPI = 23;
const UINT STANDARD_DPI = 96;
const char ADJUST_FOR_DPI[] = "AdjustWindowRectExForDpi";
const LRESULT CREATE_REFUSED = -1;
const WPARAM SYSCOMMAND_MASK = 0xFFF0; // the low four bits of a system command are the system's

struct WindowClass {
    std::string name;
    WNDPROC procedure;
    HINSTANCE instance;
};

struct Window {
    HWND handle;
    std::string className;
    std::string title;
    DWORD exStyle;
    DWORD ownerProcessId;
    WNDPROC procedure; // NULL for other programs' windows
    int x, y, width, height;
    bool removed;
    bool destroying;
    bool visible;
    bool topMost;
};

struct ScriptedClick {
    int afterEmptyPeeks;
    int hitArea;
};

// A deque keeps each record in place while window procedures create more.
std::deque<Window> g_windows;
std::vector<WindowClass> g_classes;
std::deque<MSG> g_queue;
bool g_quitPosted = false;
int g_quitCode = 0;
int g_closeAt = -1; // the empty peek the scripted close comes at; -1: not armed
uintptr_t g_nextWindow = FIRST_WINDOW;
ATOM g_nextAtom = FIRST_ATOM;
HWND g_foreground = nullptr;
std::vector<HWND> g_activations;
bool g_focusNewWindows = false;
std::deque<ScriptedClick> g_clicks;
int g_emptyPeeks = 0; // since the reset
UINT g_systemDpi = STANDARD_DPI;
bool g_dpiFunctions = true;

bool SameName(const std::string& a, const char* b) {
    std::string other(b);
    if (a.size() != other.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(other[i]))) {
            return false;
        }
    }
    return true;
}

std::string Quoted(const char* text) {
    return text == nullptr ? "NULL" : "\"" + std::string(text) + "\"";
}

std::string MessageName(UINT message) {
    switch (message) {
    case WM_CREATE:
        return "WM_CREATE";
    case WM_DESTROY:
        return "WM_DESTROY";
    case WM_SIZE:
        return "WM_SIZE";
    case WM_ACTIVATE:
        return "WM_ACTIVATE";
    case WM_PAINT:
        return "WM_PAINT";
    case WM_CLOSE:
        return "WM_CLOSE";
    case WM_QUIT:
        return "WM_QUIT";
    case WM_MOUSEACTIVATE:
        return "WM_MOUSEACTIVATE";
    case WM_NCLBUTTONDOWN:
        return "WM_NCLBUTTONDOWN";
    case WM_SYSCOMMAND:
        return "WM_SYSCOMMAND";
    case WM_LBUTTONDOWN:
        return "WM_LBUTTONDOWN";
    }
    return hostplatform::Hex(message);
}

// Every field of a class record, in the record's order.
std::string ClassText(const WNDCLASSEXA* windowClass) {
    if (windowClass == nullptr) {
        return "NULL";
    }
    const WNDCLASSEXA& c = *windowClass;
    return "{cbSize " + std::to_string(c.cbSize) + ", style " + hostplatform::Hex(c.style) +
           ", lpfnWndProc " +
           hostplatform::HandleText(reinterpret_cast<const void*>(c.lpfnWndProc)) +
           ", cbClsExtra " + std::to_string(c.cbClsExtra) + ", cbWndExtra " +
           std::to_string(c.cbWndExtra) + ", hInstance " + hostplatform::HandleText(c.hInstance) +
           ", hIcon " + hostplatform::HandleText(c.hIcon) + ", hCursor " +
           hostplatform::HandleText(c.hCursor) + ", hbrBackground " +
           hostplatform::HandleText(c.hbrBackground) + ", lpszMenuName " + Quoted(c.lpszMenuName) +
           ", lpszClassName " + Quoted(c.lpszClassName) + ", hIconSm " +
           hostplatform::HandleText(c.hIconSm) + "}";
}

// How far the frame at `dpi` reaches out of the client area on each side.
RECT FrameAt(UINT dpi) {
    const int caption =
        static_cast<int>((CAPTION_AT_STANDARD_DPI * dpi + STANDARD_DPI / 2) / STANDARD_DPI);
    return RECT{BORDER, BORDER + caption, BORDER, BORDER};
}

std::string RectText(const RECT& rect) {
    return "{" + std::to_string(rect.left) + ", " + std::to_string(rect.top) + ", " +
           std::to_string(rect.right) + ", " + std::to_string(rect.bottom) + "}";
}

// Windows 10's: the rectangle grown by the frame the window would have at
// `dpi`, whatever the system's own. Every window here has the same frame.
BOOL WINAPI AdjustWindowRectExForDpi(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle, UINT dpi) {
    const std::string before = rect == nullptr ? "NULL" : RectText(*rect);
    BOOL result = FALSE;
    if (rect != nullptr && dpi > 0) {
        const RECT frame = FrameAt(dpi);
        *rect = RECT{rect->left - frame.left, rect->top - frame.top, rect->right + frame.right,
                     rect->bottom + frame.bottom};
        result = TRUE;
    }
    hostplatform::RecordCall(
        "AdjustWindowRectExForDpi(" + before + ", " + hostplatform::Hex(style) + ", " +
        std::to_string(menu) + ", " + hostplatform::Hex(exStyle) + ", " + std::to_string(dpi) +
        ") -> " + std::to_string(result) + (result ? " " + RectText(*rect) : std::string()));
    return result;
}

HWND NewWindowHandle() {
    const uintptr_t value = g_nextWindow;
    g_nextWindow += WINDOW_STEP;
    return reinterpret_cast<HWND>(value);
}

bool Exists(const Window& window) {
    return !window.removed && !hostplatform::ProcessHasEnded(window.ownerProcessId);
}

Window* FindRecord(HWND handle) {
    for (Window& window : g_windows) {
        if (window.handle == handle && Exists(window)) {
            return &window;
        }
    }
    return nullptr;
}

Window* ProgramWindow(HWND handle) {
    Window* window = FindRecord(handle);
    return window != nullptr && window->procedure != nullptr ? window : nullptr;
}

WindowClass* FindClass(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (WindowClass& windowClass : g_classes) {
        if (SameName(windowClass.name, name)) {
            return &windowClass;
        }
    }
    return nullptr;
}

LRESULT Send(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = ProgramWindow(handle);
    if (window == nullptr) {
        return 0;
    }
    const WNDPROC procedure = window->procedure;
    return procedure(handle, message, wParam, lParam);
}

// Makes the window the foreground one, telling the program's windows
// that lose and gain the activation.
void Activate(HWND handle, WPARAM how) {
    if (handle == g_foreground || FindRecord(handle) == nullptr) {
        return;
    }
    const HWND previous = g_foreground;
    g_foreground = handle;
    g_activations.push_back(handle);
    Send(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(handle));
    Send(handle, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(previous));
}

bool ActivatingShowCommand(int showCommand) {
    switch (showCommand) {
    case SW_SHOWNORMAL:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMAXIMIZED:
    case SW_SHOW:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
        return true;
    }
    return false;
}

bool RefusesActivation(LRESULT answer) {
    return answer == MA_NOACTIVATE || answer == MA_NOACTIVATEANDEAT;
}

bool EatsClick(LRESULT answer) {
    return answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT;
}

// Marks the window gone and drops what was queued for it.
void Forget(HWND handle) {
    Window* window = FindRecord(handle);
    if (window != nullptr) {
        window->removed = true;
    }
    if (g_foreground == handle) {
        g_foreground = nullptr;
    }
    for (auto queued = g_queue.begin(); queued != g_queue.end();) {
        queued = queued->hwnd == handle ? g_queue.erase(queued) : queued + 1;
    }
}

bool Admits(const MSG& message, HWND window, UINT filterMin, UINT filterMax) {
    const bool anyMessage = filterMin == 0 && filterMax == 0;
    if (!anyMessage && (message.message < filterMin || message.message > filterMax)) {
        return false;
    }
    return window == nullptr || message.hwnd == window;
}

bool TakeMessage(LPMSG message, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    for (auto queued = g_queue.begin(); queued != g_queue.end(); ++queued) {
        if (Admits(*queued, window, filterMin, filterMax)) {
            *message = *queued;
            if (remove) {
                g_queue.erase(queued);
            }
            return true;
        }
    }
    // The quit message comes only once the posted messages are gone.
    const MSG quit = {nullptr, WM_QUIT, static_cast<WPARAM>(g_quitCode), 0, 0, {0, 0}};
    if (g_quitPosted && Admits(quit, window, filterMin, filterMax)) {
        *message = quit;
        g_quitPosted = !remove;
        return true;
    }
    return false;
}

HWND FirstProgramWindow() {
    for (const Window& window : g_windows) {
        if (window.procedure != nullptr && Exists(window)) {
            return window.handle;
        }
    }
    return nullptr;
}

// The next scripted click, once the queue has been found empty often enough.
bool DeliverScriptedClick() {
    if (g_clicks.empty() || g_emptyPeeks < g_clicks.front().afterEmptyPeeks) {
        return false;
    }
    const HWND window = FirstProgramWindow();
    if (window == nullptr) {
        return false;
    }
    const int hitArea = g_clicks.front().hitArea;
    g_clicks.pop_front();
    const LRESULT answer = Send(window, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(window),
                                MAKELPARAM(hitArea, WM_LBUTTONDOWN));
    if (!RefusesActivation(answer)) {
        Activate(window, WA_CLICKACTIVE);
    }
    if (!EatsClick(answer)) {
        const MSG click =
            hitArea == HTCLIENT
                ? MSG{window, WM_LBUTTONDOWN, 0, 0, 0, {0, 0}}
                : MSG{window, WM_NCLBUTTONDOWN, static_cast<WPARAM>(hitArea), 0, 0, {0, 0}};
        g_queue.push_back(click);
    }
    return true;
}

// The scripted close, once the queue has been found empty often enough.
bool PostScriptedClose() {
    if (g_closeAt < 0 || g_emptyPeeks < g_closeAt) {
        return false;
    }
    g_closeAt = -1;
    const HWND window = FirstProgramWindow();
    if (window != nullptr) {
        g_queue.push_back(MSG{window, WM_CLOSE, 0, 0, 0, {0, 0}});
    }
    return window != nullptr;
}

// SetActiveWindow and SetFocus: the window activated, the one active before
// returned and written down with the call's name.
HWND ActivateInsteadOf(const char* call, HWND handle) {
    const HWND previous = g_foreground;
    Activate(handle, WA_ACTIVE);
    hostplatform::RecordCall(std::string(call) + "(" + hostplatform::HandleText(handle) + ") -> " +
                             hostplatform::HandleText(previous));
    return previous;
}

} // namespace

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass) {
    ATOM atom = 0;
    if (windowClass != nullptr && windowClass->cbSize == sizeof(WNDCLASSEXA) &&
        windowClass->lpfnWndProc != nullptr && windowClass->lpszClassName != nullptr &&
        FindClass(windowClass->lpszClassName) == nullptr) {
        g_classes.push_back(WindowClass{windowClass->lpszClassName, windowClass->lpfnWndProc,
                                        windowClass->hInstance});
        atom = g_nextAtom++;
    }
    hostplatform::RecordCall("RegisterClassExA(" + ClassText(windowClass) + ") -> " +
                             hostplatform::Hex(atom));
    return atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    BOOL result = FALSE;
    const WindowClass* windowClass = FindClass(className);
    if (windowClass != nullptr && windowClass->instance == instance) {
        bool inUse = false;
        for (const Window& window : g_windows) {
            inUse = inUse || (window.procedure != nullptr && Exists(window) &&
                              SameName(window.className, className));
        }
        if (!inUse) {
            g_classes.erase(g_classes.begin() + (windowClass - g_classes.data()));
            result = TRUE;
        }
    }
    hostplatform::RecordCall("UnregisterClassA(" + Quoted(className) + ", " +
                             hostplatform::HandleText(instance) + ") -> " + std::to_string(result));
    return result;
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID parameter) {
    HWND handle = nullptr;
    const WindowClass* windowClass = FindClass(className);
    if (windowClass != nullptr) {
        handle = NewWindowHandle();
        const bool defaultPlace = x == CW_USEDEFAULT;
        const bool defaultSize = width == CW_USEDEFAULT;
        g_windows.push_back(
            Window{handle, windowClass->name, windowName ? windowName : "", exStyle,
                   PROGRAM_PROCESS_ID, windowClass->procedure, defaultPlace ? DEFAULT_X : x,
                   defaultPlace ? DEFAULT_Y : y, defaultSize ? DEFAULT_WIDTH : width,
                   defaultSize ? DEFAULT_HEIGHT : height, false, false, false, false});
        if (Send(handle, WM_CREATE, 0, 0) == CREATE_REFUSED) {
            DestroyWindow(handle);
            handle = nullptr;
        }
    }
    const auto coordinate = [](int value) {
        return value == CW_USEDEFAULT ? std::string("CW_USEDEFAULT") : std::to_string(value);
    };
    hostplatform::RecordCall(
        "CreateWindowExA(" + hostplatform::Hex(exStyle) + ", " + Quoted(className) + ", " +
        Quoted(windowName) + ", " + hostplatform::Hex(style) + ", " + coordinate(x) + ", " +
        coordinate(y) + ", " + coordinate(width) + ", " + coordinate(height) + ", " +
        hostplatform::HandleText(parent) + ", " + hostplatform::HandleText(menu) + ", " +
        hostplatform::HandleText(instance) + ", " + hostplatform::HandleText(parameter) + ") -> " +
        hostplatform::HandleText(handle));
    return handle;
}

BOOL WINAPI DestroyWindow(HWND handle) {
    Window* window = ProgramWindow(handle);
    BOOL result = FALSE;
    if (window != nullptr && !window->destroying) {
        window->destroying = true;
        Send(handle, WM_DESTROY, 0, 0);
        Forget(handle);
        result = TRUE;
    }
    hostplatform::RecordCall("DestroyWindow(" + hostplatform::HandleText(handle) + ") -> " +
                             std::to_string(result));
    return result;
}

BOOL WINAPI ShowWindow(HWND handle, int showCommand) {
    Window* window = ProgramWindow(handle);
    BOOL wasVisible = FALSE;
    if (window != nullptr) {
        wasVisible = window->visible ? TRUE : FALSE;
        window->visible = showCommand != SW_HIDE;
        const bool takesInput = (window->exStyle & WS_EX_NOACTIVATE) == 0;
        const bool focusedAsNew = g_focusNewWindows && takesInput && !wasVisible && window->visible;
        if (ActivatingShowCommand(showCommand) || focusedAsNew) {
            Activate(handle, WA_ACTIVE);
        }
    }
    hostplatform::RecordCall("ShowWindow(" + hostplatform::HandleText(handle) + ", " +
                             std::to_string(showCommand) + ") -> " + std::to_string(wasVisible));
    return wasVisible;
}

// A shown window's whole client area needs painting, so UpdateWindow sends
// WM_PAINT straight to it; nothing else ever invalidates it here.
BOOL WINAPI UpdateWindow(HWND handle) {
    const Window* window = ProgramWindow(handle);
    const BOOL result = window != nullptr ? TRUE : FALSE;
    if (window != nullptr && window->visible) {
        Send(handle, WM_PAINT, 0, 0);
    }
    hostplatform::RecordCall("UpdateWindow(" + hostplatform::HandleText(handle) + ") -> " +
                             std::to_string(result));
    return result;
}

BOOL WINAPI SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    Window* window = ProgramWindow(handle);
    if (window != nullptr) {
        const bool reorder = (flags & SWP_NOZORDER) == 0;
        if (reorder && insertAfter == HWND_TOPMOST) {
            window->topMost = true;
        } else if (reorder && insertAfter == HWND_NOTOPMOST) {
            window->topMost = false;
        }
        if ((flags & SWP_NOMOVE) == 0) {
            window->x = x;
            window->y = y;
        }
        if ((flags & SWP_NOSIZE) == 0) {
            window->width = cx;
            window->height = cy;
        }
        if ((flags & SWP_NOACTIVATE) == 0) {
            Activate(handle, WA_ACTIVE);
        }
    }
    const BOOL result = window != nullptr ? TRUE : FALSE;
    const std::string after =
        insertAfter == HWND_TOPMOST ? "HWND_TOPMOST" : hostplatform::HandleText(insertAfter);
    hostplatform::RecordCall("SetWindowPos(" + hostplatform::HandleText(handle) + ", " + after +
                             ", " + std::to_string(x) + ", " + std::to_string(y) + ", " +
                             std::to_string(cx) + ", " + std::to_string(cy) + ", " +
                             hostplatform::Hex(flags) + ") -> " + std::to_string(result));
    return result;
}

BOOL WINAPI GetClientRect(HWND handle, LPRECT rect) {
    int width = 0;
    int height = 0;
    const BOOL result = rect != nullptr && hostplatform::ClientSize(handle, &width, &height);
    if (result) {
        *rect = RECT{0, 0, width, height};
    }
    hostplatform::RecordCall("GetClientRect(" + hostplatform::HandleText(handle) + ") -> " +
                             std::to_string(result) +
                             (result ? " " + RectText(*rect) : std::string()));
    return result;
}

BOOL WINAPI SetForegroundWindow(HWND handle) {
    const BOOL result = FindRecord(handle) != nullptr ? TRUE : FALSE;
    Activate(handle, WA_ACTIVE);
    hostplatform::RecordCall("SetForegroundWindow(" + hostplatform::HandleText(handle) + ") -> " +
                             std::to_string(result));
    return result;
}

HWND WINAPI SetActiveWindow(HWND handle) {
    return ActivateInsteadOf("SetActiveWindow", handle);
}

// Every window here is top-level, so focusing one activates it.
HWND WINAPI SetFocus(HWND handle) {
    return ActivateInsteadOf("SetFocus", handle);
}

HWND WINAPI GetForegroundWindow() {
    hostplatform::RecordCall("GetForegroundWindow() -> " + hostplatform::HandleText(g_foreground));
    return g_foreground;
}

BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax,
                         UINT removeMessage) {
    const bool remove = (removeMessage & PM_REMOVE) != 0;
    bool taken = TakeMessage(message, window, filterMin, filterMax, remove);
    if (!taken && DeliverScriptedClick()) {
        taken = TakeMessage(message, window, filterMin, filterMax, remove);
    }
    if (!taken && PostScriptedClose()) {
        taken = TakeMessage(message, window, filterMin, filterMax, remove);
    }
    if (!taken) {
        ++g_emptyPeeks;
    }
    // The record's address is the caller's stack; only whether there is one matters.
    hostplatform::RecordCall(std::string("PeekMessageA(") + (message == nullptr ? "NULL" : "&MSG") +
                             ", " + hostplatform::HandleText(window) + ", " +
                             std::to_string(filterMin) + ", " + std::to_string(filterMax) + ", " +
                             hostplatform::Hex(removeMessage) + ") -> " +
                             (taken ? "1 " + MessageName(message->message) : std::string("0")));
    return taken ? TRUE : FALSE;
}

// No keyboard input ever arrives, so there are no characters to make.
BOOL WINAPI TranslateMessage(const MSG* message) {
    hostplatform::RecordCall("TranslateMessage(" + MessageName(message->message) + ") -> 0");
    return FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG* message) {
    const LRESULT result = message->hwnd == nullptr ? 0
                                                    : Send(message->hwnd, message->message,
                                                           message->wParam, message->lParam);
    hostplatform::RecordCall("DispatchMessageA(" + MessageName(message->message) + ") -> " +
                             std::to_string(result));
    return result;
}

void WINAPI PostQuitMessage(int exitCode) {
    g_quitPosted = true;
    g_quitCode = exitCode;
    hostplatform::RecordCall("PostQuitMessage(" + std::to_string(exitCode) + ")");
}

// Messages for other programs' windows are accepted and go nowhere.
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const Window* target = window == nullptr ? nullptr : FindRecord(window);
    BOOL result = window == nullptr || target != nullptr ? TRUE : FALSE;
    if (window == nullptr || (target != nullptr && target->procedure != nullptr)) {
        g_queue.push_back(MSG{window, message, wParam, lParam, 0, {0, 0}});
    }
    hostplatform::RecordCall("PostMessageA(" + hostplatform::HandleText(window) + ", " +
                             MessageName(message) + ", " + std::to_string(wParam) + ", " +
                             std::to_string(lParam) + ") -> " + std::to_string(result));
    return result;
}

// A press on the close button closes at once: there is no mouse to track to
// its release.
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM) {
    LRESULT result = 0;
    if (message == WM_MOUSEACTIVATE) {
        result = MA_ACTIVATE;
    } else if (message == WM_NCLBUTTONDOWN && wParam == HTCLOSE) {
        Send(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (message == WM_SYSCOMMAND && (wParam & SYSCOMMAND_MASK) == SC_CLOSE) {
        Send(window, WM_CLOSE, 0, 0);
    } else if (message == WM_CLOSE) {
        DestroyWindow(window);
    }
    hostplatform::RecordCall("DefWindowProcA(" + hostplatform::HandleText(window) + ", " +
                             MessageName(message) + ") -> " + std::to_string(result));
    return result;
}

HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName) {
    HWND found = nullptr;
    for (auto window = g_windows.rbegin(); window != g_windows.rend() && !found; ++window) {
        if (Exists(*window) && (className == nullptr || SameName(window->className, className)) &&
            (windowName == nullptr || SameName(window->title, windowName))) {
            found = window->handle;
        }
    }
    hostplatform::RecordCall("FindWindowA(" + Quoted(className) + ", " + Quoted(windowName) +
                             ") -> " + hostplatform::HandleText(found));
    return found;
}

DWORD WINAPI GetWindowThreadProcessId(HWND handle, LPDWORD processId) {
    const Window* window = FindRecord(handle);
    // A thread id of the owner's, made up but steady.
    const DWORD threadId = window == nullptr ? 0 : window->ownerProcessId + 2;
    if (window != nullptr && processId != nullptr) {
        *processId = window->ownerProcessId;
    }
    hostplatform::RecordCall(
        "GetWindowThreadProcessId(" + hostplatform::HandleText(handle) + ") -> " +
        std::to_string(threadId) + ", process " +
        (window == nullptr ? std::string("unknown") : std::to_string(window->ownerProcessId)));
    return threadId;
}

BOOL WINAPI SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (rect == nullptr) {
        return FALSE;
    }
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

namespace hostplatform {

FARPROC User32Export(LPCSTR name) {
    if (g_dpiFunctions && std::string(name) == ADJUST_FOR_DPI) {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&AdjustWindowRectExForDpi));
    }
    return nullptr;
}

HWND AddWindow(const std::string& className, const std::string& title, DWORD ownerProcessId) {
    const HWND handle = NewWindowHandle();
    g_windows.push_back(Window{handle, className, title, 0, ownerProcessId, nullptr, 0, 0, 0, 0,
                               false, false, true, false});
    return handle;
}

void RemoveWindow(HWND window) {
    Forget(window);
}

std::vector<HWND> ProgramWindows() {
    std::vector<HWND> windows;
    for (const Window& window : g_windows) {
        if (window.procedure != nullptr) {
            windows.push_back(window.handle);
        }
    }
    return windows;
}

bool WindowExists(HWND window) {
    return FindRecord(window) != nullptr;
}

bool WindowVisible(HWND window) {
    const Window* record = FindRecord(window);
    return record != nullptr && record->visible;
}

bool WindowTopMost(HWND window) {
    const Window* record = FindRecord(window);
    return record != nullptr && record->topMost;
}

bool ClientSize(HWND window, int* width, int* height) {
    const Window* record = FindRecord(window);
    if (record == nullptr) {
        return false;
    }
    const RECT frame = FrameAt(g_systemDpi);
    *width = std::max(record->width - frame.left - frame.right, 0);
    *height = std::max(record->height - frame.top - frame.bottom, 0);
    return true;
}

bool WindowPlace(HWND window, RECT* place) {
    const Window* record = FindRecord(window);
    if (record == nullptr) {
        return false;
    }
    *place = RECT{record->x, record->y, record->x + record->width, record->y + record->height};
    return true;
}

void SetSystemDpi(UINT dpi) {
    g_systemDpi = dpi;
}

void DropDpiFunctions() {
    g_dpiFunctions = false;
}

void CloseWindowAfterIdlePasses(int passes) {
    g_closeAt = g_emptyPeeks + passes;
}

void SetForeground(HWND window) {
    g_foreground = window;
}

HWND ForegroundWindow() {
    return g_foreground;
}

std::vector<HWND> Activations() {
    return g_activations;
}

void FocusNewWindows(bool focus) {
    g_focusNewWindows = focus;
}

void ClickWindowAfterIdlePasses(int passes, int hitArea) {
    g_clicks.push_back(ScriptedClick{passes, hitArea});
}

bool WindowOnTaskbar(HWND window) {
    const Window* record = FindRecord(window);
    if (record == nullptr || !record->visible) {
        return false;
    }
    const bool leavesTaskbar = (record->exStyle & (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE)) != 0;
    return (record->exStyle & WS_EX_APPWINDOW) != 0 || !leavesTaskbar;
}

void ResetWindowWorld() {
    g_windows.clear();
    g_classes.clear();
    g_queue.clear();
    g_quitPosted = false;
    g_quitCode = 0;
    g_closeAt = -1;
    g_nextWindow = FIRST_WINDOW;
    g_nextAtom = FIRST_ATOM;
    g_foreground = nullptr;
    g_activations.clear();
    g_focusNewWindows = false;
    g_clicks.clear();
    g_emptyPeeks = 0;
    g_systemDpi = STANDARD_DPI;
    g_dpiFunctions = true;
}

} // namespace hostplatform
