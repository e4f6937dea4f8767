// Logging as the plug-in uses it: the conversions its messages use, levels
// and handles.
#include "CFOwned.h"
#include "common/TestSupport.h"

#include <VantishPlatform/LogControl.h>
#include <os/log.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The message text one emit produces.
template <class... Args>
std::string formatted(const char* format, Args... args)
{
    // The capture collects every line logged while it lives, so the helper sees only what this one
    // emit produced.
    vt::LogCapture capture;
    _os_log_emit(OS_LOG_DEFAULT, OS_LOG_TYPE_DEFAULT, format, args...);
    const auto& lines = capture.lines();
    // Any count other than one yields a marker such as "<0 lines>" that no printf text can equal,
    // so the comparison fails visibly instead of reading a missing line.
    return lines.size() == 1 ? lines[0].message : "<" + std::to_string(lines.size()) + " lines>";
}

// The reference text comes from the C library's snprintf with the same format and arguments;
// output past 511 characters would be cut, far beyond these formats.
template <class... Args>
std::string printed(const char* format, Args... args)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// Each conversion reads its argument with the right type: a wrong one would
// shift every later argument.
TEST(LogFormat, ConversionsMatchPrintfAndObjectsPrintTheirDescription)
{
    // %hhu and %hu narrow the int they receive: 300 prints as 44 and 70000 as 4464, so the length
    // modifiers must be applied as printf applies them.
    EXPECT_EQ(formatted("%d %i %u %hhu %hu %x %08X %02X %%", -5, 7, 4000000000u, 300, 70000, 255, 0xAB, 3),
              printed("%d %i %u %hhu %hu %x %08X %02X %%", -5, 7, 4000000000u, 300, 70000, 255, 0xAB, 3));
    EXPECT_EQ(formatted("%ld|%lu|%llu|%zu", LONG_MIN, ULONG_MAX, ULLONG_MAX, SIZE_MAX),
              printed("%ld|%lu|%llu|%zu", LONG_MIN, ULONG_MAX, ULLONG_MAX, SIZE_MAX));
    // Compared against snprintf rather than spelled out, so rounding such as %.0f of 2.5 follows
    // the C library.
    EXPECT_EQ(formatted("%f %.3f %.0f %.2f", 1.23456f, 12345.6785, 2.5, -0.004),
              printed("%f %.3f %.0f %.2f", 1.23456f, 12345.6785, 2.5, -0.004));
    EXPECT_EQ(formatted("matched %{public}s on %{private}d", "als,ct720", 3), "matched als,ct720 on 3");
    auto error = vt::own(CFErrorCreate(nullptr, CFSTR("QVTErrorDomain"), 42, nullptr));
    // %@ prints a CF object's description, which for a CFError holds its domain and code.
    EXPECT_EQ(formatted("QVTDataCopy for key %@ failed with error %@", CFSTR("XwCM"), error.get()),
              "QVTDataCopy for key XwCM failed with error Error Domain=QVTErrorDomain Code=42");
    EXPECT_EQ(formatted("value %@ %s.", nullptr, static_cast<const char*>(nullptr)), "value (null) (null).");
    // %n still takes its pointer argument but writes nothing: written stays -1 and 5 still reaches
    // %d.
    int written = -1;
    EXPECT_EQ(formatted("a%nb %d", &written, 5), "ab 5");
    EXPECT_EQ(written, -1);
}

TEST(LogLevels, EachLevelEnablesItsTypesAndThoseAbove)
{
    const os_log_type_t types[] = {OS_LOG_TYPE_DEBUG, OS_LOG_TYPE_INFO, OS_LOG_TYPE_DEFAULT, OS_LOG_TYPE_ERROR,
                                   OS_LOG_TYPE_FAULT};
    // Fault has no level of its own; with types ordered as the levels, type t is enabled exactly
    // when t >= l, so fault is enabled at every level.
    const VPLogLevel levels[] = {VPLogLevel::Debug, VPLogLevel::Info, VPLogLevel::Default, VPLogLevel::Error};
    // The level is process-wide, so it is saved and restored; EXPECT failures do not end the test,
    // so the restore always runs.
    const VPLogLevel previous = VPLogGetLevel();
    for (size_t l = 0; l < 4; ++l) {
        VPLogSetLevel(levels[l]);
        for (size_t t = 0; t < 5; ++t)
            EXPECT_EQ(os_log_type_enabled(OS_LOG_DEFAULT, types[t]), t >= l) << l << " " << t;
    }
    VPLogSetLevel(previous);
}

} // namespace
