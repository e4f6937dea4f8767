/*
 * Tests the VD6287 formats. Version-1 records of 10440 bytes are converted to version 3 by
 * convertSorvelXwClv1Tov3, and version-3 records of 10348 bytes are parsed into a 776-byte driver
 * record. Each expected result is built independently from the input bytes, so a wrong offset,
 * scale or sign shows up as a byte difference. Rejection tests check each format rule and that a
 * rejected record leaves the unit's fields unchanged.
 */
#include "CalibrationFixture.h"

namespace {

using ct::Bytes;

class VD6287FormatTest : public ct::CalibrationTest {
protected:
    // Parses `bytes` directly; the record on success (empty on failure).
    std::vector<uint8_t> parse(const Bytes& bytes)
    {
        CFDataRef data = bytes.createData();
        // The lock is held for the processing call, as in the other direct calls to the
        // calibration.
        const auto guard = cal().lock();
        CFOwned<CFDataRef> record = cal().processQVTCalibrationVD6287_XwClv3(data);
        CFRelease(data);
        return ct::takeBytes(record.release());
    }

    std::vector<uint8_t> convert(const Bytes& v1)
    {
        CFDataRef data = v1.createData();
        std::vector<uint8_t> v3 = ct::takeBytes(Calibration::convertSorvelXwClv1Tov3(data));
        CFRelease(data);
        return v3;
    }
};

// A version-1 record whose every byte differs from its neighbours, with the
// fields a valid version-3 record needs and `count` in both blobs.
Bytes versionOne(uint8_t count)
{
    // Byte 10 is the blob count; blobs are 5180 bytes from 80, with the type byte at 0, channels
    // at 4, gains at 5 and the table count at 5055.
    Bytes b = ct::patterned(10440);
    b.u8(10, 2);
    for (unsigned k = 0; k < 2; ++k) {
        const size_t o = 80 + 5180 * k;
        b.u8(o, k).u8(o + 4, 5).u8(o + 5, 7).u8(o + 5055, count);
        // Values at the ends of the int8 range, to check sign extension into the 16-bit slots
        // below.
        b.i8(o + 137, -3).i8(o + 138, 127).i8(o + 139, -128);
    }
    return b;
}

// The version-3 record the conversion table gives for `v1`.
Bytes convertedByTable(const Bytes& v1)
{
    // 80 + 2 × 5134 = 10348; each version-1 blob is 46 bytes longer than a version-3 one.
    Bytes b(10348);
    auto copy = [&](size_t to, size_t from, size_t n) { ct::copyBytes(b, to, v1, from, n); };
    auto rd16 = [&](size_t at) { return ct::u16At(v1.vector(), at); };
    copy(0, 0, 80);
    for (unsigned k = 0; k < 2; ++k) {
        const size_t f = 80 + 5180 * k;
        const size_t t = 80 + 5134 * k;
        copy(t, f, 7);
        // Written as all ones rather than copied from version 1.
        b.u32(t + 7, 0xFFFFFFFF);
        copy(t + 11, f + 9, 6);
        copy(t + 17, f + 19, 4);
        copy(t + 21, f + 23, 108);
        for (unsigned m = 0; m < 6; ++m)
            b.i16(t + 129 + 2 * m, int8_t(v1.at(f + 137 + m)));
        copy(t + 141, f + 143, 95);
        copy(t + 238, f + 239, 4812);
        copy(t + 5050, f + 5051, 4);
        const uint8_t count = v1.at(f + 5055);
        // A count of 6 gives 7 entries, the most that fit; 255 gives none.
        const unsigned entries = count == 255 ? 0 : count + 1;
        b.u8(t + 5054, entries);
        b.u16(t + 5069, rd16(f + 5064));
        // Slots 1–4 of the tables at t+5055 and t+5069 come from version-1 pairs; slot 0 of the
        // second table also takes f+5064.
        for (unsigned m = 0; m < 4; ++m) {
            b.u16(t + 5055 + 2 * (m + 1), rd16(f + 5056 + 2 * m));
            b.u16(t + 5069 + 2 * (m + 1), rd16(f + 5064 + 2 * m));
        }
        // Every entry slot of the four per-entry tables repeats the same version-1 value.
        for (unsigned m = 0; m < entries; ++m) {
            b.u16(t + 5083 + 2 * m, rd16(f + 5073));
            b.u8(t + 5097 + m, v1.at(f + 5072));
            b.u16(t + 5104 + 2 * m, rd16(f + 5077));
            b.u16(t + 5118 + 2 * m, rd16(f + 5075));
        }
        b.u8(t + 5132, v1.at(f + 5079));
    }
    return b;
}

// The 776-byte driver record: a half of 388 bytes per blob.
Bytes expectedDriverRecord(const Bytes& v3, uint8_t entries)
{
    // Per blob: 5 channels at h, type + 2 at h+2, then scaled fields; 388 × 2 = 776.
    Bytes b(776);
    for (unsigned k = 0; k < 2; ++k) {
        const size_t h = 388 * k, o = 80 + 5134 * k;
        b.u8(h, 5).u8(h + 2, v3.at(o + 6) + 2);
        ct::copyBytes(b, h + 4, v3, o + 7, 4);
        b.f32(h + 8, float(ct::u16At(v3.vector(), o + 17) / 100.0));
        b.f32(h + 12, float(ct::u16At(v3.vector(), o + 19) / 16384.0));
        for (unsigned j = 0; j < 5; ++j) {
            float t = 4.0f;
            b.f32(h + 16 + 40 * j, 1.0f).f32(h + 20 + 40 * j, 2.0f).f32(h + 24 + 40 * j, t);
            for (unsigned g = 0; g < 7; ++g) {
                // A running product of gain ratios at a 16384 scale: with ratios of 16384 all
                // seven stay 4.0, and with 32768 they would be 8, 16 and so on.
                t = float(double(t) * (ct::u16At(v3.vector(), o + 21 + 18 * j + 2 * g) / 16384.0));
                b.f32(h + 28 + 40 * j + 4 * g, t);
            }
            b.u8(h + 216 + j, v3.at(o + 129 + 2 * j)); // the low byte of a 16-bit slot
            b.f32(h + 224 + 4 * j, float(ct::i16Of(v3, o + 141 + 2 * j) / 16384.0));
            b.f32(h + 244 + 4 * j, float(ct::i32Of(v3, o + 153 + 4 * j) / 65536.0));
            // Scales differ by field: 16384 for i16, 65536 for i32 and u32, 256 for the i32 at
            // 177.
            b.f32(h + 264 + 4 * j, float(ct::i32Of(v3, o + 177 + 4 * j) / 256.0));
            b.f32(h + 288 + 4 * j, float(ct::u32At(v3.vector(), o + 205 + 4 * j) / 65536.0));
        }
        b.f32(h + 284, float(ct::u32At(v3.vector(), o + 201) / 65536.0));
        b.u8(h + 308, entries);
        for (unsigned t = 0; t < 3; ++t) // tables A, B and C
            ct::copyBytes(b, h + 310 + 14 * t, v3, o + 5055 + 14 * t, 2 * entries);
        for (unsigned m = 0; m < entries; ++m)
            b.u8(h + 352 + m, uint8_t(v3.at(o + 5097 + m) + 2));
        ct::copyBytes(b, h + 360, v3, o + 5104, 2 * entries);
        ct::copyBytes(b, h + 374, v3, o + 5118, 2 * entries);
    }
    return b;
}

// Counts at the tables' bound and 255 (no entry) convert; one more is
// rejected, and so is a record of any other length.
TEST_F(VD6287FormatTest, ConversionFollowsTheTable)
{
    for (uint8_t count : {uint8_t(6), uint8_t(255)}) {
        const Bytes v1 = versionOne(count);
        EXPECT_BYTES_EQ(convert(v1), convertedByTable(v1).vector()) << int(count);
    }
    // Count 7 means 8 entries, one more than fits.
    EXPECT_TRUE(convert(versionOne(7)).empty());
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "VD6287 v1 calibration blob 0 holds 8 table entries, at most 7 fit -> "
                                                "calibration will be skipped.\n"));
    // A record of version-3 length is not a version-1 record.
    EXPECT_TRUE(convert(Bytes(10348)).empty());

    // On load, a version-1 record the tables cannot hold matches no layout.
    writeStore("XwCA", versionOne(9).vector());
    EXPECT_FALSE(cal().loadQVTCalibration(false));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "Failed to parse ALS calibration data."));
}

