/*
 * Computes a unit's noise-free channel counts under a light, adds optional counting and relative
 * noise, and turns the result into Reading values that come back unchanged when written and reread
 * as CSV. SyntheticReadings computes the exact reading once, in its constructor. Each call of
 * next() copies that reading, adds noise from the source's seeded generator, and stamps it with a
 * time and a sequence number taken from how many readings have already been given.
 */
#include "host/inputs/SyntheticReading.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace host {

// Each raw count is the light's dot product with the channel's stored sensitivity, and the scale
// makes the lux coefficients give back the requested lux. Example: raw counts 1000 and 500 with
// coefficients 0.1 and 0 give luxSum 100, so at 50 lux the scale is 0.5 and the counts are 500 and
// 250.
SensorReading synthesiseReading(const UnitSpectra& unit, const spectra::Spectrum& light, double lux)
{
    SensorReading reading;
    reading.lux = lux;
    std::vector<double> raw(unit.channelCount(), 0.0);
    double luxSum = 0.0;
    double strongest = 0.0;
    for (size_t k = 0; k < unit.channelCount(); ++k) {
        for (size_t i = 0; i < light.size(); ++i)
            raw[k] += light[i] * unit.channels[k][i];
        luxSum += unit.luxCoefficients[k] * raw[k];
        strongest = std::max(strongest, raw[k]);
    }
    double scale = 0.0;
    if (luxSum > 0)
        scale = lux / luxSum;
    else if (strongest > 0)
        scale = kFallbackCountsPerLux * lux / strongest;
    for (double r : raw)
        reading.channels.push_back(std::max(0.0, r * scale));
    return reading;
}

void addRelativeNoise(SensorReading& reading, double sigma, std::mt19937_64& rng)
{
    // Returning before any draw leaves the generator untouched, so a sigma of zero does not shift
    // later draws from the same seed.
    if (sigma <= 0)
        return;
    std::normal_distribution<double> normal(0.0, 1.0);
    for (double& c : reading.channels)
        c = std::max(0.0, c * (1.0 + sigma * normal(rng)));
}

void addCountingNoise(SensorReading& reading, std::mt19937_64& rng)
{
    for (double& c : reading.channels) {
        // Also skips NaN; the Poisson distribution needs a positive mean.
        if (!(c > 0))
            continue; // a mean of 0 draws 0
        std::poisson_distribution<long long> poisson(c);
        c = double(poisson(rng));
    }
}

void writeReadingsCsvHeader(std::ostream& out, size_t channels)
{
    for (size_t k = 0; k < channels; ++k)
        out << 'c' << k << ',';
    out << "lux,sampleChannelCount\n";
}

namespace {

// Nine significant digits: every float reads back as itself.
constexpr const char* kWrittenFormat = "%.9g";

// The value as it comes back after being written with kWrittenFormat and read again, so readings
// kept in memory equal those reread from a CSV that writeReadingCsv wrote.
double asWritten(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, kWrittenFormat, value);
    return std::strtod(text, nullptr);
}

} // namespace

void writeReadingCsv(std::ostream& out, const Reading& reading)
{
    char text[32];
    for (double c : reading.channels) {
        std::snprintf(text, sizeof text, kWrittenFormat, c);
        out << text << ',';
    }
    std::snprintf(text, sizeof text, kWrittenFormat, reading.lux);
    // The last column is the reading's own channel count, or else the number of channels it
    // carries.
    out << text << ',' << reading.channelCount.value_or(unsigned(reading.channels.size())) << '\n';
}

Reading sensorReading(const SensorReading& values, double timeSeconds, uint32_t sequence)
{
    Reading reading;
    for (double c : values.channels)
        reading.channels.push_back(asWritten(c));
    reading.lux = asWritten(values.lux);
    // Set to the number of channels given, so the record takes this count rather than the unit's.
    reading.channelCount = unsigned(values.channels.size());
    reading.timeSeconds = timeSeconds;
    reading.sequence = sequence;
    return reading;
}

SyntheticReadings::SyntheticReadings(const UnitSpectra& unit, const spectra::Spectrum& light, double lux,
                                     unsigned count, Noise noise)
    : exact_(synthesiseReading(unit, light, lux)), count_(count), noise_(noise), rng_(noise.seed)
{
}

SourceItem SyntheticReadings::next()
{
    SourceItem item;
    if (stopped()) {
        item.kind = SourceItem::Kind::Stopped;
        return item;
    }
    // Once count_ readings have been given, every call returns End; a count of 0 ends at once.
    if (done_ == count_) {
        item.kind = SourceItem::Kind::End;
        return item;
    }
    // A fresh copy on each call, so noise never builds up across readings. Counting noise is drawn
    // before relative noise, which keeps the order of draws, and so each reading for a given seed,
    // fixed.
    SensorReading values = exact_;
    if (noise_.counting)
        addCountingNoise(values, rng_);
    addRelativeNoise(values, noise_.relative, rng_);
    item.kind = SourceItem::Kind::Reading;
    // Reading n is stamped n tenths of a second and numbered n: the third call gives time 0.2 and
    // sequence 2.
    item.reading = sensorReading(values, double(done_) * 0.1, done_);
    ++done_;
    return item;
}

} // namespace host
