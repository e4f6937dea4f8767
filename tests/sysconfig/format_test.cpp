// The registry blob format on its own: fixed-point conversions at their
// limits, and the entry walk and layout checks over hostile blobs.
#include "RegistryFixture.h"

#include "sysconfig/FixedPoint.h"
#include "sysconfig/SysConfigFormat.h"

#include <cmath>
#include <limits>

using namespace sctest;
using namespace sysconfig;

namespace {

std::span<const uint8_t> span(const Bytes& b) { return {b.vector().data(), b.size()}; }

// Truncation towards zero; the 16-bit forms keep the low half of the value,
// Q16.16 saturates at the int32 limits (exactly 2^31 would wrap) and maps NaN to 0.
TEST(FixedPoint, TruncatesWrapsAndSaturates)
{
    constexpr int32_t max = std::numeric_limits<int32_t>::max(), min = std::numeric_limits<int32_t>::min();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, uint16_t> q2_14[] = {{1.0f, 0x4000}, {0.99999f, 16383}, {-0.99999f, uint16_t(-16383)},
                                                {3.0f, 0xC000}, {4.0f, 0},         {1e9f, 0xFFFF},
                                                {-1e9f, 0x0000}};
    for (const auto& [v, want] : q2_14)
        EXPECT_EQ(toQ2_14(v), want) << v;
    const std::pair<float, uint16_t> q8_8[] = {{1.5f, 384}, {1.501f, 384}, {-0.5f, 0xFF80}, {65.535f, 16776}};
    for (const auto& [v, want] : q8_8)
        EXPECT_EQ(toQ8_8(v), want) << v;
    const std::pair<float, int32_t> q16_16[] = {{1.0f, 65536},   {-0.25f, -16384}, {-0.0000001f, 0},
                                                {32768.0f, max}, {-32768.0f, min}, {1e9f, max},
                                                {-1e9f, min},    {inf, max},       {std::nanf(""), 0}};
    for (const auto& [v, want] : q16_16)
        EXPECT_EQ(toQ16_16(v), want) << v;
}

// Small entries: a subheader and a few bytes of body.
Bytes smallEntry(uint8_t orientation, uint16_t entrySize, size_t written = 0)
{
    Bytes e(written ? written : std::max<size_t>(entrySize, 8));
    e.u8(0, 9).u8(2, orientation).u8(3, 1).u16(4, entrySize);
    return e;
}

// Entry sizes that cannot advance, a subheader or an entry body (the one
// looked for, or one skipped on the way) past the end: each its own line.
TEST(EntryWalk, RejectsEntriesThatDoNotFit)
{
    Bytes partial = blob({smallEntry(1, 12)}, 0, 1, std::nullopt, 2);
    partial.resize(partial.size() + 5);
    const std::pair<Bytes, std::string> cases[] = {
        {blob({smallEntry(1, 0, 8), smallEntry(2, 8)}),
         "entry 0 at offset 8: entry size 0 is smaller than its subheader.\n"},
        {blob({smallEntry(1, 7, 8), smallEntry(2, 8)}),
         "entry 0 at offset 8: entry size 7 is smaller than its subheader.\n"},
        {partial, "entry 1 at offset 20: subheader runs past the end of the data (25 bytes).\n"},
        {blob({smallEntry(1, 40, 16)}), "entry 0 at offset 8: 40 bytes run past the end of the data (24 bytes).\n"},
        {blob({smallEntry(1, 400, 16), smallEntry(2, 8)}), "entry 0 at offset 8: 400 bytes run past the end"},
    };
    for (const auto& [bytes, line] : cases) {
        vt::LogCapture log;
        EXPECT_FALSE(findCalibrationEntry(span(bytes), bytes.at(2), 2, "alsCalibration")) << line;
        EXPECT_TRUE(anyLineContaining(log, "alsCalibration " + line, OS_LOG_TYPE_ERROR)) << line;
    }
    // The entry looked for is not cut to its own size: it runs to the end of
    // the blob whatever its entrySize (0, too small, or past the end, as a
    // VD6286 entry of 4160 with exactly 4156 bytes left).
    const std::pair<Bytes, size_t> found[] = {{blob({smallEntry(1, 8), smallEntry(2, 0, 16)}), 16},
                                              {blob({smallEntry(2, 7, 20)}), 20},
                                              {blob({smallEntry(2, 40, 16)}), 16},
                                              {blob({smallEntry(2, 4160, 4156)}), 4156}};
    for (const auto& [bytes, size] : found) {
        vt::LogCapture log;
        const auto entry = findCalibrationEntry(span(bytes), bytes.at(2), 2, "alsCalibration");
        ASSERT_TRUE(entry) << size;
        EXPECT_EQ(entry->bytes.size(), size);
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(GenericLayout, RejectsAnEntryTooShortForItsSpectrumBlock)
{
    vt::LogCapture log;
    GenericEntry entry;
    Bytes e = entry.bytes();
    e.resize(112 + 3235);
    EXPECT_FALSE(genericEntryLayout(span(e), 0));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "Calibration entry of 3347 bytes is too short for its channel blocks "
                                                "and spectrum block (3348 bytes).\n"));
    // Revision 1 needs four bytes more than revision 0.
    e.resize(112 + 3236);
    EXPECT_TRUE(genericEntryLayout(span(e), 0));
    EXPECT_FALSE(genericEntryLayout(span(e), 1));
    e.resize(112 + 3240);
    EXPECT_TRUE(genericEntryLayout(span(e), 1));
}

} // namespace
