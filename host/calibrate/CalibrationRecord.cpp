/*
 * Reads a unit's factory calibration record, writes a calibrated copy of it, and fits lux
 * coefficients from channel spectra. loadUnitRecord decodes the first record file found in the
 * unit's factory store. It keeps the decoded JSON, the record kind and, for XwCl, the selected
 * entry, and extracts each channel's spectrum and lux coefficient. calibratedRecord takes that
 * same UnitRecord back and edits a copy of its JSON at the nodes spectrumNode and luxNode locate
 * before re-encoding. fitLuxCoefficients stands apart: a LAPACK least-squares fit over the
 * reference sources.
 */
#include "host/calibrate/CalibrationRecord.h"

#include "spectra/Colorimetry.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

// The Fortran LAPACK least-squares solver. Every argument is passed by pointer and matrices are
// column-major.
extern "C" void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
                       double* b, const int* ldb, double* work, const int* lwork, int* info);

namespace fs = std::filesystem;

namespace calibrate {

namespace {

using recordcodec::Json;

[[noreturn]] void fail(const std::string& message) { throw CalibrationRecordError(message); }

// Fields may be bare numbers or objects carrying "value"; anything non-numeric reads as 0.
double numberOf(const Json& node)
{
    const Json& v = node.is_object() && node.contains("value") ? node["value"] : node;
    return v.is_number() ? v.get<double>() : 0.0;
}

// The JSON node holding channel c's spectrum samples and the one holding its lux coefficient.
Json& spectrumNode(Json& fields, const UnitRecord& r, size_t c)
{
    // XwCA T2 records keep per-channel data at top level; XwCl records keep it under the selected
    // entry.
    if (r.kind == recordcodec::Kind::XwCAT2)
        return fields["spectra"][c]["samples"];
    return fields["entries"][r.entry]["channels"][c]["spectrum"];
}
// Mirrors spectrumNode's layout choice for the lux coefficient.
Json& luxNode(Json& fields, const UnitRecord& r, size_t c)
{
    if (r.kind == recordcodec::Kind::XwCAT2)
        return fields["channels"][c]["luxCoeff"];
    return fields["entries"][r.entry]["channels"][c]["luxCoeff"];
}

size_t channelsOf(const Json& fields, const UnitRecord& r)
{
    if (r.kind == recordcodec::Kind::XwCAT2)
        return size_t(numberOf(fields["nChannels"]));
    return size_t(numberOf(fields["entries"][r.entry]["nChannels"]));
}

// Every sample of a stored spectrum, raw (the array or its "raw" member).
Json& rawSamples(Json& node) { return node.is_object() && node.contains("raw") ? node["raw"] : node; }

} // namespace

UnitRecord loadUnitRecord(const host::DeviceDescription& unit)
{
    if (!unit.factoryStore)
        fail(unit.file.string() + ": the unit has no factory store; the calibration writes factory records");
    // The unit's ProductName answer picks which two record classes are tried, in order; the first
    // file that opens is used and the rest are ignored.
    const bool dravik = unit.answers.contains("ProductName") && unit.answers["ProductName"] == "Dravik OS";
    const std::vector<std::string> classes =
        dravik ? std::vector<std::string>{"XwCM", "XwCA"} : std::vector<std::string>{"XwCA", "XwCl"};
    for (const std::string& cls : classes) {
        const fs::path path = *unit.factoryStore / cls;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            continue;
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        auto decoded = recordcodec::decode(bytes);
        if (!decoded)
            fail(path.string() + ": " + decoded.error);
        UnitRecord r;
        r.file = path;
        // The record kind is taken from the file's byte size.
        r.kind = *recordcodec::kindForSize(bytes.size());
        r.decoded = std::move(*decoded.value);
        Json& fields = r.decoded["fields"];
        if (r.kind == recordcodec::Kind::XwCl) {
            const unsigned device = unsigned(numberOf(fields["header"]["deviceID"]));
            const unsigned chipType = unsigned(numberOf(fields["header"]["chipType"]));
            // Chip types 1 and 2 are refused except on the two listed device IDs, since their
            // stored channels are folded.
            if (device != 35 && device != 58 && (chipType == 1 || chipType == 2))
                fail(path.string() + ": an XwCl record of chip type " + std::to_string(chipType) +
                     " folds its stored channels; the calibration writes records whose channels it reports as stored");
            if (device != 14 && device != 19) {
                // The selector is 1-based: selector 2 selects entries[1], and 0 or a value past
                // the end is refused.
                const size_t selector = size_t(numberOf(fields["header"]["entrySelector"]));
                if (selector < 1 || selector > fields["entries"].size())
                    fail(path.string() + ": the entry selector names no entry");
                r.entry = selector - 1;
            }
        } else if (r.kind != recordcodec::Kind::XwCAT2) {
            fail(path.string() + ": a " + std::string(recordcodec::kindName(r.kind)) +
                 " record; the calibration writes XwCA T2 and XwCl records");
        }
        // Only as many samples as both the Spectrum array and the stored array hold are copied;
        // remaining wavelengths stay 0.
        const size_t n = channelsOf(fields, r);
        for (size_t c = 0; c < n; ++c) {
            spectra::Spectrum s{};
            const Json& samples = rawSamples(spectrumNode(fields, r, c));
            for (size_t i = 0; i < s.size() && i < samples.size(); ++i)
                s[i] = samples[i].get<double>();
            r.spectra.push_back(s);
            r.luxCoefficients.push_back(numberOf(luxNode(fields, r, c)));
        }
        return r;
    }
    fail(unit.file.string() + ": the factory store holds no record of class " + classes[0] + " or " + classes[1]);
}

std::vector<uint8_t> calibratedRecord(const UnitRecord& record, const std::vector<spectra::Spectrum>& spectra,
                                      const std::optional<std::vector<double>>& luxCoefficients)
{
    // Edits a copy, so the loaded record can be reused for another calibration.
    Json out = record.decoded;
    Json& fields = out["fields"];
    // Samples are 32-bit in XwCA T2 records and 16-bit in XwCl records.
    const double limit = record.kind == recordcodec::Kind::XwCAT2 ? double(std::numeric_limits<int32_t>::max())
                                                                  : double(std::numeric_limits<int16_t>::max());
    // The new and prior peaks are taken over the same channels and wavelengths, so record.spectra
    // needs at least as many channels as spectra.
    double peak = 0, priorPeak = 0;
    for (size_t c = 0; c < spectra.size(); ++c)
        for (size_t i = 0; i < spectra[c].size(); ++i) {
            peak = std::max(peak, spectra[c][i]);
            priorPeak = std::max(priorPeak, record.spectra[c][i]);
        }
    // Rescales only when the new peak overflows the sample type, bringing it down to the prior
    // peak (capped at the limit). For XwCl with a peak of 50000 and a prior peak of 30000 the
    // scale is 0.6, and one factor keeps the channels' ratios.
    const double scale = peak > limit ? std::min(priorPeak, limit) / peak : 1.0;
    for (size_t c = 0; c < spectra.size(); ++c) {
        Json& samples = rawSamples(spectrumNode(fields, record, c));
        for (size_t i = 0; i < samples.size() && i < spectra[c].size(); ++i)
            samples[i] = std::llround(std::max(0.0, spectra[c][i] * scale));
        Json& node = spectrumNode(fields, record, c);
        if (node.is_object())
            node.erase("value");
        // Lux coefficients are replaced only when given, stored as {"value": x}, which numberOf
        // reads back; the vector needs one entry per channel.
        if (luxCoefficients) {
            Json& lux = luxNode(fields, record, c);
            lux = Json{{"value", (*luxCoefficients)[c]}};
        }
    }
    auto encoded = recordcodec::encode(out);
    if (!encoded)
        fail(record.file.string() + ": the calibrated record cannot be encoded: " + encoded.error);
    return std::move(*encoded.value);
}

// Least squares over the reference sources. Dividing each row by the source's Y makes every source
// ask for a ratio of 1, so bright and dim sources weigh alike.
std::vector<double> fitLuxCoefficients(const std::vector<spectra::Spectrum>& countSpectra, spectra::ReferenceSet set)
{
    std::vector<size_t> used;
    for (size_t k = 0; k < countSpectra.size(); ++k)
        used.push_back(k);
    const auto sources = spectra::referenceSources(set);
    const int m = int(sources.size()), n = int(used.size()), one = 1;
    // Rows: Σ_k w_k c_k(E) / Y(E) = 1 for every source.
    std::vector<double> a(size_t(m * n)), b(size_t(m), 1.0);
    for (int s = 0; s < m; ++s) {
        const spectra::Spectrum& e = sources[size_t(s)]->spectrum;
        const double y = spectra::tristimulus(e).Y;
        for (int j = 0; j < n; ++j) {
            double sum = 0;
            for (size_t i = 0; i < e.size(); ++i)
                sum += e[i] * countSpectra[used[size_t(j)]][i];
            // Column-major layout: column j is channel j and row s is source s. The sum times the
            // wavelength step integrates the response.
            a[size_t(j * m + s)] = sum * spectra::kStepNm / y;
        }
    }
    int info = 0, lwork = -1;
    double optimal = 0;
    // A call with lwork −1 only reports the optimal workspace size in `optimal`. The second call
    // solves, overwriting a with its factorisation and the first n entries of b with the weights.
    dgels_("N", &m, &n, &one, a.data(), &m, b.data(), &m, &optimal, &lwork, &info);
    lwork = int(optimal);
    std::vector<double> work(size_t(std::max(lwork, 1)));
    dgels_("N", &m, &n, &one, a.data(), &m, b.data(), &m, work.data(), &lwork, &info);
    if (info != 0)
        throw std::runtime_error("the lux coefficients' fit failed (LAPACK dgels info " + std::to_string(info) + ")");
    std::vector<double> out(countSpectra.size(), 0.0);
    // The weights are scattered back by channel index through `used`.
    for (int j = 0; j < n; ++j)
        out[used[size_t(j)]] = b[size_t(j)];
    return out;
}

} // namespace calibrate
