#pragma once

// A test over the host platform starts from an empty world and must leave
// the handle table tidy: nothing closed twice or never opened, nothing left
// open once the program has let go of everything.

#include "shell/OverlayCycle.h"
#include "hostplatform/CallLog.h"
#include "hostplatform/Graphics.h"
#include "hostplatform/World.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class HostPlatformTest : public ::testing::Test {
  protected:
    void SetUp() override { hostplatform::ResetWorld(); }

    void TearDown() override {
        EXPECT_EQ(hostplatform::HandleErrors(), std::vector<std::string>{});
        EXPECT_EQ(hostplatform::OpenHandleCount(), 0) << "handles left open at the end";
    }
};

// A test of the game link starts from the state at process start, and lets
// go of a game still held at its end, as the window procedure does when the
// HUD closes; anything else left open is the program's fault.
class GameLinkTest : public HostPlatformTest {
  protected:
    void SetUp() override {
        HostPlatformTest::SetUp();
        g_overlay = OverlayState{};
    }

    void TearDown() override {
        if (g_overlay.gameProcess != NULL) {
            CloseHandle(g_overlay.gameProcess);
            g_overlay.gameProcess = NULL;
        }
        HostPlatformTest::TearDown();
    }
};

// No graphics object is held any more and none was misused.
inline void ExpectGraphicsReleased() {
    EXPECT_EQ(hostplatform::GraphicsErrors(), std::vector<std::string>{});
    for (const hostplatform::GraphicsObject& object : hostplatform::GraphicsObjects()) {
        EXPECT_EQ(object.references, 0) << object.name << " not released";
    }
}

// A test that makes graphics starts from the state at process start and ends
// with every graphics object released, by the program or by the test itself.
class GraphicsTest : public HostPlatformTest {
  protected:
    void SetUp() override {
        HostPlatformTest::SetUp();
        g_overlay = OverlayState{};
    }

    void TearDown() override {
        ExpectGraphicsReleased();
        HostPlatformTest::TearDown();
    }
};
