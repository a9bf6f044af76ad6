#pragma once

// Each part of the host platform puts its own state back when hostplatform::ResetWorld
// starts the world afresh.
namespace hostplatform {
void ResetKernelWorld();    // Kernel32.cpp
void ResetWindowWorld();    // User32.cpp
void ResetDirect3DWorld();  // Direct3D9.cpp
void ResetD3DXWorld();      // D3DX9.cpp
void ResetObjectRegistry(); // ObjectRegistry.cpp
} // namespace hostplatform
