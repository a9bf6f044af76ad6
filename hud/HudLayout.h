#pragma once

#include "common/HudGeometry.h"
#include "common/InputSample.h"

#include <cstddef>

// The HUD as data: the six segments in drawing order, the rule that moves the
// bar ends to a sample, and the eleven texts in drawing order.

struct HudSegment {
    HudPoint start;
    HudPoint end;
    float width;
    HudColour colour;
};

enum HudSegmentIndex {
    HUD_PANEL,
    HUD_STEER_BAR,
    HUD_THROTTLE_BAR,
    HUD_BRAKE_BAR,
    HUD_HANDBRAKE_BAR,
    HUD_CLUTCH_BAR,
    HUD_SEGMENT_COUNT
};

extern HudSegment HudLayout[HUD_SEGMENT_COUNT];

// Moves the end x of the five bars; nothing else in the table ever changes.
void UpdateBarEnds(const InputSample& sample);

// Every text is vertically centred; this is how it sits across its rectangle.
enum HudAlignment { HUD_ALIGN_LEFT, HUD_ALIGN_CENTRE, HUD_ALIGN_RIGHT };

enum HudTextKind {
    HUD_TEXT_LABEL,
    HUD_TEXT_STEER_SIDE,
    HUD_TEXT_STEER_VALUE,
    HUD_TEXT_PEDAL_VALUE
};

enum HudRow { HUD_ROW_STEER, HUD_ROW_THROTTLE, HUD_ROW_BRAKE, HUD_ROW_HANDBRAKE, HUD_ROW_CLUTCH };

struct HudTextItem {
    HudTextKind kind;
    HudRow row;
    HudRect rect;
    HudAlignment alignment;
    const char* label; // labels only
};

const int HUD_TEXT_COUNT = 11;
const HudColour HUD_TEXT_COLOUR = 0xFFFFFFFF;

// Labels steer to clutch, the steering side letter, then the five values.
extern const HudTextItem HudTexts[HUD_TEXT_COUNT];

// Shared by the value texts and the letter, each formatted just before it is
// drawn. Wide enough for "%3u%%" of any 32-bit value (ten digits, the percent
// sign and the terminator).
extern char ScratchText[16];

// The text of item `item` for `sample`: a label's constant, or the letter or
// value formatted into ScratchText.
const char* HudTextFor(int item, const InputSample& sample);
