// The record codec against bytes written by hand at known offsets: decoding
// names and converts them, encoding an edited record puts them back there.
#include "host/recordcodec/RecordCodec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace {

using recordcodec::Json;
using recordcodec::Kind;

// Little-endian writer of the tests' own.
struct Writer {
    std::vector<uint8_t>& b;
    void u8(size_t at, unsigned v) { b.at(at) = uint8_t(v); }
    void u16(size_t at, unsigned v) { u8(at, v & 0xFF), u8(at + 1, v >> 8); }
    void u32(size_t at, uint32_t v) { u16(at, v & 0xFFFF), u16(at + 2, v >> 16); }
};

// An "alsCalibration" blob, revision 0, with a generic entry of 8 gains
// (orientation 1) and a VD6286 entry (orientation 3).
TEST(RecordCodecTest, RegistryBlobIsWalkedEntryByEntry)
{
    const size_t generic = 104 + 3236, vd6286 = 4156, e0 = 8, e1 = e0 + generic;
    std::vector<uint8_t> blob(8 + generic + vd6286, 0);
    Writer w{blob};
    w.u8(1, 1), w.u8(2, 2), w.u16(4, unsigned(blob.size()));
    w.u8(e0 + 2, 1), w.u8(e0 + 3, 0), w.u16(e0 + 4, unsigned(generic));
    w.u16(e0 + 8, 0x180), w.u8(e0 + 19, 4), w.u8(e0 + 20, 8), w.u16(e0 + 104 + 2, 401), w.u32(e0 + 108, 1500000);
    w.u8(e1 + 2, 3), w.u8(e1 + 3, 3), w.u16(e1 + 4, unsigned(vd6286));
    w.u8(e1 + 19, 5), w.u8(e1 + 20, 5), w.u16(e1 + 98, 401);
    auto decoded = recordcodec::decode(blob, Kind::AlsCalibration);
    ASSERT_TRUE(decoded) << decoded.error;
    const Json& first = (*decoded.value)["fields"]["entries"][0];
    EXPECT_EQ(first["wordA"]["value"], 1.5);
    EXPECT_EQ(first["channels"].size(), 4u);
    EXPECT_EQ(first["channels"][0]["gains"]["raw"].size(), 8u);
    // Channel blocks of 20 bytes put the spectrum block, of 401 samples, at entry offset 104.
    EXPECT_EQ(first["spectrum"]["weights"]["value"][0], 1.5);
    EXPECT_EQ(first["spectrum"]["samples"].size(), 401u * 4);
    const Json& second = (*decoded.value)["fields"]["entries"][1];
    EXPECT_EQ(second["chipType"], 3);
    EXPECT_EQ(second["channels"].size(), 5u);
    EXPECT_EQ(second["samples"].size(), 401u * 5);

    std::vector<uint8_t> aux(8 + 2 * 56, 0);
    Writer a{aux};
    a.u8(2, 2);
    a.u8(8 + 2, 1), a.u16(8 + 4, 56), a.u32(8 + 40, uint32_t(-250000));
    a.u8(64 + 2, 3), a.u16(64 + 4, 56), a.u32(64 + 52, 2000000);
    auto auxDecoded = recordcodec::decode(aux, Kind::AlsAuxCalibration);
    ASSERT_TRUE(auxDecoded);
    const Json& entries = (*auxDecoded.value)["fields"]["entries"];
    EXPECT_EQ(entries[0]["irCoefficients"]["value"][0], -0.25);
    EXPECT_EQ(entries[1]["irCoefficients"]["value"][3], 2.0);
}

