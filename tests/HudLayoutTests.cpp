/*
 * Checks where an overlay's bars end and which texts it shows for one sample of steering,
 * throttle, brake, handbrake and clutch. The bar tests pass a sample to UpdateBarEnds and then
 * read the shared HudLayout table; that order matters, because an earlier test leaves its own bar
 * ends behind. The text tests ask HudTextFor for an item by index and take its place and alignment
 * from HudTexts at the same index. Coordinates are compared exactly, single-precision rounding
 * included.
 */
#include "hud/HudLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Inputs left out are 0. Arguments are positional, so a test that sets only the clutch still has
// to spell out the ones before it.
InputSample Sample(int32_t steer, int32_t throttle = 0, int32_t brake = 0, int32_t handbrake = 0,
                   int32_t clutch = 0) {
    return InputSample{steer, throttle, brake, handbrake, clutch};
}

// Same steps in native single-precision arithmetic, each forced through a
// float variable so no excess precision can survive between them.
float SteerEndInSingleArithmetic(int32_t steer) {
    // 0.01 is a double, so the product is formed in double and rounded to single once, here. For
    // steer -37 the four steps give about -0.37, 0.63, 31.5 and 71.5.
    volatile float fraction = static_cast<float>(steer * 0.01);
    volatile float shifted = fraction + 1.0f;
    volatile float scaled = shifted * 50.0f;
    volatile float end = scaled + 40.0f;
    return end;
}

TEST(HudLayout, PanelAndBarsCoverTheirBands) {
    // Written out apart from hud/HudLayout.cpp on purpose: a wrong copy fails a test.
    struct Band {
        HudSegmentIndex segment;
        float left, top, bottom;
        HudColour colour;
    };
    const Band bands[] = {
        {HUD_PANEL, 30, 12, 152, 0x66000000},          {HUD_STEER_BAR, 90, 22, 38, 0xFF1133CC},
        {HUD_THROTTLE_BAR, 40, 48, 64, 0xFF11CC33},    {HUD_BRAKE_BAR, 40, 74, 90, 0xFFCC1133},
        {HUD_HANDBRAKE_BAR, 40, 100, 116, 0xFFCC1133}, {HUD_CLUTCH_BAR, 40, 126, 142, 0xFF11CC33},
    };
    UpdateBarEnds(Sample(0));
    for (const Band& band : bands) {
        const HudSegment& s = HudLayout[band.segment];
        EXPECT_EQ(s.start.x, band.left) << band.segment;
        EXPECT_EQ(s.start.y, s.end.y) << band.segment;
        // The band reaches half the width to either side of the segment's y: for the panel, 12 to
        // 152 means y 82 and a half width of 70.
        EXPECT_EQ(s.start.y - s.width / 2, band.top) << band.segment;
        EXPECT_EQ(s.start.y + s.width / 2, band.bottom) << band.segment;
        EXPECT_EQ(s.colour, band.colour) << band.segment;
    }
    EXPECT_EQ(HudLayout[HUD_PANEL].end.x, 200.0f);
}

TEST(HudLayout, SteerEndForEverySteerValue) {
    std::vector<int> offHalfway;
    for (int steer = -128; steer <= 127; ++steer) {
        UpdateBarEnds(Sample(steer));
        const float end = HudLayout[HUD_STEER_BAR].end.x;
        // Fatal and exact, so the loop stops at the first steer value whose end differs even in
        // the last bit.
        ASSERT_EQ(end, SteerEndInSingleArithmetic(steer)) << "steer " << steer;
        // Multiples of 0.5 in this range are exact singles, so any difference found below comes
        // from the rounded steps and not from this line.
        const float halfway = 90.0f + static_cast<float>(steer) / 2.0f;
        if (end != halfway) {
            offHalfway.push_back(steer);
            // At most two units in the last place away.
            const float ulp = std::nextafter(halfway, 1000.0f) - halfway;
            EXPECT_LE(std::fabs(end - halfway), 2 * ulp) << "steer " << steer;
        }
    }
    // Computing 90 + steer / 2 directly would leave this list empty, so the count also guards the
    // order and precision of the steps.
    EXPECT_EQ(offHalfway.size(), 12u);

    struct Named {
        int32_t steer;
        float end;
    };
    const Named named[] = {{0, 90.0f},    {-37, 71.5f},       {-100, 40.0f},   {100, 140.0f},
                           {127, 153.5f}, {-128, 26.000002f}, {66, 123.00001f}};
    for (const Named& n : named) {
        UpdateBarEnds(Sample(n.steer));
        EXPECT_EQ(HudLayout[HUD_STEER_BAR].end.x, n.end) << "steer " << n.steer;
    }
}

