// Little-endian bytes written field by field at offsets the test spells out,
// and read back the same way: expected records never come from the product's
// own readers and writers. No gtest here (the stress test links it too).
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// A buffer that grows to hold whatever field is written.
class Bytes {
public:
    explicit Bytes(size_t size = 0) : b_(size, 0) {}

    Bytes& u8(size_t at, unsigned v) { return put(at, v, 1); }
    Bytes& u16(size_t at, unsigned v) { return put(at, v, 2); }
    Bytes& u32(size_t at, uint32_t v) { return put(at, v, 4); }
    Bytes& i8(size_t at, int v) { return put(at, uint32_t(v), 1); }
    Bytes& i16(size_t at, int v) { return put(at, uint32_t(v), 2); }
    Bytes& i32(size_t at, int32_t v) { return put(at, uint32_t(v), 4); }
    Bytes& f32(size_t at, float v);
    Bytes& text(size_t at, std::string_view s);
    Bytes& append(const Bytes& more);
    Bytes& resize(size_t size);

    uint8_t at(size_t i) const { return b_.at(i); }
    size_t size() const { return b_.size(); }
    const std::vector<uint8_t>& vector() const { return b_; }
    CFDataRef createData() const { return CFDataCreate(nullptr, b_.data(), CFIndex(b_.size())); }

private:
    Bytes& put(size_t at, uint32_t v, size_t n);

    std::vector<uint8_t> b_;
};

inline uint16_t u16At(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }
inline uint32_t u32At(const std::vector<uint8_t>& b, size_t at)
{
    return u16At(b, at) | uint32_t(u16At(b, at + 2)) << 16;
}
inline int32_t i32At(const std::vector<uint8_t>& b, size_t at) { return int32_t(u32At(b, at)); }
float f32At(const std::vector<uint8_t>& b, size_t at);

// The bytes of a data object (empty for none); takeBytes also releases it.
std::vector<uint8_t> bytesOf(CFDataRef data);
std::vector<uint8_t> takeBytes(CFDataRef data);

// Where two byte arrays first differ ("" when equal), for readable failures.
std::string firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want);

} // namespace vt

#define EXPECT_BYTES_EQ(got, want) EXPECT_EQ(vt::firstDifference((got), (want)), "")
