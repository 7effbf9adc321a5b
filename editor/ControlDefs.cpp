#include "ControlDefs.h"

#include "Assets.h"

namespace Vesk
{
// Bounds in design pixels; later rows lie above earlier ones.
const ControlDef controlDefs[numControls] = {
    { Kind::knob, 496, 14, 40, 52, 108, -1 }, // 0 Osc1MonophonicPortamento
    { Kind::knob, 559, 14, 40, 52, 130, -1 }, // 1 Osc1BendRange
    { Kind::knob, 444, 15, 40, 52, 138, -1 }, // 2 Osc1Velocity
    { Kind::bar, 64, 23, 24, 76, 17, -1 }, // 3 Osc1DetuneWidth
    { Kind::bar, 92, 23, 24, 76, 16, -1 }, // 4 Osc1WaveMovement
    { Kind::bar, 120, 23, 24, 76, 15, -1 }, // 5 Osc1DetuneAmt
    { Kind::bar, 160, 24, 24, 76, 4, -1 }, // 6 Osc1NoiseTone
    { Kind::bar, 188, 24, 24, 76, 5, -1 }, // 7 Osc1NoiseAmt
    { Kind::bar, 220, 24, 24, 76, 10, -1 }, // 8 Osc1Attack
    { Kind::bar, 248, 24, 24, 76, 9, -1 }, // 9 Osc1Decay
    { Kind::bar, 276, 24, 24, 76, 8, -1 }, // 10 Osc1Sustain
    { Kind::bar, 304, 24, 24, 76, 7, -1 }, // 11 Osc1Release
    { Kind::bar, 339, 24, 24, 76, 14, -1 }, // 12 Osc1VibDelay
    { Kind::bar, 367, 24, 24, 76, 13, -1 }, // 13 Osc1VibRate
    { Kind::bar, 395, 24, 24, 76, 12, -1 }, // 14 Osc1VibAmt
    { Kind::knob40, 616, 27, 40, 40, 73, -1 }, // 15 Osc1Hipass
    { Kind::list, 16, 40, 46, 31, 128, -1 }, // 16 Osc1Octave
    { Kind::knob, 444, 56, 40, 52, 58, -1 }, // 17 Osc1Volume
    { Kind::waveDisplay, 18, 65, 36, 28, 70, -1 }, // 18 Osc1WaveType
    { Kind::toggle, 572, 68, 16, 27, 129, -1 }, // 19 Osc1MonoRetrigger
    { Kind::knob40, 616, 68, 40, 40, 71, -1 }, // 20 Osc1Lowpass
    { Kind::toggle, 510, 69, 16, 27, 137, -1 }, // 21 Osc1MonoPoly
    { Kind::button, 63, 103, 30, 15, 70, 0 }, // 22 Osc1WaveType
    { Kind::button, 95, 103, 30, 15, 70, 1 }, // 23 Osc1WaveType
    { Kind::button, 127, 103, 30, 15, 70, 2 }, // 24 Osc1WaveType
    { Kind::button, 159, 103, 30, 15, 70, 3 }, // 25 Osc1WaveType
    { Kind::button, 191, 103, 30, 15, 70, 4 }, // 26 Osc1WaveType
    { Kind::button, 223, 103, 30, 15, 70, 5 }, // 27 Osc1WaveType
    { Kind::button, 255, 103, 30, 15, 70, 6 }, // 28 Osc1WaveType
    { Kind::button, 287, 103, 30, 15, 70, 7 }, // 29 Osc1WaveType
    { Kind::button, 319, 103, 30, 15, 70, 8 }, // 30 Osc1WaveType
    { Kind::button, 351, 103, 30, 15, 70, 9 }, // 31 Osc1WaveType
    { Kind::button, 383, 103, 30, 15, 70, 10 }, // 32 Osc1WaveType
    { Kind::bar, 513, 121, 24, 76, 6, -1 }, // 33 Osc1EnsembleAmt
    { Kind::bar, 456, 122, 24, 76, 148, -1 }, // 34 Osc1PhaseAmt
    { Kind::bar, 484, 122, 24, 76, 149, -1 }, // 35 Osc1RvbAmt
    { Kind::bar, 542, 122, 24, 76, 3, -1 }, // 36 Osc1EchoAmt
    { Kind::knob, 11, 136, 40, 52, 24, -1 }, // 37 Osc1EchoDelay
    { Kind::knob, 48, 136, 40, 52, 106, -1 }, // 38 Osc1EchoRepeat
    { Kind::knob, 98, 136, 40, 52, 11, -1 }, // 39 Osc1EnsembleRate1
    { Kind::knob, 138, 136, 40, 52, 107, -1 }, // 40 Osc1EnsembleRate2
    { Kind::knob, 188, 136, 40, 52, 121, -1 }, // 41 Osc1RvbSize
    { Kind::knob, 228, 136, 40, 52, 122, -1 }, // 42 Osc1RvbWidth
    { Kind::knob, 267, 136, 40, 52, 123, -1 }, // 43 Osc1Rvb-Damp
    { Kind::knob, 315, 136, 40, 52, 2, -1 }, // 44 Osc1PhaseRate
    { Kind::knob, 351, 136, 40, 52, 1, -1 }, // 45 Osc1PhaseModAmt
    { Kind::knob, 387, 136, 40, 52, 0, -1 }, // 46 Osc1PhaseWidth
    { Kind::knob, 20, 220, 40, 52, 136, -1 }, // 47 Osc2AliasAmt
    { Kind::knob, 112, 220, 40, 52, 116, -1 }, // 48 Osc2BasePitch
    { Kind::knob, 156, 220, 40, 52, 115, -1 }, // 49 Osc2HarshTone
    { Kind::knob, 204, 220, 40, 52, 97, -1 }, // 50 Osc2PreFltCutoff
    { Kind::knob, 412, 220, 40, 52, 80, -1 }, // 51 Osc2VelocitytoTone
    { Kind::knob, 472, 220, 40, 52, 83, -1 }, // 52 Osc2HarmonicsPitch
    { Kind::knob, 512, 220, 40, 52, 111, -1 }, // 53 Osc2HarmonicsAmt
    { Kind::knob, 548, 220, 40, 52, 26, -1 }, // 54 Osc2HarmonicsKeyFollow
    { Kind::knob, 624, 220, 40, 52, 132, -1 }, // 55 Osc2NoteDetune
    { Kind::bar, 276, 236, 24, 76, 81, -1 }, // 56 Osc2EnvelopeDelay
    { Kind::bar, 300, 236, 24, 76, 78, -1 }, // 57 Osc2Attack
    { Kind::bar, 324, 236, 24, 76, 93, -1 }, // 58 Osc2Decay
    { Kind::bar, 348, 236, 24, 76, 94, -1 }, // 59 Osc2Sustain
    { Kind::bar, 372, 236, 24, 76, 142, -1 }, // 60 Osc2Release
    { Kind::button, 73, 252, 30, 15, 74, 0 }, // 61 Osc2WaveType
    { Kind::toggle, 246, 264, 16, 27, 98, -1 }, // 62 Osc2PreFltOn
    { Kind::button, 73, 268, 30, 15, 74, 1 }, // 63 Osc2WaveType
    { Kind::knob, 412, 276, 40, 52, 95, -1 }, // 64 Osc2VelocitytoVolume
    { Kind::knob, 472, 276, 40, 52, 110, -1 }, // 65 Osc2HarmonicsLength
    { Kind::knob, 624, 276, 40, 52, 28, -1 }, // 66 Osc2FineDetune
    { Kind::button, 73, 284, 30, 15, 74, 2 }, // 67 Osc2WaveType
    { Kind::knob, 112, 284, 40, 52, 96, -1 }, // 68 Osc2NoteSwell
    { Kind::knob, 164, 284, 40, 52, 82, -1 }, // 69 Osc2PreFltEnvAmt
    { Kind::knob, 204, 284, 40, 52, 135, -1 }, // 70 Osc2PreFltRes
    { Kind::list, 546, 284, 65, 31, 25, -1 }, // 71 Osc2HarmonicsKeyTrackReverse
    { Kind::knob, 16, 292, 40, 52, 27, -1 }, // 72 Osc2BendRange
    { Kind::button, 73, 300, 30, 15, 74, 3 }, // 73 Osc2WaveType
    { Kind::list, 546, 300, 77, 31, 109, -1 }, // 74 Osc2HarmonicsKeyTrackShape
    { Kind::knob, 16, 348, 40, 52, 133, -1 }, // 75 Osc2MonophonicPortamento
    { Kind::knob, 112, 348, 40, 52, 51, -1 }, // 76 Osc2VibDelay
    { Kind::knob, 160, 348, 40, 52, 50, -1 }, // 77 Osc2VibRate
    { Kind::knob, 208, 348, 40, 52, 112, -1 }, // 78 Osc2VibAmt
    { Kind::knob, 264, 348, 40, 52, 52, -1 }, // 79 Osc2TransientsAttack
    { Kind::knob, 312, 348, 40, 52, 53, -1 }, // 80 Osc2TransientsDecay
    { Kind::knob, 360, 348, 40, 52, 54, -1 }, // 81 Osc2TransientsAmt
    { Kind::knob, 432, 348, 40, 52, 55, -1 }, // 82 Osc2PostFltCutoff
    { Kind::knob, 472, 348, 40, 52, 56, -1 }, // 83 Osc2PostFltRes
    { Kind::toggle, 70, 352, 16, 27, 99, -1 }, // 84 Osc2Mono
    { Kind::list, 547, 360, 64, 31, 57, -1 }, // 85 Osc2PostFltTrackShape
    { Kind::toggle, 70, 368, 16, 27, 134, -1 }, // 86 Osc2Retrigger
    { Kind::knob, 12, 424, 40, 52, 103, -1 }, // 87 Osc1Pan
    { Kind::knob, 60, 424, 40, 52, 104, -1 }, // 88 Osc2Pan
    { Kind::knob, 124, 428, 40, 52, 100, -1 }, // 89 Osc2Rvb-Size
    { Kind::knob, 172, 428, 40, 52, 101, -1 }, // 90 Osc2Rvb-Width
    { Kind::knob, 220, 428, 40, 52, 117, -1 }, // 91 Osc2Rvb-Damp
    { Kind::knob, 268, 428, 40, 52, 118, -1 }, // 92 Osc2Rvb-Mix
    { Kind::knob, 338, 428, 40, 52, 131, -1 }, // 93 Osc2ChorusRate-1
    { Kind::knob, 386, 428, 40, 52, 68, -1 }, // 94 Osc2ChorusRate-2
    { Kind::knob, 434, 428, 40, 52, 65, -1 }, // 95 Osc2ChorusDepth
    { Kind::knob, 482, 428, 40, 52, 66, -1 }, // 96 Osc2ChorusIntens
    { Kind::knob, 530, 428, 40, 52, 77, -1 }, // 97 Osc2ChorusDry/Wet
    { Kind::knob, 628, 428, 40, 52, 119, -1 }, // 98 Osc2Vol
    { Kind::toggle, 585, 438, 16, 27, 67, -1 }, // 99 Osc2ChorusOn
    { Kind::toggle, 60, 504, 16, 27, 120, -1 }, // 100 Arpeg1GatePosition1
    { Kind::toggle, 76, 504, 16, 27, 21, -1 }, // 101 Arpeg1GatePosition2
    { Kind::toggle, 92, 504, 16, 27, 23, -1 }, // 102 Arpeg1GatePosition3
    { Kind::toggle, 108, 504, 16, 27, 22, -1 }, // 103 Arpeg1GatePosition4
    { Kind::toggle, 124, 504, 16, 27, 91, -1 }, // 104 Arpeg1GatePosition5
    { Kind::toggle, 140, 504, 16, 27, 90, -1 }, // 105 Arpeg1GatePosition6
    { Kind::toggle, 156, 504, 16, 27, 88, -1 }, // 106 Arpeg1GatePosition7
    { Kind::toggle, 172, 504, 16, 27, 89, -1 }, // 107 Arpeg1GatePosition8
    { Kind::toggle, 188, 504, 16, 27, 105, -1 }, // 108 Arpeg1GatePosition9
    { Kind::toggle, 204, 504, 16, 27, 141, -1 }, // 109 Arpeg1GatePosition10
    { Kind::toggle, 220, 504, 16, 27, 139, -1 }, // 110 Arpeg1GatePosition11
    { Kind::toggle, 236, 504, 16, 27, 140, -1 }, // 111 Arpeg1GatePosition12
    { Kind::toggle, 252, 504, 16, 27, 92, -1 }, // 112 Arpeg1GatePosition13
    { Kind::toggle, 268, 504, 16, 27, 18, -1 }, // 113 Arpeg1GatePosition14
    { Kind::toggle, 284, 504, 16, 27, 20, -1 }, // 114 Arpeg1GatePosition15
    { Kind::toggle, 300, 504, 16, 27, 19, -1 }, // 115 Arpeg1GatePosition16
    { Kind::toggle, 392, 504, 16, 27, 87, -1 }, // 116 Arpeg2GatePosition1
    { Kind::toggle, 408, 504, 16, 27, 59, -1 }, // 117 Arpeg2GatePosition2
    { Kind::toggle, 424, 504, 16, 27, 61, -1 }, // 118 Arpeg2GatePosition3
    { Kind::toggle, 440, 504, 16, 27, 60, -1 }, // 119 Arpeg2GatePosition4
    { Kind::toggle, 456, 504, 16, 27, 114, -1 }, // 120 Arpeg2GatePosition5
    { Kind::toggle, 472, 504, 16, 27, 113, -1 }, // 121 Arpeg2GatePosition6
    { Kind::toggle, 488, 504, 16, 27, 62, -1 }, // 122 Arpeg2GatePosition7
    { Kind::toggle, 504, 504, 16, 27, 63, -1 }, // 123 Arpeg2GatePosition8
    { Kind::toggle, 520, 504, 16, 27, 49, -1 }, // 124 Arpeg2GatePosition9
    { Kind::toggle, 536, 504, 16, 27, 48, -1 }, // 125 Arpeg2GatePosition10
    { Kind::toggle, 552, 504, 16, 27, 79, -1 }, // 126 Arpeg2GatePosition11
    { Kind::toggle, 568, 504, 16, 27, 47, -1 }, // 127 Arpeg2GatePosition12
    { Kind::toggle, 584, 504, 16, 27, 124, -1 }, // 128 Arpeg2GatePosition13
    { Kind::toggle, 600, 504, 16, 27, 125, -1 }, // 129 Arpeg2GatePosition14
    { Kind::toggle, 616, 504, 16, 27, 127, -1 }, // 130 Arpeg2GatePosition15
    { Kind::toggle, 632, 504, 16, 27, 126, -1 }, // 131 Arpeg2GatePosition16
    { Kind::list, 66, 528, 35, 31, 86, -1 }, // 132 Arpeg1Octave
    { Kind::list, 100, 528, 110, 31, 85, -1 }, // 133 Arpeg1Direction
    { Kind::list, 178, 528, 35, 31, 84, -1 }, // 134 Arpeg1ClockDivide
    { Kind::list, 218, 528, 60, 31, 102, -1 }, // 135 Arpeg1GateOnoff
    { Kind::list, 269, 528, 56, 31, 64, -1 }, // 136 Arpeg1Latch
    { Kind::list, 398, 528, 35, 31, 145, -1 }, // 137 Arpeg2Octave
    { Kind::list, 432, 528, 110, 31, 144, -1 }, // 138 Arpeg2Direction
    { Kind::list, 510, 528, 43, 31, 143, -1 }, // 139 Arpeg2ClockDivide
    { Kind::list, 550, 528, 66, 31, 147, -1 }, // 140 Arpeg2GateOnOff
    { Kind::list, 601, 528, 56, 31, 146, -1 }, // 141 Arpeg2Latch
    { Kind::range, 43, 554, 601, 23, 29, 30 }, // 142 Osc1LowerRange / Osc1UpperRange
    { Kind::keys, 37, 562, 616, 80, -1, -1 }, // 143
    { Kind::range, 43, 613, 601, 22, 69, 75 }, // 144 Osc2LowerRange / Osc2UpperRange
};
} // namespace Vesk