TEST(HudLayout, PedalEndsAreUnclampedAndExactUpToTwoTo24) {
    // Adding the bars' left edge of 40 to this gives exactly 2^24, up to which every whole number
    // is an exact single.
    const int32_t exactLimit = (1 << 24) - 40;
    const int32_t pedals[] = {0, 1, 50, 82, 100, 101, 250, -1, -40, -100, exactLimit, -exactLimit};
    for (int32_t pedal : pedals) {
        UpdateBarEnds(Sample(0, pedal, pedal, pedal, pedal));
        // The sum is taken in int, which holds for the values listed above. The int32 maximum
        // would overflow here, so it is checked further down against a literal.
        const float expected = static_cast<float>(pedal + 40);
        // Walks the segments by number, so the pedal bars have to stay consecutive from throttle
        // to clutch.
        for (int segment = HUD_THROTTLE_BAR; segment <= HUD_CLUTCH_BAR; ++segment) {
            EXPECT_EQ(HudLayout[segment].end.x, expected) << "pedal " << pedal;
            EXPECT_EQ(HudLayout[segment].start.x, 40.0f);
        }
    }
    // Past 2^24 the end rounds to the nearest single: 2^24 + 1 ties to 2^24.
    UpdateBarEnds(Sample(0, exactLimit + 1));
    EXPECT_EQ(HudLayout[HUD_THROTTLE_BAR].end.x, 16777216.0f);
    // 2147483647 + 40 lies just above 2^31, where singles are 256 apart, so it rounds down to
    // 2^31. A sum wrapped to 32 bits would come out negative instead.
    UpdateBarEnds(Sample(0, std::numeric_limits<int32_t>::max()));
    EXPECT_EQ(HudLayout[HUD_THROTTLE_BAR].end.x, 2147483648.0f);
}

TEST(HudLayout, EachBarFollowsItsOwnInput) {
    // The inputs all differ, so a bar that follows the wrong one shows up. Steer -20 ends at 90 -
    // 10 = 80, and a pedal ends at its value plus 40.
    UpdateBarEnds(Sample(-20, 10, 20, 30, 40));
    EXPECT_EQ(HudLayout[HUD_STEER_BAR].end.x, 80.0f);
    EXPECT_EQ(HudLayout[HUD_THROTTLE_BAR].end.x, 50.0f);
    EXPECT_EQ(HudLayout[HUD_BRAKE_BAR].end.x, 60.0f);
    EXPECT_EQ(HudLayout[HUD_HANDBRAKE_BAR].end.x, 70.0f);
    EXPECT_EQ(HudLayout[HUD_CLUTCH_BAR].end.x, 80.0f);
}

// Holds the text as a std::string copy, because HudTextFor returns the same buffer for several
// items and a kept pointer would show whatever was written last.
struct DrawnText {
    std::string text;
    HudRect rect;
    HudAlignment alignment;
};

std::vector<DrawnText> TextsFor(const InputSample& sample) {
    std::vector<DrawnText> drawn;
    for (int i = 0; i < HUD_TEXT_COUNT; ++i) {
        drawn.push_back({HudTextFor(i, sample), HudTexts[i].rect, HudTexts[i].alignment});
    }
    return drawn;
}

void ExpectTexts(const InputSample& sample, const std::vector<DrawnText>& expected) {
    const std::vector<DrawnText> drawn = TextsFor(sample);
    // A fatal failure leaves only this helper, not the calling test, but that is enough to keep
    // the loop from indexing past the shorter list.
    ASSERT_EQ(drawn.size(), expected.size());
    for (size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(drawn[i].text, expected[i].text) << "text " << i;
        EXPECT_EQ(drawn[i].rect.left, expected[i].rect.left) << "text " << i;
        EXPECT_EQ(drawn[i].rect.top, expected[i].rect.top) << "text " << i;
        EXPECT_EQ(drawn[i].rect.right, expected[i].rect.right) << "text " << i;
        EXPECT_EQ(drawn[i].rect.bottom, expected[i].rect.bottom) << "text " << i;
        EXPECT_EQ(drawn[i].alignment, expected[i].alignment) << "text " << i;
    }
}

