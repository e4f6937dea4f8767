// What a unit's sensor reports under a light, computed from its stored
// channel spectra.
//
// Channel counts: c_k = s · Σ_λ E(λ)·R_k(λ), with E the light's spectrum and
// R_k the stored sensitivity of channel k (host/inputs/UnitSpectra.h). The scale s
// puts the counts where the sensor's own lux formula puts them: the
// calibration's lux coefficients w_k (lux per count) give back the light's
// illuminance, Σ w_k·c_k = lux. With the sample units' coefficients that is a
// few thousand counts on the strongest channel at 100 lux, as a sensor at its
// usual gain and integration time reports. A calibration whose coefficients
// give no positive sum for the light gets 30 counts per lux on its strongest
// channel instead.
#pragma once

#include "host/inputs/ReadingSource.h"
#include "host/inputs/UnitSpectra.h"

#include <cstdint>
#include <iosfwd>
#include <random>
#include <vector>

namespace host {

inline constexpr double kFallbackCountsPerLux = 30.0;

struct SensorReading {
    std::vector<double> channels; // c0, c1, …
    double lux = 0.0;             // the light's illuminance (its Y scaled to the requested lux)
};

// The noise-free reading of `unit` under `light` (any scale) at `lux`.
SensorReading synthesiseReading(const UnitSpectra& unit, const spectra::Spectrum& light, double lux);

// Multiplies each channel by (1 + sigma·n), n standard normal; counts stay at or above 0.
void addRelativeNoise(SensorReading& reading, double sigma, std::mt19937_64& rng);
// Replaces each channel by a Poisson draw with the count as its mean: the
// counting noise of a sensor that reports photo-electrons one for one.
void addCountingNoise(SensorReading& reading, std::mt19937_64& rng);

// The reading a sensor hands over: its channels, lux and channel count (the
// channels it reports), taken at `timeSeconds` as number `sequence`. Values
// are carried to the nine significant digits writeReadingCsv writes, so that
// a reading fed to a session here and the same reading written by `vantish
// synth` and fed by `vantish run` are one reading.
Reading sensorReading(const SensorReading& values, double timeSeconds = 0.0, uint32_t sequence = 0);

// `count` readings of `unit` under `light` at `lux`, each with its own noise
// (counting noise first, then relative noise; none by default), a tenth of a
// second apart; then End.
class SyntheticReadings : public ReadingSource {
public:
    struct Noise {
        double relative = 0.0; // σ of the relative noise
        bool counting = false; // Poisson counting noise
        uint64_t seed = 1;
    };
    SyntheticReadings(const UnitSpectra& unit, const spectra::Spectrum& light, double lux, unsigned count, Noise noise);
    SourceItem next() override;

private:
    SensorReading exact_;
    unsigned count_;
    unsigned done_ = 0;
    Noise noise_;
    std::mt19937_64 rng_;
};

// Readings as `vantish run` reads them: a header c0..cN-1,lux,sampleChannelCount
// and one line per reading (its channel count, else the channels it has).
void writeReadingsCsvHeader(std::ostream& out, size_t channels);
void writeReadingCsv(std::ostream& out, const Reading& reading);

} // namespace host
