#pragma once

// Scripting and reading the host platform's Direct3D 9 and D3DX 9 from tests: the
// failures to play, the objects with their reference counts, the misuse the
// host platform noticed, and the frames the program presented.
//
// Objects are named in the call log by kind and creation order since
// ResetWorld: "Direct3D", "Device", "Line1".."Line6", "Font", "Sprite" (a
// second one of a kind gets a number too: "Device2", "Font2"). Every call is
// logged as "Object.Method(arguments) -> result", HRESULTs in hex ("-> 0x0"),
// colours as 0xAARRGGBB, points as (x,y) in shortest form, so a log reads as
// a table.

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hostplatform {

// Failures, each scripted until ResetWorld.
void FailDirect3DCreate9();       // Direct3DCreate9 answers NULL
void FailCreateDevice();          // CreateDevice answers D3DERR_NOTAVAILABLE
void FailCreateLine(int nth);     // the nth D3DXCreateLine call (from 1) fails
void FailCreateFont();            // D3DXCreateFontA fails
void FailCreateSprite();          // D3DXCreateSprite answers E_OUTOFMEMORY
void FailSpriteBegins(int count); // the next `count` sprite Begins answer E_OUTOFMEMORY
void FailBeginScenes(int count);  // the next `count` BeginScene calls fail
// What every ID3DXLine::Draw answers. A failing Draw draws nothing: E_NOTIMPL
// plays Wine's D3DX, which has no line drawing.
void SetLineDrawResult(HRESULT result);
// The device is lost from now on: Present answers D3DERR_DEVICELOST and
// nothing is drawn. TestCooperativeLevel answers D3DERR_DEVICELOST `lostTests`
// times, then D3DERR_DEVICENOTRESET until a Reset succeeds (or, without
// `needsReset`, D3D_OK and the device simply comes back).
void LoseDevice(int lostTests, bool needsReset = true);
void FailResets(int count); // the next `count` Reset calls fail

// Every object created since ResetWorld, in creation order, with its count.
struct GraphicsObject {
    std::string name;
    int references;
};
std::vector<GraphicsObject> GraphicsObjects();

// Misuse the host platform noticed: a Release or any call on a released object,
// unbalanced scenes or line or sprite Begin/End, drawing outside a scene,
// text through a sprite not begun, a Reset with D3DX objects not told of the
// lost device, unsupported arguments.
std::vector<std::string> GraphicsErrors();

// A picture in X8R8G8B8: one 0xFFRRGGBB word per pixel, rows top to bottom.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The first and last x of the pixels of exactly `colour` on row y of
// `frame`; (-1, -1) when there is none.
std::pair<int, int> RunOfColour(const Frame& frame, int y, uint32_t colour);

// What the last successful Present showed; empty before the first.
const Frame& PresentedFrame();
int PresentedFrameCount();

// Writes `frame` as an 8-bit RGB PNG. False when the file cannot be written.
bool WritePng(const Frame& frame, const std::string& path);

} // namespace hostplatform