TEST(HudTexts, AllZeroSampleInDrawingOrder) {
    // The position in this list is the item index: labels at 0 to 4, the side letter at 5, values
    // at 6 to 10. The item numbers used in the tests below rest on this order.
    ExpectTexts(Sample(0), {
                               {"Steer", {40, 22, 140, 38}, HUD_ALIGN_CENTRE},
                               {"Throttle", {40, 48, 140, 64}, HUD_ALIGN_CENTRE},
                               {"Brake", {40, 74, 140, 90}, HUD_ALIGN_CENTRE},
                               {"HandBrake", {40, 100, 140, 116}, HUD_ALIGN_CENTRE},
                               {"Clutch", {40, 126, 140, 142}, HUD_ALIGN_CENTRE},
                               {"C", {145, 22, 155, 38}, HUD_ALIGN_LEFT},
                               {"  0%", {140, 22, 190, 38}, HUD_ALIGN_RIGHT},
                               {"  0%", {140, 48, 190, 64}, HUD_ALIGN_RIGHT},
                               {"  0%", {140, 74, 190, 90}, HUD_ALIGN_RIGHT},
                               {"  0%", {140, 100, 190, 116}, HUD_ALIGN_RIGHT},
                               {"  0%", {140, 126, 190, 142}, HUD_ALIGN_RIGHT},
                           });
}

TEST(HudTexts, SideLetterAndValues) {
    const int sideItem = 5;
    const int steerValueItem = 6;
    const int throttleItem = 7;
    const int clutchItem = 10;
    struct Case {
        InputSample sample;
        const char* side;
        const char* steerValue;
        const char* throttle;
        const char* clutch;
    };
    // The steer value is a magnitude and the letter carries its sign, so -37 gives L and 37%.
    // Numbers are padded with spaces to three characters and grow past that uncut. The int32
    // minimum has no positive int32 counterpart, yet has to show as 2147483648.
    const Case cases[] = {
        {Sample(-37, 82), "L", " 37%", " 82%", "  0%"},
        {Sample(5, 100, 0, 0, 7), "R", "  5%", "100%", "  7%"},
        {Sample(127), "R", "127%", "  0%", "  0%"},
        {Sample(-128), "L", "128%", "  0%", "  0%"},
        {Sample(-1, 999999), "L", "  1%", "999999%", "  0%"},
        // The widest texts: a pedal shows as unsigned 32-bit, in full.
        {Sample(0, 1000000, 0, 0, -1), "C", "  0%", "1000000%", "4294967295%"},
        {Sample(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()), "L",
         "2147483648%", "2147483648%", "  0%"},
        {Sample(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()), "R",
         "2147483647%", "2147483647%", "  0%"},
    };
    for (const Case& c : cases) {
        // Each text is compared before the next call, which writes over the same buffer.
        EXPECT_STREQ(HudTextFor(sideItem, c.sample), c.side);
        EXPECT_STREQ(HudTextFor(steerValueItem, c.sample), c.steerValue);
        EXPECT_STREQ(HudTextFor(throttleItem, c.sample), c.throttle);
        EXPECT_STREQ(HudTextFor(clutchItem, c.sample), c.clutch);
    }
}

TEST(HudTexts, ValuesShareTheScratchText) {
    const InputSample sample = Sample(-37, 82, 1, 2, 3);
    // Starts after the fixed labels. EXPECT_EQ on character pointers compares addresses, so this
    // checks for the same buffer, not for equal text.
    for (int i = 5; i < HUD_TEXT_COUNT; ++i) {
        EXPECT_EQ(HudTextFor(i, sample), ScratchText) << "text " << i;
    }
    // Item 9 is the handbrake, 2 in this sample. The loop's last call wrote the clutch's 3, so the
    // buffer has to be filled anew here.
    EXPECT_STREQ(HudTextFor(9, sample), "  2%");
}

} // namespace
