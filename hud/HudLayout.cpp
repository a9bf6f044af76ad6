// The HUD as data: where the panel, the bars and the texts sit, and how a
// sample moves the bar ends and fills the value texts. Drawn by the renderer.

#include "hud/HudLayout.h"

#include "common/SingleRounding.h"

#include <cstdio>

namespace {

const HudColour PANEL_COLOUR = 0x66000000;
const HudColour BLUE = 0xFF1133CC;
const HudColour GREEN = 0xFF11CC33;
const HudColour RED = 0xFFCC1133;
const float PANEL_WIDTH = 140.0f;
const float BAR_WIDTH = 16.0f;
const float STEER_CENTRE_X = 90.0f;
const float PEDAL_START_X = 40.0f;

// The double nearest 0.01 (0x3F847AE147AE147B), not the single nearest it:
// ten steer values, 60 and 66 among them, end elsewhere with the single.
const double STEER_FACTOR = 0.01;

float SteerEndX(int32_t steer) {
    // Each product and sum rounded to single, as the bars have always been
    // placed; this lands 12 of the 256 steer values an ulp or two off
    // 90 + steer / 2 (-128 ends at 26.000002).
    const float fraction = RoundToSingle(steer * STEER_FACTOR);
    const float shifted = RoundToSingle(static_cast<double>(fraction) + 1.0);
    const float scaled = RoundToSingle(static_cast<double>(shifted) * 50.0);
    return RoundToSingle(static_cast<double>(scaled) + 40.0);
}

float PedalEndX(int32_t pedal) {
    // Not clamped: a negative pedal draws left of the start, above 100 past x 140.
    return RoundToSingle(static_cast<double>(pedal) + PEDAL_START_X);
}

} // namespace

// The geometry is this file's; the tests write it out apart, so a wrong copy fails.
HudSegment HudLayout[HUD_SEGMENT_COUNT] = {
    {{30.0f, 82.0f}, {200.0f, 82.0f}, PANEL_WIDTH, PANEL_COLOUR},
    {{STEER_CENTRE_X, 30.0f}, {STEER_CENTRE_X, 30.0f}, BAR_WIDTH, BLUE},
    {{PEDAL_START_X, 56.0f}, {PEDAL_START_X, 56.0f}, BAR_WIDTH, GREEN},
    {{PEDAL_START_X, 82.0f}, {PEDAL_START_X, 82.0f}, BAR_WIDTH, RED},
    {{PEDAL_START_X, 108.0f}, {PEDAL_START_X, 108.0f}, BAR_WIDTH, RED},
    {{PEDAL_START_X, 134.0f}, {PEDAL_START_X, 134.0f}, BAR_WIDTH, GREEN},
};

void UpdateBarEnds(const InputSample& sample) {
    HudLayout[HUD_STEER_BAR].end.x = SteerEndX(sample.steer);
    HudLayout[HUD_THROTTLE_BAR].end.x = PedalEndX(sample.throttle);
    HudLayout[HUD_BRAKE_BAR].end.x = PedalEndX(sample.brake);
    HudLayout[HUD_HANDBRAKE_BAR].end.x = PedalEndX(sample.handbrake);
    HudLayout[HUD_CLUTCH_BAR].end.x = PedalEndX(sample.clutch);
}

const HudTextItem HudTexts[HUD_TEXT_COUNT] = {
    {HUD_TEXT_LABEL, HUD_ROW_STEER, {40, 22, 140, 38}, HUD_ALIGN_CENTRE, "Steer"},
    {HUD_TEXT_LABEL, HUD_ROW_THROTTLE, {40, 48, 140, 64}, HUD_ALIGN_CENTRE, "Throttle"},
    {HUD_TEXT_LABEL, HUD_ROW_BRAKE, {40, 74, 140, 90}, HUD_ALIGN_CENTRE, "Brake"},
    {HUD_TEXT_LABEL, HUD_ROW_HANDBRAKE, {40, 100, 140, 116}, HUD_ALIGN_CENTRE, "HandBrake"},
    {HUD_TEXT_LABEL, HUD_ROW_CLUTCH, {40, 126, 140, 142}, HUD_ALIGN_CENTRE, "Clutch"},
    {HUD_TEXT_STEER_SIDE, HUD_ROW_STEER, {145, 22, 155, 38}, HUD_ALIGN_LEFT, nullptr},
    {HUD_TEXT_STEER_VALUE, HUD_ROW_STEER, {140, 22, 190, 38}, HUD_ALIGN_RIGHT, nullptr},
    {HUD_TEXT_PEDAL_VALUE, HUD_ROW_THROTTLE, {140, 48, 190, 64}, HUD_ALIGN_RIGHT, nullptr},
    {HUD_TEXT_PEDAL_VALUE, HUD_ROW_BRAKE, {140, 74, 190, 90}, HUD_ALIGN_RIGHT, nullptr},
    {HUD_TEXT_PEDAL_VALUE, HUD_ROW_HANDBRAKE, {140, 100, 190, 116}, HUD_ALIGN_RIGHT, nullptr},
    {HUD_TEXT_PEDAL_VALUE, HUD_ROW_CLUTCH, {140, 126, 190, 142}, HUD_ALIGN_RIGHT, nullptr},
};

char ScratchText[16];

namespace {

// The input a row shows: steer on the first, a pedal on the others.
int32_t InputOfRow(HudRow row, const InputSample& sample) {
    switch (row) {
    case HUD_ROW_THROTTLE:
        return sample.throttle;
    case HUD_ROW_BRAKE:
        return sample.brake;
    case HUD_ROW_HANDBRAKE:
        return sample.handbrake;
    case HUD_ROW_CLUTCH:
        return sample.clutch;
    case HUD_ROW_STEER:
        break;
    }
    return sample.steer;
}

} // namespace

const char* HudTextFor(int item, const InputSample& sample) {
    const HudTextItem& text = HudTexts[item];
    switch (text.kind) {
    case HUD_TEXT_LABEL:
        return text.label;
    case HUD_TEXT_STEER_SIDE: {
        const char side = sample.steer < 0 ? 'L' : (sample.steer > 0 ? 'R' : 'C');
        std::snprintf(ScratchText, sizeof ScratchText, "%c", side);
        return ScratchText;
    }
    case HUD_TEXT_STEER_VALUE: {
        // Widened first: the magnitude of the most negative int32 overflows it.
        const long long steer = sample.steer;
        std::snprintf(ScratchText, sizeof ScratchText, "%3lld%%", steer < 0 ? -steer : steer);
        return ScratchText;
    }
    case HUD_TEXT_PEDAL_VALUE: {
        // A pedal reads as unsigned 32-bit: -1 shows as 4294967295%.
        const unsigned pedal = static_cast<uint32_t>(InputOfRow(text.row, sample));
        std::snprintf(ScratchText, sizeof ScratchText, "%3u%%", pedal);
        return ScratchText;
    }
    }
    return "";
}
