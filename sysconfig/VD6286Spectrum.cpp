// Channel spectra of a VD6286 registry entry (chip type 3, five channels),
// then the reference scan. No infrared compensation for this chip.
#include "support/Log.h"
#include "sysconfig/SysConfigCalibration.h"

#include "calibration/Calibration.h"
#include "sysconfig/DatabaseBuild.h"
#include "unitspectra/RegistrySpectra.h"

using namespace sysconfig;

bool processSysConfigSpectrumVD6286(Calibration& calibration, bool asyncCreate, CFDataRef blob, long entryOffset,
                                    const ALSCalibrationSubHeader& subHeader, Matrices& matrices,
                                    const std::shared_ptr<SpectralDatabase>& build)
{
    // entryAt writes its own error lines, so a failure here needs no further one.
    const auto located = vd6286::entryAt(blob, entryOffset, subHeader.entrySize);
    if (!located)
        return false;
    // The channel count comes from matrices, which loadOrBuildDatabase sets to 5 for this chip,
    // and sizes the spectra read.
    const size_t channels = size_t(matrices.nChannels);
    const unitspectra::EntrySpectra read = unitspectra::vd6286Spectra(*located, unsigned(channels));
    // On failure read.value holds the declared sample count, which the error line reports.
    if (!read.spectra) {
        VLOG_ERROR("Calibration spectrum of %u samples and %u channels does not fit the entry (at most %u samples, "
                   "%u values).\n",
                   read.value, unsigned(channels), kMaxSpectrumSamples, unsigned(vd6286::kMaxSpectrumValues));
        return false;
    }
    const unitspectra::ChannelSpectra& spectra = *read.spectra;

    const uint8_t algoOverride = calibration.unit().colorAlgoOverride;
    // The same override rule as the generic step: a nonzero override replaces the entry's
    // algorithm version.
    calibration.unit().algoVersion = algoOverride != 0 ? algoOverride : spectra.algoVersion;
    calibration.unit().spectrumSampleCount = spectra.sampleCount;
    matrices.channelSpectra = spectra.samples;
    matrices.channelWeights = spectra.weights;

    VLOG_INFO("Algo version: %d NSamples: %d\n", int(calibration.unit().algoVersion.load()), int(spectra.sampleCount));
    // Unlike the generic step, nothing compensates the spectra before the build.
    return finishDatabaseBuild(calibration, asyncCreate, matrices, build);
}
