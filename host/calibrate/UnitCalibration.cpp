/*
 * Calibrates one unit in a fixed order. It picks the nominal spectra, either the unit's own record
 * or a model sensor rescaled to it, and uses that prior's channel count and the unit's full scale
 * to load the readings. It checks the readings against the prior and fits the correction, turning
 * each unconstrained parameter into a warning. New lux coefficients are fitted only when the fit
 * is absolute. All results are gathered in memory as record bytes, and nothing is written.
 */
#include "host/calibrate/UnitCalibration.h"

#include "host/inputs/UnitSpectra.h"
#include "spectra/SensorModel.h"

#include <algorithm>
#include <cmath>

namespace calibrate {

namespace {

std::vector<spectra::Spectrum> modelPrior(const std::filesystem::path& file, const UnitRecord& record)
{
    spectra::SensorModel model;
    try {
        model = spectra::loadSensorModel(file);
    } catch (const std::exception& e) {
        throw CalibrationInputError(std::string("--prior: ") + e.what());
    }
    if (model.channelCount() != record.spectra.size())
        throw CalibrationInputError(file.string() + ": " + std::to_string(model.channelCount()) +
                                    " channels; the unit's record has " + std::to_string(record.spectra.size()));
    // In the record's own units: the most sensitive channel peaks where the record's does.
    double recordPeak = 0;
    for (const auto& s : record.spectra)
        recordPeak = std::max(recordPeak, *std::max_element(s.begin(), s.end()));
    // The model is brought to the record's scale by its highest sample. For example, a record peak
    // of 2.0 and a model peak of 0.5 give a scale of 4, so every model channel is multiplied by 4.
    // If either peak is zero, the model is kept as loaded.
    const double scale = model.peak() > 0 && recordPeak > 0 ? recordPeak / model.peak() : 1.0;
    std::vector<spectra::Spectrum> out;
    for (const auto& s : model.channels)
        out.push_back(spectra::scaled(s, scale));
    return out;
}

std::string unconstrainedWarning(const ParameterEstimate& p)
{
    std::string why;
    // This exact name is tested before the "cover" prefix, since it also starts with "cover".
    // rfind(..., 0) == 0 is a prefix test. Gain parameters get no reason appended.
    if (p.name == "cover near infrared")
        why = " (no light with enough near-infrared content)";
    else if (p.name.rfind("cover", 0) == 0)
        why = " (too few lights of different spectra)";
    else if (p.name.rfind("shift", 0) == 0)
        why = " (no light whose spectrum changes steeply across the channel's passband)";
    return "the lights do not constrain " + p.name + why + ": it stays near the prior";
}

} // namespace

double channelFullScale(const host::DeviceDescription& unit)
{
    const auto& p = unit.serviceProperties;
    // The default is used when the property is absent, is not a number, or is zero or negative.
    if (p.contains("ChannelFullScale") && p["ChannelFullScale"].is_number() && p["ChannelFullScale"].get<double>() > 0)
        return p["ChannelFullScale"].get<double>();
    return kDefaultFullScale;
}

UnitCalibration calibrateUnit(const host::DeviceDescription& unit, const CalibrationRequest& request)
{
    UnitCalibration out;
    out.record = loadUnitRecord(unit);
    if (request.priorSpectra) {
        out.prior = modelPrior(*request.priorSpectra, out.record);
        out.priorOrigin = "model sensor " + request.priorSpectra->string();
    } else {
        out.prior = out.record.spectra;
        out.priorOrigin = "the unit's record " + out.record.file.string();
    }
    out.fullScale = channelFullScale(unit);
    // The readings are sized to the prior's channel count, which is why the prior must be chosen
    // first.
    out.readings = loadCalibrationReadings(request.readings, out.prior.size(), out.fullScale);
    checkAgainstPrior(out.readings, out.prior);
    out.warnings = out.readings.warnings;

    out.fit = fitCorrection(out.prior, observations(out.readings));
    out.corrected = correctedSpectra(out.prior, out.fit.correction);
    for (const ParameterEstimate& p : out.fit.parameters)
        if (p.unconstrained)
            out.warnings.push_back(unconstrainedWarning(p));

    std::optional<std::vector<double>> lux;
    // Only an absolute fit has a meaningful A. Here the corrected spectra are scaled into counts
    // to fit lux coefficients. Otherwise the record's coefficients are kept and lux stays empty
    // for calibratedRecord.
    if (out.fit.absolute) {
        std::vector<spectra::Spectrum> counts;
        for (const auto& s : out.corrected)
            counts.push_back(spectra::scaled(s, out.fit.countScale));
        spectra::ReferenceSet set = spectra::ReferenceSet::Default;
        // If the unit's spectra cannot be loaded, the default reference set is used and the
        // failure is not reported.
        try {
            set = host::loadUnitSpectra(unit).referenceSet;
        } catch (const std::exception&) {
        }
        lux = fitLuxCoefficients(counts, set);
        out.luxCoefficients = *lux;
    } else {
        out.luxCoefficients = out.record.luxCoefficients;
    }
    out.bytes = calibratedRecord(out.record, out.corrected, lux);
    return out;
}

} // namespace calibrate
