// The device's state as the plug-in reads it: the factory-data store and
// device paths mapped into the roots a host or test sets. (Boot arguments and
// the vector operations are checked through their users: tests/calibration's
// bring-up and tests/colour's solvers against an independent reference.)
#include "common/TestSupport.h"

#include <QVT/QVT.h>
#include <VantishPlatform/DeviceState.h>
#include <VantishPlatform/Paths.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace {

// The record's bytes, "<none>" or "<error code>" in the store's domain.
std::string readStore(CFStringRef key)
{
    CFErrorRef error = nullptr;
    CFDataRef data = QVTSealingMapCopyLocalDataForClass(key, nullptr, &error);
    std::string text =
        data ? std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)))
             : "<none>";
    if (error) {
        EXPECT_EQ(data, nullptr);
        EXPECT_TRUE(CFEqual(CFErrorGetDomain(error), CFSTR("QVTErrorDomain")));
        text = "<error " + std::to_string(CFErrorGetCode(error)) + ">";
        CFRelease(error);
    }
    if (data)
        CFRelease(data);
    return text;
}

TEST(QVTStore, ReadsTheFileOfTheClassOrGivesAnError)
{
    vt::TempDir dir;
    VPQVTSetStoreDirectory(dir.str());
    const std::string record("\x01\x00\x02\xff", 4);
    std::ofstream(dir.path() / "XwCA", std::ios::binary) << record;
    EXPECT_EQ(readStore(CFSTR("XwCA")), record);
    EXPECT_EQ(readStore(CFSTR("XwCl")), "<none>");
    EXPECT_EQ(readStore(CFSTR("../XwCA")), "<none>");
    std::filesystem::create_directory(dir.path() / "XwCM"); // exists, cannot be read as a file
    EXPECT_EQ(readStore(CFSTR("XwCM")), "<error " + std::to_string(EISDIR) + ">");
    VPQVTSetFailure("XwCA", 42);
    EXPECT_EQ(readStore(CFSTR("XwCA")), "<error 42>");
    VPQVTSetFailure("XwCA", 0);
    VPQVTSetStoreDirectory("");
}

TEST(Paths, LongestPrefixEndingAtAPathComponentWins)
{
    EXPECT_EQ(VPMapPath("/var/mobile/Library/Brenzel"), "/var/mobile/Library/Brenzel");
    VPSetPathRoot("/var/mobile/", "/tmp/state/");
    VPSetPathRoot("/var/mobile/Library/Brenzel", "/tmp/cache");
    EXPECT_EQ(VPMapPath("/var/mobile/Library/Brenzel/a.db"), "/tmp/cache/a.db");
    EXPECT_EQ(VPMapPath("/var/mobile/Library/BrenzelOld/a.db"), "/tmp/state/Library/BrenzelOld/a.db");
    EXPECT_EQ(VPMapPath("/var/mobile"), "/tmp/state");
    EXPECT_EQ(VPMapPath("/var/mobileX/file"), "/var/mobileX/file");
    VPSetPathRoot("/var/mobile/Library/Brenzel", ""); // removes that root only
    EXPECT_EQ(VPMapPath("/var/mobile/Library/Brenzel/a.db"), "/tmp/state/Library/Brenzel/a.db");
    VPClearPathRoots();
}

} // namespace
