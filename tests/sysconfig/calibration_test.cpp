// Registry calibration up to the driver: blob checks, the entry for the
// plug-in's orientation, and the 145- and 193-byte records set on the service.
#include "RegistryFixture.h"

using namespace sctest;

namespace {

using RegistryCalibration = RegistryTest;

// The 145-byte record of a generic entry, at the record's own offsets.
Bytes genericRecord(const GenericEntry& e, uint8_t entryCount)
{
    Bytes r(145);
    r.u8(0, 1).u32(1, 1).u8(9, entryCount).u16(10, 145); // configuration-supplied, chip type 0
    r.u16(12, e.words[0] * 64).u16(14, e.words[1]).u16(16, e.words[2]).u16(18, e.words[3]); // fudge / 256 in Q2.14
    r.u8(20, 9).u8(21, e.gain1).u8(22, e.gain2).u8(23, e.nChannels).u8(24, e.nGains);
    for (size_t k = 0; k < 4; ++k)
        r.i32(25 + 4 * k, int32_t(int64_t(e.weights[k]) * 65536 / 1000000));
    r.u32(41, e.cctWords[0] << 16).u32(45, e.cctWords[1] << 16);
    for (size_t c = 0; c < e.nChannels; ++c) {
        const size_t o = 49 + 24 * c;
        // Offsets 1.500 .. 1.503 x 256, truncated; paramB one byte at 5.
        r.u8(o, unsigned(e.channel.dark + c)).u16(o + 1, 384).u8(o + 5, e.channel.paramB);
        for (size_t k = 0; k < e.nGains; ++k)
            r.u16(o + 6 + 2 * k, unsigned(e.channel.gainBase + 64 * k) * 64);
    }
    return r;
}

// Nine gains at four channels; and three channels (blocks 20 bytes apart at
// eight gains, the fourth block unused) with signed weights and an algorithm
// override that beats the entry's.
TEST_F(RegistryCalibration, GenericRecord)
{
    GenericEntry threeChannels;
    threeChannels.nGains = 8;
    threeChannels.nChannels = 3;
    const int32_t weights[4] = {250000, -500000, 1500000, 2000000};
    std::copy(std::begin(weights), std::end(weights), threeChannels.weights);
    for (const GenericEntry& entry : {GenericEntry{}, threeChannels}) {
        SCOPED_TRACE(int(entry.nChannels));
        publish("alsCalibration", blob({entry.bytes()}));
        unit().colorAlgoOverride = entry.nChannels == 3 ? 5 : 0;
        unit().algoVersion = 0;
        EXPECT_TRUE(process({.asyncCreate = true, .pushCalibration = true}));
        EXPECT_BYTES_EQ(receivedRecord(), genericRecord(entry, 1).vector());
        EXPECT_EQ(unit().numberOfChannels.load(), unsigned(entry.nChannels));
        EXPECT_EQ(unit().dbChannelCount.load(), unsigned(entry.nChannels));
        EXPECT_EQ(unit().algoVersion.load(), entry.nChannels == 3 ? 5 : 0);
    }
}

TEST_F(RegistryCalibration, NeedsARegistryEntryAndDataBlob)
{
    EXPECT_FALSE(process({.pushCalibration = true, .processDatabase = true})); // nothing published
    int64_t notData = 7;
    publishValue("alsCalibration", CFNumberCreate(nullptr, kCFNumberSInt64Type, &notData));
    EXPECT_FALSE(process({.pushCalibration = true, .processDatabase = true}));

    publish("alsCalibration", blob({GenericEntry{}.bytes()}));
    IOObjectRelease(parts(*plugin_).registryEntry());
    parts(*plugin_).registryEntry() = 0;
    EXPECT_FALSE(process({.pushCalibration = true, .processDatabase = true}));
    EXPECT_EQ(VPServiceReceivedCount(service_, CFSTR("ALSCalibrationData")), 0u);
}

// Blobs and entries that give no record: each fails with its own error line
// (none for a blob without an entry for the orientation), before any database.
TEST_F(RegistryCalibration, RejectedBlobs)
{
    const Bytes whole = blob({GenericEntry{}.bytes()});
    GenericEntry fiveChannels, tenGains, shortEntry;
    fiveChannels.nChannels = 5;
    tenGains.nGains = 10;
    shortEntry.entrySize = 200;
    Bytes shortBlob = blob({shortEntry.bytes()}).resize(8 + 200);
    shortBlob.u16(4, uint16_t(shortBlob.size()));
    VD6286Entry vdShort;
    vdShort.entrySize = 4155;
    Bytes vdSixChannels = VD6286Entry{}.bytes().u8(19, 6), vdSixGains = VD6286Entry{}.bytes().u8(20, 6);
    const std::pair<Bytes, std::string> cases[] = {
        {Bytes(7).u8(1, 1), "Need at least header size bytes. Actual: 7, Expected: 8\n"},
        {blob({GenericEntry{}.bytes()}, 0, 2), "unsupported calibration version: 2\n"},
        {blob({GenericEntry{}.bytes()}, 0, 1, uint16_t(whole.size() + 1)),
         "Insufficient calibration data size. Actual: " + std::to_string(whole.size()) +
             ", Expected: " + std::to_string(whole.size() + 1) + "\n"},
        {whole, ""}, // orientation 2 below: no entry for it
        {blob({fiveChannels.bytes()}), "declares 5 channels and 9 gains"},
        {blob({tenGains.bytes()}), "declares 4 channels and 10 gains"},
        {shortBlob, "too short for its channel blocks and spectrum block"},
        {blob({vdShort.bytes()}), "Calibration data are smaller than ALSCalibrationDataVD6286 structure."},
        {blob({vdSixChannels}), "declares 6 channels and 5 gains; the record holds at most 5 and 5"},
        {blob({vdSixGains}), "declares 5 channels and 6 gains; the record holds at most 5 and 5"},
    };
    for (const auto& [bytes, error] : cases) {
        SCOPED_TRACE(error);
        vt::LogCapture log;
        publish("alsCalibration", bytes);
        unit().orientation = error.empty() ? 2 : 1;
        EXPECT_FALSE(process({.pushCalibration = true, .processDatabase = true}));
        EXPECT_TRUE(error.empty() || anyLineContaining(log, error, OS_LOG_TYPE_ERROR));
        EXPECT_FALSE(anyLineContaining(log, "Algo version")); // no spectrum read
        EXPECT_FALSE(anyLineContaining(log, "nSources"));
    }
    EXPECT_EQ(VPServiceReceivedCount(service_, CFSTR("ALSCalibrationData")), 0u);
    EXPECT_EQ(parts(*plugin_).databases().snapshot().db, nullptr);
}

TEST_F(RegistryCalibration, RefusedRecordSkipsTheDatabase)
{
    vt::LogCapture log;
    publish("alsCalibration", blob({GenericEntry{}.bytes()}));
    VPServiceRefuseProperty(service_, CFSTR("ALSCalibrationData"), true);
    EXPECT_FALSE(process({.pushCalibration = true, .processDatabase = true}));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR, "Failed to set ALS calibration data."));
    EXPECT_EQ(parts(*plugin_).databases().snapshot().db, nullptr);
}

