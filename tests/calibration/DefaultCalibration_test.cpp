/*
 * Tests calibrateSensorWithDefaultCalibration by building, byte by byte, the default record each
 * sensor type should produce and comparing it with the "ALSCalibrationData" property the fixture's
 * service last received. defaultHeader writes the fields common to every default record, and
 * fourChannel and wideRecord add the fields for each type on top of it. Each test also checks the
 * unit fields the call sets, and the last test checks the failure paths for types without a
 * default, a missing service and a refused property.
 */
#include "CalibrationFixture.h"

namespace {

using ct::Bytes;

class DefaultCalibrationTest : public ct::CalibrationTest {};

// Header written by every default record.
Bytes defaultHeader(size_t length)
{
    Bytes b(length);
    // Byte 0 is 1, u32 at 1 is 3, u32 at 5 is 0, byte 9 is 1, and the u16 at 10 is the record's
    // own length (145, 193 or 220 here).
    b.u8(0, 1).u32(1, 3).u32(5, 0).u8(9, 1).u16(10, unsigned(length));
    b.u16(12, 0x4000).u16(14, 250).u16(16, 100).u16(18, 99);
    return b;
}

// Gains at 20–22, channel count 4 at 23, gain count at 24, lux coefficient 3 at 25 + 4·3 = 37;
// then 24-byte channel blocks from 49 with gain slots from 6 into each, so with 9 gains the last
// slot ends at 49 + 72 + 6 + 16 + 2 = 145.
Bytes fourChannel(unsigned gain0, unsigned gain12, unsigned nGains, int32_t lux3)
{
    Bytes b = defaultHeader(145);
    b.u8(20, gain0).u8(21, gain12).u8(22, gain12).u8(23, 4).u8(24, nGains);
    b.i32(25 + 12, lux3);
    for (unsigned c = 0; c < 4; ++c)
        for (unsigned g = 0; g < nGains; ++g)
            b.u16(49 + 24 * c + 6 + 2 * g, 0x8000);
    return b;
}

// 5- and 6-channel defaults: blocks of `blockSize` with gainScale at `gainAt`.
Bytes wideRecord(size_t length, unsigned channels, float lux, size_t blocks, size_t blockSize, size_t gainAt)
{
    Bytes b = defaultHeader(length);
    b.u16(20, 62).u8(22, 8).u8(23, 9).u8(24, 9).u8(25, 8).u8(26, channels).u8(27, 9);
    for (unsigned c = 1; c < channels; ++c)
        b.f32(28 + 4 * c, lux);
    for (unsigned c = 0; c < channels; ++c)
        for (unsigned g = 0; g < 9; ++g)
            b.u16(blocks + blockSize * c + gainAt + 2 * g, 0x8000);
    return b;
}

TEST_F(DefaultCalibrationTest, FourChannelRecordFollowsTypeAndDeviceColour)
{
    const auto guard = cal().lock();
    struct Case {
        eALSSensorType type;
        uint32_t colour;
        Bytes want;
    };
    // Colour 2 changes type A's first gain from 8 to 6 and lux coefficient 3 from 11658 to 15040;
    // type B at colour 2 has gain 9 in slots 21–22 and 9 gains.
    const Case cases[] = {
        {eALSSensorType4ChannelA, 0, fourChannel(8, 8, 8, 11658)},
        {eALSSensorType4ChannelA, 2, fourChannel(6, 8, 8, 15040)},
        {eALSSensorType4ChannelB, 2, fourChannel(8, 9, 9, 15040)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " colour " << c.colour);
        unit().deviceColor = c.colour;
        // Reset before each case, so the check below shows the call itself sets 4.
        unit().numberOfChannels = 0;
        EXPECT_TRUE(cal().calibrateSensorWithDefaultCalibration(c.type));
        EXPECT_BYTES_EQ(received("ALSCalibrationData"), c.want.vector());
        EXPECT_EQ(unit().numberOfChannels.load(), 4u);
    }
}

TEST_F(DefaultCalibrationTest, WideRecordsForFiveAndSixChannelTypes)
{
    const auto guard = cal().lock();
    // The lux floats differ by a factor of ten: 0.0086 for five channels and 0.086 for six.
    const Bytes five = wideRecord(193, 5, 0.0086f, 68, 25, 7), six = wideRecord(220, 6, 0.086f, 76, 24, 6);
    for (eALSSensorType type : {eALSSensorType5ChannelA, eALSSensorType5ChannelB, eALSSensorType5ChannelC,
                                eALSSensorType6ChannelA, eALSSensorType6ChannelB}) {
        SCOPED_TRACE(type);
        const bool sixChannels = type == eALSSensorType6ChannelA || type == eALSSensorType6ChannelB;
        // Set to a non-zero value first, so the check below shows the call resets it to 0.
        unit().chipType = 2;
        EXPECT_TRUE(cal().calibrateSensorWithDefaultCalibration(type));
        EXPECT_BYTES_EQ(received("ALSCalibrationData"), (sixChannels ? six : five).vector());
        EXPECT_EQ(unit().chipType.load(), 0u);
        EXPECT_EQ(unit().numberOfChannels.load(), sixChannels ? 6u : 5u);
        // The database channel count is 5 even for the six-channel types.
        EXPECT_EQ(unit().dbChannelCount.load(), 5u);
    }
}

// Types without a default set nothing; without a service or with the record
// refused the call fails, the unit's fields set all the same.
TEST_F(DefaultCalibrationTest, NoDefaultNoServiceOrRefusalReportsFailure)
{
    const auto guard = cal().lock();
    // Types 0, 8 and 9 have no default, so nothing is sent and no channel count is set.
    for (uint32_t type : {0u, 8u, 9u})
        EXPECT_FALSE(cal().calibrateSensorWithDefaultCalibration(eALSSensorType(type)));
    EXPECT_EQ(unit().numberOfChannels.load(), 0u);
    EXPECT_TRUE(received("ALSCalibrationData").empty());

    parts(*plugin).service() = nullptr;
    EXPECT_FALSE(cal().calibrateSensorWithDefaultCalibration(eALSSensorType5ChannelA));
    // Without a service the call fails without logging the send error.
    EXPECT_FALSE(log.contains("Failed to set ALS calibration data."));

    parts(*plugin).service() = service;
    VPServiceRefuseProperty(service, CFSTR("ALSCalibrationData"), true);
    EXPECT_FALSE(cal().calibrateSensorWithDefaultCalibration(eALSSensorType6ChannelA));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "Failed to set ALS calibration data."));
    // The channel count was set before the refused send, so it stays at 6.
    EXPECT_EQ(unit().numberOfChannels.load(), 6u);
}

} // namespace
