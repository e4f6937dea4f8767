/*
 * Writes little-endian fields into a byte buffer that grows, zero-filled, to fit each write, and
 * reads floats back from raw vectors. Also copies and releases CoreFoundation data objects, and
 * reports where two byte arrays first differ so failures stay readable. Every typed setter goes
 * through put, so any field written past the end extends the buffer first.
 */
#include "common/Bytes.h"

#include <algorithm>
#include <cstring>

namespace vt {

Bytes& Bytes::put(size_t at, uint32_t v, size_t n)
{
    // A field past the end grows the buffer with zeros. For example, u16 at 10 on a 4-byte buffer
    // leaves 12 bytes, with bytes 4 to 9 zero.
    if (b_.size() < at + n)
        b_.resize(at + n, 0);
    for (size_t i = 0; i < n; ++i)
        b_[at + i] = uint8_t(v >> (8 * i));
    return *this;
}

Bytes& Bytes::f32(size_t at, float v)
{
    uint32_t bits;
    // memcpy moves the float's bit pattern unchanged, with no type punning through pointers.
    std::memcpy(&bits, &v, 4);
    return u32(at, bits);
}

Bytes& Bytes::text(size_t at, std::string_view s)
{
    // No terminator is written; only the string's own bytes land in the buffer.
    for (size_t i = 0; i < s.size(); ++i)
        u8(at + i, uint8_t(s[i]));
    return *this;
}

Bytes& Bytes::append(const Bytes& more)
{
    // Resized then copied: GCC 12 takes vector::insert of a range for an
    // overflow at -O2 with sanitizers (a false -Warray-bounds).
    const std::vector<uint8_t> tail = more.b_; // `more` may be this buffer
    const size_t at = b_.size();
    b_.resize(at + tail.size());
    std::copy(tail.begin(), tail.end(), b_.begin() + std::ptrdiff_t(at));
    return *this;
}

Bytes& Bytes::resize(size_t size)
{
    b_.resize(size, 0);
    return *this;
}

float f32At(const std::vector<uint8_t>& b, size_t at)
{
    const uint32_t bits = u32At(b, at);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

std::vector<uint8_t> bytesOf(CFDataRef data)
{
    if (!data)
        return {};
    const UInt8* p = CFDataGetBytePtr(data);
    return {p, p + CFDataGetLength(data)};
}

std::vector<uint8_t> takeBytes(CFDataRef data)
{
    std::vector<uint8_t> out = bytesOf(data);
    // The release is guarded because CFRelease on a null reference crashes.
    if (data)
        CFRelease(data);
    return out;
}

std::string firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want)
{
    // The size check comes first, so the loop can index both arrays within bounds.
    if (got.size() != want.size())
        return "size " + std::to_string(got.size()) + " != " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return "offset " + std::to_string(i) + ": " + std::to_string(got[i]) + " != " + std::to_string(want[i]);
    return "";
}

} // namespace vt