// Gain ratios other than 1.0 multiply along the gains; tables up to 7 entries.
TEST_F(VD6287FormatTest, DriverRecordFromBothBlobs)
{
    // One case with 5 entries and non-unit ratios, to check the gain products; one with 7 entries,
    // the tables' limit.
    for (const auto& [entries, unitRatios] : {std::pair{uint8_t(5), false}, std::pair{uint8_t(7), true}}) {
        unit().sensorType = 5;
        const Bytes v3 = ct::makeVD6287v3(entries, unitRatios);
        EXPECT_BYTES_EQ(parse(v3), expectedDriverRecord(v3, entries).vector());
        // The parse replaces the preset sensor type 5 with 8.
        EXPECT_EQ(unit().sensorType.load(), 8u);
        EXPECT_EQ(unit().numberOfChannels.load(), 5u);
        EXPECT_EQ(unit().dbChannelCount.load(), 5u);
        EXPECT_FLOAT_EQ(unit().smallDBVersion.load(), 1.3f);
    }
}

TEST_F(VD6287FormatTest, RecordsOutsideTheFormatAreRejected)
{
    struct Case {
        Bytes bytes;
        const char* message;
    };
    Bytes oneBlob = ct::makeVD6287v3();
    // Each variant breaks exactly one rule: here the blob count.
    oneBlob.u8(10, 1);
    Bytes sameTypes = ct::makeVD6287v3();
    // The second blob's type byte is set to 0.
    sameTypes.u8(80 + 5134, 0);
    Bytes fourChannels = ct::makeVD6287v3();
    fourChannels.u8(80 + 5134 + 4, 4);
    Bytes sixGains = ct::makeVD6287v3();
    sixGains.u8(80 + 5, 6);
    const Case cases[] = {
        {Bytes(10347), "QVT calibration size - 10347 != 10348\n"},
        {oneBlob, "Calibration num_blobs=1, expected=2\n"},
        {sameTypes, "Unexpected calibration blob types!\n"},
        {fourChannels, "Unexpected num_channels/num_gains!\n"},
        {sixGains, "Unexpected num_channels/num_gains!\n"},
        {ct::makeVD6287v3(8), "Calibration blob 0 holds 8 table entries, expected at most 7\n"},
    };
    // Preset values, to check that no rejection writes to the unit.
    unit().sensorType = 5;
    unit().numberOfChannels = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_TRUE(parse(c.bytes).empty());
        EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, c.message));
    }
    EXPECT_EQ(unit().sensorType.load(), 5u);
    EXPECT_EQ(unit().numberOfChannels.load(), 3u);
}

} // namespace
