// The least any Direct3D 9 HUD at the HUD's pacing must do: a window the
// HUD's size, a windowed device on it, and then clear, present and sleep
// 20 ms in a loop. The HUD's figures are given as ratios to this one's.

#include <windows.h>

#include <d3d9.h>

namespace {

const int FLOOR_WIDTH = 340;
const int FLOOR_HEIGHT = 200;
const DWORD FLOOR_PAUSE_MS = 20;

LRESULT CALLBACK FloorWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    HINSTANCE instance = GetModuleHandleA(NULL);
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_CLASSDC;
    windowClass.lpfnWndProc = FloorWndProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "Tavrel floor";
    RegisterClassExA(&windowClass);
    HWND window =
        CreateWindowExA(0, "Tavrel floor", "Tavrel floor", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, FLOOR_WIDTH, FLOOR_HEIGHT, NULL, NULL, instance, NULL);

    IDirect3D9* direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (direct3d == NULL) {
        return 1;
    }
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    IDirect3DDevice9* device = NULL;
    if (FAILED(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                      D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters, &device))) {
        direct3d->Release();
        return 1;
    }
    ShowWindow(window, SW_SHOWDEFAULT);

    MSG message = {};
    while (message.message != WM_QUIT) {
        if (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        } else {
            device->Clear(0, NULL, D3DCLEAR_TARGET, 0xFF88AAEE, 1.0f, 0);
            device->Present(NULL, NULL, NULL, NULL);
            Sleep(FLOOR_PAUSE_MS);
        }
    }
    device->Release();
    direct3d->Release();
    return 0;
}
