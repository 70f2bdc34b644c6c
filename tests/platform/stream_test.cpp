/*
 * Checks TMemoryStream's bounds. Reads from several positions answer only the bytes between the
 * position and the end. A write from a position before the start changes nothing. ReadBuffer
 * raises EReadError when fewer bytes exist than it was asked for.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/classes.h"

namespace {

struct ReadCase {
    const char* name;
    std::int64_t seek;
    std::int64_t count;
    std::int64_t expected;
};

class MemoryStreamRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MemoryStreamRead, AnswersOnlyTheBytesThatExist)
{
    const ReadCase& c = GetParam();
    TMemoryStream stream(std::vector<std::uint8_t>{1, 2, 3, 4});
    stream.Seek(c.seek, soFromBeginning);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(stream.Read(buffer, c.count), c.expected);
    if (c.expected > 0) {
        // The stream holds 1 to 4, so the first byte read from position p is p + 1. For Middle,
        // seek 2 and count 8 give only two bytes, 3 and 4, and buffer[0] is 3.
        EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(c.seek + 1));
    }
}

// Each case's name field becomes the suffix of its test's name, so a failing position is reported
// by name.
INSTANTIATE_TEST_SUITE_P(Positions, MemoryStreamRead,
                         ::testing::Values(ReadCase{"Start", 0, 4, 4}, ReadCase{"Middle", 2, 8, 2},
                                           ReadCase{"End", 4, 1, 0}, ReadCase{"PastEnd", 9, 1, 0},
                                           ReadCase{"BeforeStart", -3, 4, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryStream, WriteBeforeStartWritesNothing)
{
    TMemoryStream stream(std::vector<std::uint8_t>{1, 2});
    stream.Seek(-1, soFromBeginning);
    std::uint8_t byte = 9;
    EXPECT_EQ(stream.Write(&byte, 1), 0);
    EXPECT_EQ(stream.Bytes(), (std::vector<std::uint8_t>{1, 2}));
}

TEST(Stream, ReadBufferRaisesWhenShort)
{
    TMemoryStream stream(std::vector<std::uint8_t>{1, 2});
    std::uint8_t buffer[4];
    EXPECT_THROW(stream.ReadBuffer(buffer, 4), EReadError);
}

}  // namespace
