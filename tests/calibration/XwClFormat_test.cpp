#include "CalibrationFixture.h"

#include <memory>

namespace {

using ct::Bytes;
using ct::XwClShape;

class XwClFormatTest : public ct::CalibrationTest {
protected:
    bool load(const XwClShape& shape)
    {
        writeStore("XwCl", ct::makeXwCl(shape).vector());
        return cal().loadQVTCalibration(false);
    }
};

// The driver record of the entry at `e`: 193 bytes (five channels, paramB
// widened to 16 bits, gains at 7), 145 bytes (four, fixed-point lux, two CCT
// words) or 220 bytes (six, CCT with 16 fraction bits for chip type 0).
Bytes expectedRecord(const Bytes& x, const XwClShape& s, size_t e)
{
    const size_t length = s.deviceID == 62 ? 220 : s.deviceID == 14 || s.deviceID == 19 ? 193 : 145;
    const bool four = length == 145, five = length == 193;
    Bytes b(length);
    b.u8(0, 1).u32(1, 2).u32(5, four ? 0 : s.chipType).u8(9, 1).u16(10, unsigned(length));
    ct::copyBytes(b, 12, x, e + 18, 2); // fudge
    ct::copyBytes(b, 14, x, e + 6, 2);  // iTime
    ct::copyBytes(b, 16, x, e + 8, four ? 4 : 6);
    ct::copyBytes(b, four ? 20 : 22, x, e + 14, four ? 3 : 4); // gains
    ct::copyBytes(b, four ? 23 : 26, x, e + 4, 2);             // counts
    if (four) {
        ct::copyBytes(b, 25, x, e + 164, 4 * s.nChannels); // lux
        ct::copyBytes(b, 41, x, e + 188, 8);               // two CCT words
    }
    for (unsigned c = 0; c < s.nChannels && !four; ++c)
        b.f32(28 + 4 * c, float(ct::i32Of(x, e + 164 + 4 * c) / 65536.0))
            .f32((five ? 48 : 52) + 4 * c,
                 float(ct::i32Of(x, e + 188 + 4 * c) / (!five && s.chipType == 0 ? 65536.0 : 256.0)));
    for (unsigned c = 0; c < s.nChannels; ++c) {
        const size_t at = (four ? 49 : five ? 68 : 76) + (five ? 25 : 24) * c;
        b.u8(at, x.at(e + 152 + c));
        ct::copyBytes(b, at + 1, x, e + 140 + 2 * c, 2); // offset counts
        ct::copyBytes(b, at + 3, x, e + 128 + 2 * c, 2); // paramA
        if (five)
            b.i16(at + 5, int8_t(x.at(e + 158 + c))); // paramB sign-extended
        else
            b.u8(at + 5, x.at(e + 158 + c));
        ct::copyBytes(b, at + (five ? 7 : 6), x, e + 20 + 18 * c, 2 * s.nGains);
    }
    return b;
}

// Device ids 14 and 19 take the first entry; 35 and 58 the one the header
// selects; 62 the first, its CCT scaled by chip type. Each at the most
// channels and gains its record holds.
TEST_F(XwClFormatTest, RecordForEachDeviceId)
{
    const XwClShape cases[] = {
        {.entries = 2, .deviceID = 14, .chipType = 1, .selector = 2, .nChannels = 5, .nGains = 9},
        {.entries = 2, .deviceID = 19, .chipType = 1, .selector = 2, .nChannels = 4, .nGains = 7},
        {.entries = 2, .deviceID = 35, .chipType = 2, .selector = 2, .nChannels = 4, .nGains = 8},
        {.entries = 2, .deviceID = 58, .chipType = 2, .selector = 1, .nChannels = 4, .nGains = 8},
        {.entries = 1, .deviceID = 62, .chipType = 0, .selector = 1, .nChannels = 6, .nGains = 9},
        {.entries = 1, .deviceID = 62, .chipType = 1, .selector = 1, .nChannels = 6, .nGains = 9},
    };
    for (const XwClShape& shape : cases) {
        SCOPED_TRACE(testing::Message() << "device " << int(shape.deviceID) << " chip type " << int(shape.chipType));
        unit().chipType = 7;
        unit().smallDBVersion = 0.0f;
        ASSERT_TRUE(load(shape));
        const bool four = shape.deviceID == 35 || shape.deviceID == 58;
        const Bytes record = ct::makeXwCl(shape);
        EXPECT_BYTES_EQ(received("ALSCalibrationData"),
                        expectedRecord(record, shape, 76 + 5080 * (four ? shape.selector - 1 : 0)).vector());
        EXPECT_EQ(unit().chipType.load(), four ? 7u : shape.chipType); // the four-channel layout has no chip type
        EXPECT_EQ(unit().numberOfChannels.load(), shape.nChannels);
        EXPECT_EQ(unit().dbChannelCount.load(), shape.nChannels == 6 ? 5u : shape.nChannels);
        EXPECT_FLOAT_EQ(unit().smallDBVersion.load(), four ? 0.0f : shape.nChannels == 6 ? 1.2f : 1.3f);
        if (four) {
            EXPECT_EQ(unit().algoVersion.load(), 4);
            EXPECT_EQ(parts(*plugin).fit().lambdaConfigured.load(), 1);
            EXPECT_FLOAT_EQ(parts(*plugin).fit().lambda.load(), 0.01f);
        }
    }
}

// Zero matches zero; a mismatch clears dbReady and sends nothing.
TEST_F(XwClFormatTest, ChipIdMustMatch)
{
    unit().chipId = 0;
    EXPECT_TRUE(load({.deviceID = 14, .chipID = 0}));
    parts(*plugin).databases().publish(std::make_shared<const SpectralDatabase>(), true);
    for (uint32_t sensor : {0u, 0x11223345u}) {
        unit().chipId = sensor;
        EXPECT_FALSE(load({.deviceID = 14, .chipID = 0x11223344})) << std::hex << sensor;
    }
    EXPECT_FALSE(parts(*plugin).databases().isReady());
    EXPECT_EQ(VPServiceReceivedCount(service, CFSTR("ALSCalibrationData")), 1u);
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "ID in QVT calibration (0x11223344) doesn't match with chip ID (0x0) "
                                                "-> calibration will be skipped.\n"));
    EXPECT_FALSE(log.contains("Failed to parse ALS calibration data."));
}

