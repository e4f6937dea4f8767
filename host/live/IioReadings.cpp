/*
 * Polls an IIO device at a set rate and turns its channel attributes into Readings. next() owns
 * the schedule: it sleeps until due_, finds the device when it has none, calls read(), and sets
 * the next due time from the outcome. read() gathers timing and gain ratios through factor() and
 * each channel through readChannel(), then picks the fault to report; next() turns the first of
 * each run of equal faults into a Failure item and retries the rest silently.
 */
#include "host/live/IioReadings.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace host {

namespace {

std::string shown(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

} // namespace

DeviceDescription loadLiveDescription(const std::string& file)
{
    DeviceDescription description = loadDeviceDescription(file);
    if (!description.iio)
        throw std::runtime_error(file + ": no \"iio\" section: the description does not say how the sensor is read");
    return description;
}

std::string missingAttribute(const IioDescription& iio, const fs::path& device)
{
    for (const IioChannelDescription& c : iio.channels)
        if (readCount(device, c.channel + "_raw").kind == AttributeValue::Kind::Missing)
            return c.channel + "_raw";
    return {};
}

IioReadings::IioReadings(IioDescription iio, Settings settings, LiveClock& clock)
    : iio_(std::move(iio)), settings_(std::move(settings)), clock_(clock)
{
    // A rate that is zero, negative, NaN or infinite becomes 1 Hz, so the period 1 / rateHz used
    // below is finite and positive.
    if (!(settings_.rateHz > 0.0) || !std::isfinite(settings_.rateHz))
        settings_.rateHz = 1.0;
    due_ = clock_.now();
    backOff_ = 1.0 / settings_.rateHz;
}

std::string IioReadings::where() const
{
    return device_ ? settings_.target + " (" + device_->string() + ")" : settings_.target;
}

IioReadings::Outcome IioReadings::factor(const std::string& attribute, double calibration, double& ratio) const
{
    // The ratio scales counts back to the calibration's setting: calibrated at 0.1 s and read at
    // 0.2 s, the ratio is 0.5. With no attribute named, or none on the device, it stays 1.
    ratio = 1.0;
    if (attribute.empty())
        return {};
    const AttributeValue v = readPositive(*device_, attribute);
    switch (v.kind) {
    case AttributeValue::Kind::Number:
        ratio = calibration / v.value;
        return {};
    case AttributeValue::Kind::Missing: // a driver without it: the calibration's setting
        return {};
    case AttributeValue::Kind::Failed:
        return {Fault::Garbage, attribute, "cannot be read: " + v.text};
    case AttributeValue::Kind::Garbage:
        break;
    }
    return {Fault::Garbage, attribute, "reads '" + v.text + "', not a number above 0"};
}

IioReadings::Outcome IioReadings::readChannel(size_t channel, double timingRatio, double& counts) const
{
    const IioChannelDescription& c = iio_.channels[channel];
    const std::string rawName = c.channel + "_raw";
    const AttributeValue raw = readCount(*device_, rawName);
    if (raw.kind == AttributeValue::Kind::Missing)
        return {Fault::Gone, rawName, "is gone"};
    if (raw.kind == AttributeValue::Kind::Failed)
        return {Fault::Garbage, rawName, "cannot be read: " + raw.text};
    if (raw.kind == AttributeValue::Kind::Garbage)
        return {Fault::Garbage, rawName, "reads '" + raw.text + "', not a count"};
    // A count above full scale is Garbage; a count exactly at full scale is handled below as
    // saturation.
    if (raw.value > iio_.fullScale)
        return {Fault::Garbage, rawName,
                "reads " + shown(raw.value) + ", beyond its range (" + shown(iio_.fullScale) + ")"};
    const std::string scaleName = c.channel + "_scale";
    const AttributeValue scale = readPositive(*device_, scaleName);
    double s = c.scale.value_or(1.0);
    if (scale.kind == AttributeValue::Kind::Number)
        s = scale.value;
    else if (scale.kind == AttributeValue::Kind::Failed)
        return {Fault::Garbage, scaleName, "cannot be read: " + scale.text};
    else if (scale.kind == AttributeValue::Kind::Garbage)
        return {Fault::Garbage, scaleName, "reads '" + scale.text + "', not a number above 0"};
    // With a calibration scale the timing and gain ratio is not applied; otherwise raw 500 with
    // scale 2 at a ratio of 0.5 gives 500 counts.
    counts = c.calibrationScale ? raw.value * s / *c.calibrationScale : raw.value * s * timingRatio;
    if (raw.value >= iio_.fullScale)
        return {Fault::Saturated, rawName, "is at full scale (" + shown(iio_.fullScale) + "): saturated, no colour"};
    return {};
}

IioReadings::Outcome IioReadings::read(Reading& reading)
{
    double timeRatio = 1.0, gainRatio = 1.0;
    Outcome outcome = factor(iio_.integrationTimeAttribute, iio_.calibrationIntegrationTime, timeRatio);
    if (outcome.fault == Fault::None)
        outcome = factor(iio_.gainAttribute, iio_.calibrationGain, gainRatio);
    Outcome saturated;
    reading.channels.assign(iio_.channels.size(), 0.0);
    // The loop stops at the first channel with any fault but saturation; a saturated channel is
    // remembered and the rest are still read, so a later Gone or Garbage outranks it.
    for (size_t c = 0; c < iio_.channels.size() && outcome.fault == Fault::None; ++c) {
        Outcome channel = readChannel(c, timeRatio * gainRatio, reading.channels[c]);
        if (channel.fault == Fault::Saturated && saturated.fault == Fault::None)
            saturated = std::move(channel);
        else if (channel.fault != Fault::Saturated)
            outcome = std::move(channel);
    }
    // A device that went away mid-read can leave any of the faults above.
    std::error_code ec;
    if (outcome.fault != Fault::None && !fs::exists(*device_ / "name", ec))
        return {Fault::Gone, "", "the device is gone"};
    if (outcome.fault != Fault::None)
        return outcome;
    if (saturated.fault != Fault::None)
        return saturated;
    // Lux is the dot product of the lux coefficients and the normalised counts, floored at 0:
    // coefficients 0.5 and -0.1 on counts 100 and 600 give -10, published as 0.
    reading.lux = 0.0;
    for (size_t c = 0; c < iio_.channels.size(); ++c)
        reading.lux += iio_.lux[c] * reading.channels[c];
    reading.lux = std::max(reading.lux, 0.0);
    return {};
}

SourceItem IioReadings::next()
{
    SourceItem item;
    // Once the requested count is delivered the source ends, and finished_ keeps every later call
    // returning the same End or Stopped.
    if (!finished_ && settings_.count && delivered_ >= *settings_.count)
        finished_ = SourceItem::Kind::End;
    if (finished_) {
        item.kind = *finished_;
        return item;
    }
    for (;;) {
        // While the device is gone, udev is asked in short slices whether it
        // has come back; the search itself waits for the back-off.
        while (!device_ && monitor_.listening() && clock_.now() + settings_.hotplugSlice < due_) {
            if (clock_.sleepUntil(clock_.now() + settings_.hotplugSlice, signal()))
                break;
            // An announced addition makes the search due now, which also ends the slicing loop.
            if (monitor_.deviceAdded())
                due_ = clock_.now();
        }
        // A stop during the sleep wins; otherwise beginRead decides whether to read, report Woken
        // or stop.
        const StopSignal::Gate gate =
            clock_.sleepUntil(due_, signal()) ? StopSignal::Gate::Stopped : signal().beginRead();
        if (gate == StopSignal::Gate::Woken) {
            item.kind = SourceItem::Kind::Woken;
            return item;
        }
        if (gate == StopSignal::Gate::Stopped) {
            finished_ = SourceItem::Kind::Stopped;
            item.kind = *finished_;
            return item;
        }
        const double now = clock_.now();
        if (!device_)
            device_ = findIioDevice(settings_.target);
        Reading reading;
        Outcome outcome = device_ ? read(reading) : Outcome{Fault::Gone, "", "no such IIO device"};
        signal().endRead();
        if (outcome.fault == Fault::None) {
            episode_ = Fault::None;
            backOff_ = 1.0 / settings_.rateHz;
            // The cadence holds without catching up: at 2 Hz with due_ 10.0, a read at 10.02 is
            // next due at 10.5, but a read at 12.3 sets due_ to 12.3, so the next follows at once.
            due_ = std::max(due_ + 1.0 / settings_.rateHz, now);
            reading.timeSeconds = std::min(now, kLatestReadingTime);
            reading.sequence = delivered_++;
            item.kind = SourceItem::Kind::Reading;
            item.reading = std::move(reading);
            return item;
        }
        if (outcome.fault == Fault::Saturated) {
            // Not a fault of the device: the light may fall at the next reading.
            due_ = std::max(due_ + 1.0 / settings_.rateHz, now);
        } else {
            // Retry after a back-off that doubles while the fault lasts.
            due_ = now + backOff_;
            // The back-off doubles up to the larger of longestBackOff and one period: at 2 Hz with
            // a 4 s ceiling the waits run 0.5, 1, 2, 4, 4 s.
            backOff_ = std::min(backOff_ * 2.0, std::max(settings_.longestBackOff, 1.0 / settings_.rateHz));
        }
        const std::string where = this->where();
        if (outcome.fault == Fault::Gone)
            device_.reset();
        // Only a change of fault kind is reported; a repeat retries silently, and a success resets
        // episode_ so the next fault is reported again.
        if (outcome.fault == episode_)
            continue;
        episode_ = outcome.fault;
        item.kind = SourceItem::Kind::Failure;
        item.field = outcome.field;
        item.failure = where + ": " + (outcome.field.empty() ? "" : outcome.field + " ") + outcome.text +
                       (outcome.fault == Fault::Saturated ? "" : "; retrying");
        return item;
    }
}

} // namespace host
