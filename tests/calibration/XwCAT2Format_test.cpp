/*
 * Tests parsing of XwCA T2 factory records through loadQVTCalibration, comparing what the driver
 * receives with a 193-byte record that expectedRecord builds from the same factory bytes. Timing
 * and fudge depend on the record's version and the product type, and the chip ID must match the
 * record's hexadecimal text in either byte order. The last test checks channel and gain limits, a
 * wrong length passed directly to the parser, and a record without channels.
 */
#include "CalibrationFixture.h"

#include "formats/XwCAT2Layout.h"

namespace {

using ct::Bytes;
using ct::XwCAShape;

class XwCAT2FormatTest : public ct::CalibrationTest {
protected:
    void SetUp() override
    {
        CalibrationTest::SetUp();
        // Matches the default shape's chip text "1A2B3C4D".
        unit().chipId = 0x1A2B3C4D;
    }
    bool load(const XwCAShape& shape)
    {
        writeStore("XwCA", ct::makeXwCA(shape).vector());
        return cal().loadQVTCalibration(false);
    }
};

// The 193-byte record: aux fixed, one gain for all four slots, four fixed
// gain scales (2.0) before the record's own.
Bytes expectedRecord(const Bytes& x, const XwCAShape& s, unsigned gain, unsigned iTime, unsigned fudge)
{
    Bytes b(193);
    // Same header layout as the default records, except u32 3 at offset 1 becomes 2 here and the
    // record supplies fudge and iTime.
    b.u8(0, 1).u32(1, 2).u32(5, 0).u8(9, 1).u16(10, 193);
    b.u16(12, fudge).u16(14, iTime).u16(16, 100).u16(18, 99).u16(20, 62);
    b.u8(22, gain).u8(23, gain).u8(24, gain).u8(25, gain).u8(26, s.nChannels).u8(27, s.nGains);
    for (unsigned c = 0; c < s.nChannels; ++c) {
        // xwca::lux(0) = 2^24, and 2^24 / 2^31 = 0.0078125.
        b.f32(28 + 4 * c, float(ct::i32Of(x, 234 + 4 * c) / 2147483648.0));
        b.f32(48 + 4 * c, float(ct::i32Of(x, 258 + 4 * c) / 16384.0));
        // 25-byte blocks from 68: 15 fixed bytes plus 2 per gain, so at most 5 gains fit; 68 + 25
        // × 5 = 193.
        const size_t at = 68 + 25 * c;
        b.u8(at, x.at(216 + c));
        ct::copyBytes(b, at + 1, x, 204 + 2 * c, 2); // offset counts
        ct::copyBytes(b, at + 3, x, 192 + 2 * c, 2); // paramA
        ct::copyBytes(b, at + 5, x, 222 + 2 * c, 2); // paramB
        for (unsigned g = 0; g < 4; ++g)
            b.u16(at + 7 + 2 * g, 0x8000);
        ct::copyBytes(b, at + 15, x, 84 + 18 * c, 2 * s.nGains);
    }
    return b;
}

// Versions above 1.6 take gain and timing from the record (gain index 12 with
// 5 gains is gain 16), 1.6 uses fixed timing, and version 1.7 of the model with
// the timing fault gets corrected timing.
TEST_F(XwCAT2FormatTest, TimingFollowsVersionAndModel)
{
    const uint32_t faulty = stored::xwca::kProductTypeWithTimingFault;
    struct Case {
        uint32_t productType;
        XwCAShape shape;
        unsigned gain, iTime, fudge;
    };
    const Case cases[] = {
        {faulty + 1, {}, 16, 180, 0x4100},
        {faulty + 1, {.major = 1, .minor = 6, .nGains = 3, .gainIndex = 200, .iTime = -7}, 6, 150, 0x4100},
        {faulty, {}, 16, 250, 0x4CCC},
        {faulty, {.minor = 8}, 16, 180, 0x4100},
    };
    const std::string workaround = "WORKAROUND: override iTime (180 -> 250) and fudge (16640 -> 19660)";
    size_t workarounds = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "product " << c.productType << " version 1." << int(c.shape.minor));
        VPTessarySetProductType(c.productType);
        ASSERT_TRUE(load(c.shape));
        EXPECT_BYTES_EQ(received("ALSCalibrationData"),
                        expectedRecord(ct::makeXwCA(c.shape), c.shape, c.gain, c.iTime, c.fudge).vector());
        // Only the workaround case adds a log line.
        workarounds += c.iTime == 250;
        EXPECT_EQ(log.count(workaround), workarounds);
    }
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, workaround));
    EXPECT_FLOAT_EQ(unit().smallDBVersion.load(), 1.3f);
    EXPECT_EQ(unit().dbChannelCount.load(), 5u);
}

// The text matches in either byte order.
TEST_F(XwCAT2FormatTest, ChipIdIsReadAsHexadecimalText)
{
    // The chip text's bytes in reverse order are also accepted.
    unit().chipId = 0x4D3C2B1A;
    EXPECT_TRUE(load({}));
    unit().chipId = 1;
    EXPECT_FALSE(load({}));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "Chip ID doesn't match - (device chip ID 0x00000001 != calibration "
                                                "chip ID 0x1A2B3C4D and chip_id_reversed 0x4D3C2B1A)"));
}

TEST_F(XwCAT2FormatTest, RecordsBeyondTheLayoutAreRejected)
{
    // Preset, to show that rejected records leave the count unchanged.
    unit().numberOfChannels = 3;
    // Six channels or six gains exceed the five 25-byte blocks.
    for (const XwCAShape& shape : {XwCAShape{.nChannels = 6}, XwCAShape{.nGains = 6}})
        EXPECT_FALSE(load(shape));
    EXPECT_TRUE(received("ALSCalibrationData").empty());
    EXPECT_EQ(unit().numberOfChannels.load(), 3u);
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "XwCA calibration with 5 channels and 6 gains does not fit the "
                                                "5-channel record -> calibration will be skipped.\n"));

    // Called directly under the lock, so the length check itself is tested.
    CFDataRef data = Bytes(9961).createData();
    const auto guard = cal().lock();
    EXPECT_FALSE(cal().processQVTCalibrationXwCAT2(data));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR,
                             "QVT calibration data doesn't match with size of XwCA structure (length = 9961)\n"));
    CFRelease(data);

    // No channels: the unit's record is sent all the same and colour stays off.
    log.clear();
    // A record with no channels is still sent and the load succeeds.
    EXPECT_TRUE(load({.nChannels = 0}));
    EXPECT_EQ(received("ALSCalibrationData").size(), 193u);
    EXPECT_EQ(log.count("ALS calibration has no colour channels -> colour stays off.\n"), 1u);
    EXPECT_FALSE(log.contains("Failed to parse ALS calibration data."));
}

} // namespace
