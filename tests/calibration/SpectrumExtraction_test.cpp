#include "CalibrationFixture.h"

#include "calibration/SpectrumExtraction.h"

namespace {

class SpectrumExtractionTest : public ct::CalibrationTest {
protected:
    Matrices matrices(int columns)
    {
        Matrices m;
        m.nChannels = columns;
        return m;
    }
    int32_t at(const Matrices& m, unsigned s, unsigned c) const
    {
        return m.channelSpectra.at(size_t(s) * size_t(m.nChannels) + c);
    }
};

// Chip type 0 takes the stored channels as they are; types 1 and 2 leave
// stored channel 0 out and fold it into the last column (type 2) or count the
// last twice (type 1). The weights are all stored lux coefficients, in order.
TEST_F(SpectrumExtractionTest, XwClColumnsFollowTheChipType)
{
    const ct::Bytes record = ct::makeXwCl({.entries = 2});
    unit().numberOfChannels = 6;
    for (uint32_t chipType : {0u, 1u, 2u}) {
        SCOPED_TRACE(chipType);
        unit().chipType = chipType;
        const unsigned columns = chipType == 0 ? 6 : 5;
        Matrices m = matrices(int(columns));
        ASSERT_TRUE(calib::extractXwClSpectrum(cal(), record.vector(), 76 + 5080, m));
        ASSERT_EQ(m.channelSpectra.size(), 401u * columns);
        const auto stored = [&](unsigned c, unsigned s) {
            return ct::i16Of(record, 76 + 5080 + 268 + 802 * c + 2 * s);
        };
        for (unsigned s = 0; s < 401; ++s)
            for (unsigned c = 0; c < columns; ++c) {
                const int32_t want = chipType == 0   ? stored(c, s)
                                     : c < 4         ? stored(c + 1, s)
                                     : chipType == 1 ? 2 * stored(5, s)
                                                     : stored(5, s) + stored(0, s);
                ASSERT_EQ(at(m, s, c), want) << s << "/" << c;
            }
        ASSERT_EQ(m.channelWeights.size(), 6u);
        for (unsigned c = 0; c < 6; ++c)
            EXPECT_FLOAT_EQ(m.channelWeights[c], float(ct::i32Of(record, 76 + 5080 + 164 + 4 * c) / 65536.0));
    }
}

TEST_F(SpectrumExtractionTest, XwClColumnsBeyondTheEntryAreRejected)
{
    const ct::Bytes record = ct::makeXwCl({});
    unit().numberOfChannels = 6;
    unit().chipType = 1;
    Matrices sixFolded = matrices(6); // would need a seventh stored channel
    EXPECT_FALSE(calib::extractXwClSpectrum(cal(), record.vector(), 76, sixFolded));
    EXPECT_TRUE(sixFolded.channelSpectra.empty());

    unit().chipType = 0;
    unit().numberOfChannels = 7;
    Matrices seven = matrices(7);
    EXPECT_FALSE(calib::extractXwClSpectrum(cal(), record.vector(), 76, seven));
    Matrices past = matrices(5);
    unit().numberOfChannels = 5;
    EXPECT_FALSE(calib::extractXwClSpectrum(cal(), record.vector(), 76 + 5080, past)); // one entry only
    EXPECT_TRUE(past.channelWeights.empty());
}

// The sample units' transcripts pin what these read from records of their
// own length; any other length is refused.
TEST_F(SpectrumExtractionTest, XwCAT2AndVD6287SpectraNeedTheirRecordLength)
{
    unit().numberOfChannels = 5;
    Matrices m = matrices(5);
    CFDataRef data = ct::Bytes(9961).createData();
    EXPECT_FALSE(cal().processQVTSpectrumXwCAT2(data, m));
    CFRelease(data);
    data = ct::Bytes(10440).createData();
    EXPECT_FALSE(cal().processQVTSpectrumVD6287_XwClv3(data, m));
    CFRelease(data);
    EXPECT_TRUE(m.channelSpectra.empty());
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR,
                             "QVT calibration data doesn't match with size of VD6286 structure (length = 9961)"));
    EXPECT_TRUE(log.contains(OS_LOG_TYPE_ERROR,
                             "QVT calibration data doesn't match with size of VD6287 structure (length = 10440)"));
}

} // namespace
