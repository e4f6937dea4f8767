/*
 * Fills a Matrices with one unit's channel spectra taken from a factory record. Each entry point
 * first bounds the bytes: the XwCAT2 and VD6287 blobs must be exactly their layout's size, and an
 * XwCl entry must fit at its offset. It then builds a fold shape from the unit and the matrices,
 * asks unitspectra for the spectra, and lets fill copy them in. The caller sets nChannels and
 * firstChannel beforehand, since the shape is taken from them.
 */
#include "calibration/SpectrumExtraction.h"

#include "calibration/Calibration.h"
#include "formats/VD6287Layout.h"
#include "formats/XwCAT2Layout.h"
#include "formats/XwClLayout.h"
#include "support/LittleEndian.h"
#include "support/Log.h"
#include "unitspectra/FactorySpectra.h"

namespace calib {
namespace {

// The columns and lux coefficients the unit's counts ask of `matrices` (whose
// nChannels the caller has set).
unitspectra::FoldShape shapeOf(Calibration& p, const Matrices& m)
{
    // Negative nChannels or firstChannel become 0, and the weight count follows the number of
    // channels the sensor delivers.
    return {.chipType = p.unit().chipType.load(),
            .columns = m.nChannels > 0 ? unsigned(m.nChannels) : 0,
            .firstRow = unsigned(m.firstChannel > 0 ? m.firstChannel : 0),
            .weightCount = p.unit().numberOfChannels.load()};
}

// Without spectra it logs and returns false, with the matrices and the unit untouched. Otherwise
// it also stores the sample count on the unit and resets the IR terms to no compensation, so no IR
// value from an earlier extraction remains.
bool fill(Calibration& p, Matrices& m, const std::optional<unitspectra::ChannelSpectra>& spectra, bool infoLog)
{
    if (!spectra) {
        VLOG_ERROR("Calibration data hold no spectra for %d columns of chip type %u with %u weights\n", m.nChannels,
                   p.unit().chipType.load(), p.unit().numberOfChannels.load());
        return false;
    }

    p.unit().spectrumSampleCount = spectra->sampleCount;
    m.channelSpectra = spectra->samples;
    m.channelWeights = spectra->weights;
    m.irCompensation = 0;
    m.nirFactor = 1.0f;
    m.irCoefficients.clear();

    if (infoLog)
        VLOG_INFO("Algo version: %d NSamples: %u\n", int(p.unit().algoVersion.load()),
                  p.unit().spectrumSampleCount.load());
    else
        VLOG_DEFAULT("Algo version: %d NSamples: %u\n", int(p.unit().algoVersion.load()),
                     p.unit().spectrumSampleCount.load());
    return true;
}

// The data of `data` when it is exactly `size` bytes long.
std::span<const uint8_t> bytesOfSize(CFDataRef data, size_t size)
{
    // A null reference or any other length gives an empty span, which the callers treat as a size
    // mismatch.
    if (!data || CFDataGetLength(data) != CFIndex(size))
        return {};
    return {CFDataGetBytePtr(data), size};
}

} // namespace

bool extractXwClSpectrum(Calibration& p, std::span<const uint8_t> data, size_t entryOffset, Matrices& m)
{
    // Rejects an entry of kEntrySize bytes that would run past the end of the data.
    if (!le::fits(data.size(), entryOffset, stored::xwcl::kEntrySize))
        return false;
    return fill(p, m, unitspectra::xwclSpectra(data, entryOffset, shapeOf(p, m)), true);
}

} // namespace calib

// Accepts only data of exactly the XwCA size; anything else is logged and returns false before any
// spectra are read.
bool Calibration::processQVTSpectrumXwCAT2(CFDataRef data, Matrices& matrices)
{
    VLOG_DEFAULT("Process QVT calibration spectrum");
    const std::span<const uint8_t> bytes = calib::bytesOfSize(data, stored::xwca::kSize);
    if (bytes.empty()) {
        VLOG_ERROR("QVT calibration data doesn't match with size of VD6286 structure (length = %ld)",
                   data ? long(CFDataGetLength(data)) : 0L);
        return false;
    }
    return calib::fill(*this, matrices, unitspectra::xwcat2Spectra(bytes, calib::shapeOf(*this, matrices)), false);
}

bool Calibration::processQVTSpectrumVD6287_XwClv3(CFDataRef data, Matrices& matrices)
{
    VLOG_DEFAULT("Process QVT calibration spectrum");
    const std::span<const uint8_t> bytes = calib::bytesOfSize(data, stored::vd6287::kV3Size);
    if (bytes.empty()) {
        VLOG_ERROR("QVT calibration data doesn't match with size of VD6287 structure (length = %ld)",
                   data ? long(CFDataGetLength(data)) : 0L);
        return false;
    }
    return calib::fill(*this, matrices, unitspectra::vd6287Spectra(bytes, calib::shapeOf(*this, matrices)), false);
}
