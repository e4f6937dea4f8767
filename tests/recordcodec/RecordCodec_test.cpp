// The record codec against bytes written by hand at known offsets: decoding
// names and converts them, encoding an edited record puts them back there.
#include "host/recordcodec/RecordCodec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <sstream>

namespace {

using recordcodec::Json;
using recordcodec::Kind;

// Little-endian writer of the tests' own.
struct Writer {
    std::vector<uint8_t> b;
    void u8(size_t at, unsigned v) { b.at(at) = uint8_t(v); }
    void u16(size_t at, unsigned v) { u8(at, v & 0xFF), u8(at + 1, v >> 8); }
    void u32(size_t at, uint32_t v) { u16(at, v & 0xFFFF), u16(at + 2, v >> 16); }
};

// The decoded record holds each value at its JSON pointer: `checks` lists
// "pointer=value" (value as JSON text; "pointer#=n": n elements) apart by spaces.
void expectAt(const recordcodec::Result<Json>& decoded, const std::string& checks)
{
    ASSERT_TRUE(decoded) << decoded.error;
    std::istringstream in(checks);
    for (std::string check; in >> check;) {
        const size_t eq = check.find('='), size = check[eq - 1] == '#';
        const Json& at = (*decoded.value)[Json::json_pointer(check.substr(0, eq - size))];
        EXPECT_EQ(size ? Json(at.size()) : at, Json::parse(check.substr(eq + 1))) << check;
    }
}

// An "alsCalibration" blob, revision 0, with a generic entry of 8 gains
// (orientation 1) and a VD6286 entry (orientation 3).
TEST(RecordCodecTest, RegistryBlobIsWalkedEntryByEntry)
{
    const size_t generic = 104 + 3236, vd6286 = 4156, e0 = 8, e1 = e0 + generic;
    Writer w{std::vector<uint8_t>(8 + generic + vd6286)};
    w.u8(1, 1), w.u8(2, 2), w.u16(4, unsigned(w.b.size()));
    w.u8(e0 + 2, 1), w.u8(e0 + 3, 0), w.u16(e0 + 4, unsigned(generic));
    w.u16(e0 + 8, 0x180), w.u8(e0 + 19, 4), w.u8(e0 + 20, 8), w.u16(e0 + 104 + 2, 401), w.u32(e0 + 108, 1500000);
    w.u8(e1 + 2, 3), w.u8(e1 + 3, 3), w.u16(e1 + 4, unsigned(vd6286));
    w.u8(e1 + 19, 5), w.u8(e1 + 20, 5), w.u16(e1 + 98, 401);
    // Channel blocks of 20 bytes put the spectrum block, of 401 samples, at entry offset 104.
    expectAt(
        recordcodec::decode(w.b, Kind::AlsCalibration),
        "/fields/entries/0/wordA/value=1.5 /fields/entries/0/channels#=4 /fields/entries/0/channels/0/gains/raw#=8 "
        "/fields/entries/0/spectrum/weights/value/0=1.5 /fields/entries/0/spectrum/samples#=1604 "
        "/fields/entries/1/chipType=3 /fields/entries/1/channels#=5 /fields/entries/1/samples#=2005");

    Writer a{std::vector<uint8_t>(8 + 2 * 56)};
    a.u8(2, 2), a.u8(8 + 2, 1), a.u16(8 + 4, 56), a.u32(8 + 40, uint32_t(-250000));
    a.u8(64 + 2, 3), a.u16(64 + 4, 56), a.u32(64 + 52, 2000000);
    expectAt(recordcodec::decode(a.b, Kind::AlsAuxCalibration),
             "/fields/entries/0/irCoefficients/value/0=-0.25 /fields/entries/1/irCoefficients/value/3=2.0");
}

TEST(RecordCodecTest, RecordFieldsAreNamedAndConverted)
{
    Writer w{std::vector<uint8_t>(193)};
    w.u8(0, 1), w.u32(1, 3), w.u16(10, 193), w.u16(12, 0x4000), w.u16(20, 62);
    w.u32(28 + 4, std::bit_cast<uint32_t>(0.0086f)), w.u32(48, 0x7FC00000); // a quiet NaN
    w.u16(68 + 1, uint16_t(-512)), w.u16(68 + 5, uint16_t(-3)), w.u16(68 + 7, 0x8000);
    // The layout names every byte: nothing is left unnamed. (0.0086f is 0.00860000029206276.)
    expectAt(recordcodec::decode(w.b),
             "/format=\"driver-5-channel\" /fields/calibrationSource=3 /fields/fudge/value=1.0 /fields/aux3=62 "
             "/fields/luxCoeff/1=0.00860000029206276 /fields/cctCoeff/0/bits=\"0x7FC00000\" "
             "/fields/channels/0/offsetCounts/value=-2.0 /fields/channels/0/channelParamB=-3 "
             "/fields/channels/0/gainScale/value/0=2.0 /unnamed=[]");

    // Factory records: the chip ID as text, bytes 0 to 3 carry no field.
    std::vector<uint8_t> xwca(9962, 0);
    xwca[0] = 0xDE, xwca[3] = 0xEF;
    std::memcpy(xwca.data() + 16, "1A2B3C4D", 8);
    expectAt(recordcodec::decode(xwca), R"(/fields/chipID/text="1A2B3C4D" /unnamed/0={"offset":0,"hex":"de0000ef"})");
    std::vector<uint8_t> v1(10440, 0);
    v1[80 + 137] = 0xFD;
    expectAt(recordcodec::decode(v1), "/fields/blobs/0/channels/0/channelByte=-3");
}

TEST(RecordCodecTest, EditsAreEncodedAtTheirOffsetsOrRefused)
{
    for (size_t size : {5156, 10236, 9962, 10440, 10348, 145, 193, 220, 776, 28163, 146})
        EXPECT_EQ(bool(recordcodec::kindForSize(size)), size != 146) << size;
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
    auto u16 = [&b = *encoded.value](size_t at) { return b[at] | b[at + 1] << 8; };
    EXPECT_EQ((std::vector{u16(12), u16(25 + 12), u16(49 + 48 + 6 + 16)}), (std::vector{0x5000, 11658, 0x2000}));

    const char* refused[] = {"/fields/nChannels=300", "/size=146", "/format=\"driver-7-channel\"",
                             R"(/unnamed=[{"offset":144,"hex":"0102"}])"};
    for (const std::string edit : refused) {
        Json bad = *decoded.value;
        bad[Json::json_pointer(edit.substr(0, edit.find('=')))] = Json::parse(edit.substr(edit.find('=') + 1));
        const auto result = recordcodec::encode(bad);
        EXPECT_TRUE(!result && (edit != refused[0] || result.error == "nChannels: value 300 does not fit the field"))
            << edit;
    }
}

} // namespace
