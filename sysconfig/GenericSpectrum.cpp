// The generic four-channel spectrum step: channel spectra and weights from the
// entry's spectrum block, optional infrared compensation from
// "alsAuxCalibration", then the reference scan.
#include "calibration/Calibration.h"
#include "support/Log.h"
#include "sysconfig/DatabaseBuild.h"
#include "unitspectra/RegistrySpectra.h"

namespace sysconfig {

namespace {

// Sets up the tail scaling when the auxiliary blob has an entry for this
// orientation; anything malformed leaves the spectra uncompensated.
void applyInfraredCompensation(const Calibration& calibration, CFTypeRef auxBlob,
                               const unitspectra::ChannelSpectra& spectra, Matrices& matrices)
{
    using Fault = unitspectra::AuxCompensation::Fault;
    // The info line goes out before the type check, so it only marks that the blob exists; a blob
    // that is not CFData returns silently after it, with matrices untouched.
    VLOG_INFO("ALS auxiliary calibration found \n");
    if (CFGetTypeID(auxBlob) != CFDataGetTypeID())
        return;
    const auto bytes = bytesOf(static_cast<CFDataRef>(auxBlob));
    const unitspectra::AuxCompensation aux =
        unitspectra::infraredCompensation(bytes, calibration.unit().orientation, spectra);
    // Each fault logs its own line and returns before any matrices field is written, so a
    // malformed blob leaves the spectra uncompensated instead of failing the build;
    // buildGenericSpectrum ignores the outcome either way.
    switch (aux.fault) {
    case Fault::HeaderShort:
        VLOG_ERROR("alsAuxCalibration of %ld bytes is shorter than its header.\n", long(bytes.size()));
        return;
    case Fault::Walk:
        logEntryWalk(aux.walk, bytes, "alsAuxCalibration");
        return;
    // This fault comes after the walk has found the orientation's entry, which is why walk.entry
    // can be dereferenced to report its remaining bytes against kEntrySize.
    case Fault::EntryShort:
        VLOG_ERROR("alsAuxCalibration entry has %lu bytes to the end of the data; its coefficients need %u.\n",
                   static_cast<unsigned long>(aux.walk.entry->bytes.size()), unsigned(aux::kEntrySize));
        return;
    case Fault::None:
        break;
    }

    // Only Fault::None reaches here, and compensation is dereferenced on that basis.
    const unitspectra::InfraredCompensation& ir = *aux.compensation;
    // The flag, coefficients and factor are written together, so a set flag always comes with this
    // entry's values.
    matrices.irCompensation = 1;
    matrices.irCoefficients = ir.coefficients;
    matrices.nirFactor = ir.nirFactor;
    VLOG_INFO("IR compensation coeffs: R=%f G=%f B=%f C=%f | NIR max: %d | NIR factor: %f\n ",
              double(matrices.irCoefficients[0]), double(matrices.irCoefficients[1]),
              double(matrices.irCoefficients[2]), double(matrices.irCoefficients[3]), ir.nirMaximum,
              double(matrices.nirFactor));
}

} // namespace

bool buildGenericSpectrum(Calibration& calibration, bool asyncCreate, std::span<const uint8_t> entry, uint8_t revision,
                          CFTypeRef auxBlob, Matrices& matrices, const std::shared_ptr<SpectralDatabase>& db)
{
    using Fault = unitspectra::EntrySpectra::Fault;
    // The caller sets nChannels from the unit's channel count, so a matrices sized for any other
    // count is refused here without a log line.
    if (matrices.nChannels != int32_t(generic::kSpectrumChannels))
        return false;
    const unitspectra::EntrySpectra read = unitspectra::genericSpectra(entry, revision);
    switch (read.fault) {
    case Fault::Gains:
        VLOG_ERROR("Calibration entry has %u gains; its spectrum block follows 8 or 9.\n", read.value);
        return false;
    case Fault::Layout:
        // Called only for the error line it writes; the layout it returns is discarded.
        genericEntryLayout(entry, revision); // says why
        return false;
    case Fault::Samples:
        VLOG_ERROR("Calibration spectrum declares %u samples; at most %u are supported.\n", read.value,
                   kMaxSpectrumSamples);
        return false;
    case Fault::None:
        break;
    }
    const unitspectra::ChannelSpectra& spectra = *read.spectra;

    const uint8_t algoOverride = calibration.unit().colorAlgoOverride;
    // A nonzero override wins over the entry: with override 0 and entry version 3 the unit gets 3,
    // and with override 5 it gets 5.
    calibration.unit().algoVersion = algoOverride != 0 ? algoOverride : spectra.algoVersion;
    calibration.unit().spectrumSampleCount = spectra.sampleCount;
    // These are filled before the optional compensation and before finishDatabaseBuild hands
    // matrices to the database parse as its progress context.
    matrices.channelSpectra = spectra.samples;
    matrices.channelWeights = spectra.weights;

    // A null auxBlob means the registry has no "alsAuxCalibration", and the spectra stay
    // uncompensated.
    if (auxBlob)
        applyInfraredCompensation(calibration, auxBlob, spectra, matrices);

    VLOG_INFO("Algo version: %d NSamples: %d\n", int(calibration.unit().algoVersion.load()), int(spectra.sampleCount));
    // The result is the database build's alone; compensation faults never make it false.
    return finishDatabaseBuild(calibration, asyncCreate, matrices, db);
}

} // namespace sysconfig