namespace
{
// A private copy of the background, made on first use and kept for the whole run.
const juce::Image& printedBackground()
{
    static const juce::Image copy = asset("background_png").createCopy();
    return copy;
}

// Outline pixels of a printed box: red, green and blue all above 230, alpha ignored.
// getPixelAt reads transparent black outside the image.
bool isWhite(const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt(x, y);
    return c.getRed() > 230 && c.getGreen() > 230 && c.getBlue() > 230;
}
} // namespace

juce::Rectangle<int> printedBox(juce::Rectangle<int> area)
{
    return printedBoxIn(printedBackground(), area);
}

juce::Rectangle<int> printedBoxIn(const juce::Image& image, juce::Rectangle<int> area)
{
    if (area.getHeight() <= 8)
        return {};

    const int width = image.getWidth();
    const int height = image.getHeight();

    // Top-left corners: a white corner pixel with white right and lower neighbours and a
    // dark pixel diagonally inside. The first corner in row-then-column order that opens a
    // box of at least 21 x 11 wins.
    for (int r = area.getY(); r <= area.getY() + area.getHeight() - 9; ++r)
    {
        for (int c = area.getX() - 3; c <= area.getX() + 4; ++c)
        {
            if (! (isWhite(image, c, r) && isWhite(image, c + 1, r) && isWhite(image, c, r + 1)
                   && ! isWhite(image, c + 1, r + 1)))
                continue;

            int right = c + 1;
            while (right < width - 1 && isWhite(image, right + 1, r))
                ++right;

            // Down the left edge until the bottom edge turns right (or the edge ends).
            int bottom = r + 1;
            while (bottom < height - 1 && isWhite(image, c, bottom) && ! isWhite(image, c + 1, bottom))
                ++bottom;

            if (right - c >= 20 && bottom - r >= 10)
                return { c, r, right - c + 1, bottom - r + 1 };
        }
    }
    return {};
}
