// The rig's probe: a small console program that looks at the HUD from the
// outside, as another program on the same desktop would, and ends; or holds
// the desktop for the rig's other programs.
//
//   hud-probe --hud-window     the class, title, outer size, client size,
//                              top-most flag, activation styles of the HUD's
//                              window and whether it is the foreground window
//   hud-probe --glyphs TEXT    the glyphs of TEXT in the font the HUD asks for
//   hud-probe --close-hud      post WM_CLOSE to the HUD's window
//   hud-probe --desktop        make a window of its own and keep it, taking
//                              its messages, until ended
//
// Each answer starts "ok" or "error"; the exit code is 0 for "ok".

#include <windows.h>

#include "Answer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Written out apart from shell/WinMain.cpp and hud/Renderer.cpp on purpose:
// a wrong copy fails a test.
const char* const HUD_WINDOW_CLASS = "Tavrel HUD";
const char* const PROBE_WINDOW_CLASS = "Tavrel HUD probe";
// The HUD asks for this height, bold, fixed pitch, face "Arial".
const int HUD_FONT_HEIGHT = 17;

// The HUD's font as the system gives it: face, advance and each glyph's
// coverage (0..64), one "glyph" line and then its rows of hex levels, so a
// test can tell the HUD's digits apart by their shapes.
int PrintGlyphs(const char* characters) {
    HDC dc = CreateCompatibleDC(NULL);
    HFONT font =
        CreateFontA(HUD_FONT_HEIGHT, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH, "Arial");
    if (dc == NULL || font == NULL) {
        Answer("error no font");
        return 1;
    }
    SelectObject(dc, font);
    char face[LF_FACESIZE] = "";
    GetTextFaceA(dc, sizeof face, face);
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    Answer("ok face %s height %ld ascent %ld advance %ld", face, metrics.tmHeight, metrics.tmAscent,
           metrics.tmAveCharWidth);
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    static uint8_t bitmap[64 * 64];
    for (const char* c = characters; *c != '\0'; ++c) {
        GLYPHMETRICS glyph = {};
        const DWORD size = GetGlyphOutlineA(dc, static_cast<unsigned char>(*c), GGO_GRAY8_BITMAP,
                                            &glyph, sizeof bitmap, bitmap, &identity);
        if (size == GDI_ERROR) {
            Answer("error no glyph for '%c'", *c);
            return 1;
        }
        const UINT width = size == 0 ? 0 : glyph.gmBlackBoxX;
        const UINT height = size == 0 ? 0 : glyph.gmBlackBoxY;
        Answer("glyph %c %u %u %ld %ld %d", *c, width, height, glyph.gmptGlyphOrigin.x,
               glyph.gmptGlyphOrigin.y, glyph.gmCellIncX);
        // Rows of the bitmap are padded to whole 32-bit words.
        const UINT pitch = (width + 3) & ~3u;
        for (UINT y = 0; y < height; ++y) {
            for (UINT x = 0; x < width; ++x) {
                std::printf("%02X", bitmap[y * pitch + x]);
            }
            Answer("");
        }
    }
    DeleteObject(font);
    DeleteDC(dc);
    return 0;
}

// What the HUD's window is as the system shows it to another program.
int PrintHudWindow() {
    HWND hud = FindWindowA(HUD_WINDOW_CLASS, NULL);
    if (hud == NULL) {
        Answer("error no HUD window");
        return 1;
    }
    char className[256] = "";
    char title[256] = "";
    GetClassNameA(hud, className, sizeof className);
    GetWindowTextA(hud, title, sizeof title);
    RECT outer = {};
    GetWindowRect(hud, &outer);
    // What the frame leaves of the window: each Wine's frame and Windows'
    // own differ.
    RECT client = {};
    GetClientRect(hud, &client);
    const LONG extendedStyle = GetWindowLongA(hud, GWL_EXSTYLE);
    const auto has = [extendedStyle](LONG style) { return (extendedStyle & style) != 0 ? 1 : 0; };
    Answer("ok class \"%s\" title \"%s\" size %ldx%ld client %ldx%ld topmost %d noactivate %d "
           "appwindow %d foreground %d",
           className, title, outer.right - outer.left, outer.bottom - outer.top,
           client.right - client.left, client.bottom - client.top, has(WS_EX_TOPMOST),
           has(WS_EX_NOACTIVATE), has(WS_EX_APPWINDOW), GetForegroundWindow() == hud ? 1 : 0);
    return 0;
}

int PostCloseToHud() {
    HWND hud = FindWindowA(HUD_WINDOW_CLASS, NULL);
    if (hud == NULL || !PostMessageA(hud, WM_CLOSE, 0, 0)) {
        Answer("error no HUD window");
        return 1;
    }
    Answer("ok posted");
    return 0;
}

} // namespace

// Holds the Wine session's desktop: a window, never shown, whose messages it
// takes until it is ended. "error no desktop" when no window can be made, as
// when Wine stopped waiting for its desktop process.
int HoldDesktop() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = PROBE_WINDOW_CLASS;
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, PROBE_WINDOW_CLASS, "", WS_OVERLAPPED, 0, 0, 1, 1, NULL, NULL,
                                  windowClass.hInstance, NULL);
    if (window == NULL) {
        Answer("error no desktop");
        return 1;
    }
    Answer("ok desktop");
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        DispatchMessageA(&message);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--hud-window") == 0) {
        return PrintHudWindow();
    }
    if (argc == 3 && std::strcmp(argv[1], "--glyphs") == 0) {
        return PrintGlyphs(argv[2]);
    }
    if (argc == 2 && std::strcmp(argv[1], "--close-hud") == 0) {
        return PostCloseToHud();
    }
    if (argc == 2 && std::strcmp(argv[1], "--desktop") == 0) {
        return HoldDesktop();
    }
    std::fprintf(stderr, "usage: %s --hud-window | --glyphs TEXT | --close-hud | --desktop\n",
                 argv[0]);
    return 2;
}
