// The decoder threads of each input file, shared out by the files' weights.
#include "tools/mix/decoder_threads.h"

#include <gtest/gtest.h>

using orvalen_mix::DecoderThreadsByWeight;

TEST(DecoderThreads, SharedByWeightWithTwiceTheEvenShareAsTheFloor)
{
    using W = std::optional<std::uintmax_t>;
    struct Case {
        const char* what;
        int nCeiling;
        std::vector<W> weights;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"equal files get twice their even share", 8, {W{100}, W{100}, W{100}, W{100}}, {4, 4, 4, 4}},
        {"a lone file gets the ceiling", 6, {W{100}}, {6}},
        {"a lone file gets no more than the cap", 64, {W{100}}, {16}},
        {"the heavy file of eight gets its part",
         15,
         {W{1}, W{1}, W{63}, W{1}, W{13}, W{36}, W{1047}, W{96}},
         {3, 3, 3, 3, 3, 3, 12, 3}},
        {"four files, one heavy", 16, {W{500}, W{100}, W{100}, W{100}}, {10, 8, 8, 8}},
        {"an unknown size weighs as the known ones on average",
         16,
         {std::nullopt, W{9000}, W{1000}, W{1000}, W{1000}, W{1000}, W{1000}, W{1000}},
         {4, 8, 4, 4, 4, 4, 4, 4}},
        {"only unknown sizes share evenly", 9, {std::nullopt, std::nullopt, std::nullopt}, {6, 6, 6}},
        {"empty files share evenly", 4, {W{0}, W{0}}, {4, 4}},
        {"one core: one thread each", 1, {W{1}, W{1000}}, {1, 1}},
        {"more files than cores: one thread each at least",
         2,
         {W{1}, W{1}, W{1}, W{1}, W{1}},
         {1, 1, 1, 1, 1}},
        {"sixty-four files on fifteen cores: one thread each", 15, std::vector<W>(64, W{100}),
         std::vector<int>(64, 1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecoderThreadsByWeight(c.nCeiling, c.weights), c.expected) << c.what;
}