TEST_F(XwClFormatTest, RecordsThatDoNotFitTheirLayoutAreRejected)
{
    const XwClShape rejected[] = {
        {.entries = 1, .deviceID = 62, .selector = 0, .nChannels = 6}, // selector names no entry
        {.entries = 2, .deviceID = 35, .selector = 3, .nChannels = 4}, // past the second entry
        {.entries = 1, .deviceID = 58, .selector = 2, .nChannels = 4}, // one entry only
        {.entries = 1, .deviceID = 35, .selector = 1, .nChannels = 5}, // 4-channel record
        {.entries = 1, .deviceID = 14, .selector = 1, .nChannels = 6}, // 5-channel record
        {.entries = 1, .deviceID = 62, .selector = 1, .nChannels = 7}, // 6-channel record
        {.entries = 1, .deviceID = 62, .selector = 1, .nChannels = 0}, // its colour channels would underflow
        {.entries = 1, .deviceID = 14, .selector = 1, .nChannels = 5, .nGains = 10},
        {.entries = 1, .deviceID = 20, .selector = 1, .nChannels = 5}, // unknown device
    };
    unit().numberOfChannels = 3;
    for (const XwClShape& shape : rejected) {
        SCOPED_TRACE(testing::Message() << "device " << int(shape.deviceID) << " selector " << int(shape.selector)
                                        << " channels " << int(shape.nChannels) << " gains " << int(shape.nGains));
        EXPECT_FALSE(load(shape));
    }
    EXPECT_EQ(log.count("Failed to parse ALS calibration data."), std::size(rejected));
    EXPECT_TRUE(received("ALSCalibrationData").empty());
    EXPECT_EQ(unit().numberOfChannels.load(), 3u);
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "XwCl calibration with 5 channels and 10 gains does not fit the "
                                                "5-channel record -> calibration will be skipped.\n"));
    EXPECT_TRUE(
        log.contains(OS_LOG_TYPE_ERROR, "XwCl entry selector 3 names no entry of 2 -> calibration will be skipped.\n"));
}

// A record without colour channels is the unit's record: it is sent, the load
// succeeds with one line that colour stays off, and no database is built.
TEST_F(XwClFormatTest, RecordWithoutColourChannelsIsSentAndBuildsNothing)
{
    for (const XwClShape& shape :
         {XwClShape{.deviceID = 19, .nChannels = 0}, XwClShape{.deviceID = 62, .nChannels = 1}}) {
        SCOPED_TRACE(int(shape.deviceID));
        log.clear();
        EXPECT_TRUE(load(shape));
        EXPECT_BYTES_EQ(received("ALSCalibrationData"), expectedRecord(ct::makeXwCl(shape), shape, 76).vector());
        EXPECT_EQ(log.count("ALS calibration has no colour channels -> colour stays off.\n"), 1u);
        EXPECT_FALSE(log.contains("Failed to parse ALS calibration data."));
        EXPECT_FALSE(log.contains("big DB"));
        EXPECT_EQ(parts(*plugin).databases().snapshot().db, nullptr);
    }
}

} // namespace