TEST(RecordCodecTest, RecordFieldsAreNamedAndConverted)
{
    std::vector<uint8_t> record(193, 0);
    Writer w{record};
    w.u8(0, 1), w.u32(1, 3), w.u16(10, 193), w.u16(12, 0x4000), w.u16(20, 62);
    w.u32(28 + 4, std::bit_cast<uint32_t>(0.0086f)), w.u32(48, 0x7FC00000); // a quiet NaN
    w.u16(68 + 1, uint16_t(-512)), w.u16(68 + 5, uint16_t(-3)), w.u16(68 + 7, 0x8000);
    auto decoded = recordcodec::decode(record);
    ASSERT_TRUE(decoded);
    const Json& f = (*decoded.value)["fields"];
    EXPECT_EQ((*decoded.value)["format"], "driver-5-channel");
    EXPECT_EQ(f["calibrationSource"], 3);
    EXPECT_EQ(f["fudge"]["value"], 1.0);
    EXPECT_EQ(f["aux3"], 62);
    EXPECT_EQ(f["luxCoeff"][1], double(0.0086f));
    EXPECT_EQ(f["cctCoeff"][0]["bits"], "0x7FC00000");
    EXPECT_EQ(f["channels"][0]["offsetCounts"]["value"], -2.0);
    EXPECT_EQ(f["channels"][0]["channelParamB"], -3);
    EXPECT_EQ(f["channels"][0]["gainScale"]["value"][0], 2.0);
    EXPECT_TRUE((*decoded.value)["unnamed"].empty()); // the layout names every byte

    // Factory records: the chip ID as text, bytes 0 to 3 carry no field.
    std::vector<uint8_t> xwca(9962, 0);
    xwca[0] = 0xDE, xwca[3] = 0xEF;
    std::memcpy(xwca.data() + 16, "1A2B3C4D", 8);
    auto factory = recordcodec::decode(xwca);
    ASSERT_TRUE(factory);
    EXPECT_EQ((*factory.value)["fields"]["chipID"]["text"], "1A2B3C4D");
    EXPECT_EQ((*factory.value)["unnamed"][0], (Json{{"offset", 0}, {"hex", "de0000ef"}}));
    std::vector<uint8_t> v1(10440, 0);
    v1[80 + 137] = 0xFD;
    auto v1Decoded = recordcodec::decode(v1);
    ASSERT_TRUE(v1Decoded);
    EXPECT_EQ((*v1Decoded.value)["fields"]["blobs"][0]["channels"][0]["channelByte"], -3);
}

TEST(RecordCodecTest, EditsAreEncodedAtTheirOffsetsOrRefused)
{
    for (size_t size : {5156, 10236, 9962, 10440, 10348, 145, 193, 220, 776, 28163})
        EXPECT_TRUE(recordcodec::kindForSize(size)) << size;
    EXPECT_FALSE(recordcodec::decode(std::vector<uint8_t>(146)));
    EXPECT_TRUE(recordcodec::decode(std::vector<uint8_t>(3), Kind::AlsCalibration)); // what there is of the header

    auto decoded = recordcodec::decode(std::vector<uint8_t>(145));
    ASSERT_TRUE(decoded);
    Json edited = *decoded.value;
    edited["fields"]["fudge"] = Json{{"value", 1.25}};
    edited["fields"]["luxCoeff"] = Json{{"raw", {1, 2, 3, 11658}}};
    edited["fields"]["channels"][2]["gainScale"].erase("raw");
    edited["fields"]["channels"][2]["gainScale"]["value"][8] = 0.5;
    auto encoded = recordcodec::encode(edited);
    ASSERT_TRUE(encoded) << encoded.error;
    const std::vector<uint8_t>& b = *encoded.value;
    EXPECT_EQ(b[12] | b[13] << 8, 0x5000);
    EXPECT_EQ(b[25 + 12] | b[25 + 13] << 8, 11658);
    EXPECT_EQ(b[49 + 48 + 6 + 16] | b[49 + 48 + 6 + 17] << 8, 0x2000);

    const std::pair<const char*, Json> refused[] = {{"/fields/nChannels", 300},
                                                    {"/size", 146},
                                                    {"/format", "driver-7-channel"},
                                                    {"/unnamed", Json::parse(R"([{"offset": 144, "hex": "0102"}])")}};
    for (size_t i = 0; i < std::size(refused); ++i) {
        Json bad = *decoded.value;
        bad[Json::json_pointer(refused[i].first)] = refused[i].second;
        const auto result = recordcodec::encode(bad);
        EXPECT_TRUE(!result && (i > 0 || result.error == "nChannels: value 300 does not fit the field")) << i;
    }
}

} // namespace
