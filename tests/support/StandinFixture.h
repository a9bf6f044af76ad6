#pragma once

// A test over the stand-in platform starts from an empty world and must leave
// the handle table tidy: nothing closed twice or never opened, nothing left
// open once the program has let go of everything.

#include "standin/CallLog.h"
#include "standin/World.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class StandinTest : public ::testing::Test {
  protected:
    void SetUp() override { standin::ResetWorld(); }

    void TearDown() override {
        EXPECT_EQ(standin::HandleErrors(), std::vector<std::string>{});
        EXPECT_EQ(standin::OpenHandleCount(), 0) << "handles left open at the end";
    }
};
