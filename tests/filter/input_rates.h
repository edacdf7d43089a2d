// Inputs at different frame rates, for the tests of which frames the mixer makes: the table of
// rate combinations, the placement that shows every input side by side, and the reading of an
// output frame back into the frame number of each input that it shows.
//
// Every input is the gradient test pattern, whose blue channel is 4 x (frame number mod 64) over
// the whole picture, so a scaled layer still shows its frame number at every pixel it covers.
// Input 0 fills the picture; each layer is scaled to a quarter and placed along a row below the
// logo strip, clear of the others.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "layers/orvalen_control.h"
#include "platform/com/types.h"
#include "tests/filter/compose_harness.h"

namespace input_rates {

constexpr LONG kSide = 96;        // every input's and the output's width and height
constexpr LONG kRowFromTop = 72;  // the row, counted from the top of the picture, that is read
constexpr int kSeconds = 2;

struct Rate {
    std::int64_t num, den;  // frames per second, num / den
    REFERENCE_TIME FrameTime() const { return std::llround(static_cast<double>(UNITS) * den / num); }
    std::int64_t FramesIn(int seconds) const { return (seconds * num + den - 1) / den; }
};

struct RatesCase {
    const char* name;
    std::vector<Rate> rates;  // input 0 first
    int input0Step;           // input 0's frames that the 30-a-second limit keeps: every this many
};

inline void PrintTo(const RatesCase& c, std::ostream* os)
{
    *os << c.name;
}

inline std::vector<RatesCase> RatesCases()
{
    const Rate k30{30, 1}, k25{25, 1}, k60{60, 1}, k24{24, 1}, k15{15, 1}, kNtsc{30000, 1001};
    return {
        {"ThirtyOverThirty", {k30, k30}, 1},     {"TwentyFiveOverThirty", {k30, k25}, 1},
        {"ThirtyOverTwentyFive", {k25, k30}, 1}, {"ThirtyOverSixty", {k60, k30}, 2},
        {"SixtyOverThirty", {k30, k60}, 1},      {"ThirtyOverNtsc", {kNtsc, k30}, 1},
        {"NtscOverThirty", {k30, kNtsc}, 1},     {"ThirtyOverTwentyFour", {k24, k30}, 1},
        {"TwentyFourOverThirty", {k30, k24}, 1}, {"FifteenAndTwentyFiveOverThirty", {k30, k15, k25}, 1},
    };
}

// Layer k >= 1 at a quarter of the size, its centre on the read row at column kSide x (2k - 1) / 8
// for k = 1, 2 (the columns 12 and 60), input 0 read at column 36, which no layer covers.
inline LONG ReadColumn(std::size_t input)
{
    return input == 0 ? 36 : static_cast<LONG>((2 * input - 1) * 24 - 12);
}

inline void PlaceLayers(IOrvalenControl* pControl, std::size_t nInputs)
{
    for (std::size_t k = 1; k < nInputs; ++k) {
        const float x = (static_cast<float>(ReadColumn(k)) + 0.5f) / kSide - 0.5f;
        const float y = 0.5f - (static_cast<float>(kRowFromTop) + 0.5f) / kSide;
        ASSERT_EQ(pControl->SetScaling(static_cast<int>(k), 0.25f, 0.25f), S_OK);
        ASSERT_EQ(pControl->SetTranslation(static_cast<int>(k), x, y, 0.0f), S_OK);
    }
}

using Shown = std::vector<std::int64_t>;  // per input, the frame number an output frame shows

// The frame numbers that the RGB32 frames (bottom row first) show, in order; frame numbers are
// read modulo 64 and counted on from the frame before, so they must rise by less than 64 a frame.
inline std::vector<Shown> ReadShown(const std::vector<compose_test::CapturedSample>& frames,
                                    std::size_t nInputs)
{
    std::vector<Shown> shown;
    Shown last(nInputs, 0);
    for (const compose_test::CapturedSample& s : frames) {
        Shown now(nInputs);
        for (std::size_t i = 0; i < nInputs; ++i) {
            const std::size_t at = (static_cast<std::size_t>(kSide - 1 - kRowFromTop) * kSide +
                                    static_cast<std::size_t>(ReadColumn(i))) *
                                   4;
            const std::int64_t mod = s.data.at(at) / 4;
            now[i] = last[i] + ((mod - last[i] % 64) % 64 + 64) % 64;
        }
        last = now;
        shown.push_back(now);
    }
    return shown;
}

// What each output frame must show when input 0's frames n (every step-th) make the frames: input
// 0's frame n and each layer's newest frame that starts at or before it.
inline std::vector<Shown> ExpectedShown(const RatesCase& c)
{
    std::vector<Shown> expected;
    const REFERENCE_TIME rt0 = c.rates[0].FrameTime();
    for (std::int64_t n = 0; n < c.rates[0].FramesIn(kSeconds); n += c.input0Step) {
        Shown row{n};
        for (std::size_t i = 1; i < c.rates.size(); ++i)
            row.push_back(std::min(n * rt0 / c.rates[i].FrameTime(), c.rates[i].FramesIn(kSeconds) - 1));
        expected.push_back(row);
    }
    return expected;
}

inline std::string Describe(const std::vector<Shown>& shown)
{
    std::string text;
    for (const Shown& row : shown) {
        text += "(";
        for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "," : "") + std::to_string(row[i]);
        text += ") ";
    }
    return text;
}

}  // namespace input_rates