// The 193-byte record: the first four gain scales fixed at 2.0, the entry's
// scales after them, paramB zero-extended.
TEST_F(RegistryCalibration, VD6286Record)
{
    const VD6286Entry e;
    publish("alsCalibration", blob({e.bytes()}));
    EXPECT_TRUE(process({.asyncCreate = true, .pushCalibration = true}));
    Bytes want(193);
    want.u8(0, 1).u32(1, 1).u8(9, 1).u16(10, 193);
    want.u16(12, e.words[0] * 64).u16(14, e.words[1]).u16(16, e.words[2]).u16(18, e.words[3]);
    want.u8(22, e.gains[0]).u8(23, e.gains[1]).u8(24, e.gains[2]).u8(26, 5).u8(27, 5);
    for (size_t c = 0; c < 5; ++c) {
        want.f32(28 + 4 * c, float(e.weights[c]) / 1e6f).f32(48 + 4 * c, float(e.cct[c]));
        const size_t o = 68 + 25 * c;
        // Offsets 2.000 .. 2.004 x 256.
        want.u8(o, unsigned(10 + c)).u16(o + 1, c < 4 ? 512 : 513).u16(o + 5, unsigned(200 + c));
        for (size_t k = 0; k < 4; ++k)
            want.u16(o + 7 + 2 * k, 0x8000);
        for (size_t k = 0; k < 5; ++k)
            want.u16(o + 15 + 2 * k, unsigned(512 + 32 * k) * 64);
    }
    EXPECT_BYTES_EQ(receivedRecord(), want.vector());
    EXPECT_EQ(unit().numberOfChannels.load(), 5u);
    EXPECT_EQ(unit().dbChannelCount.load(), 5u);
}

} // namespace
