// A unit described in JSON: its HID service (properties as the driver
// publishes them), the registry entries above it (device-tree properties and
// calibration blobs), its factory-data store folder, boot arguments and
// device-information answers.
//
// Property values: JSON strings, booleans, integers (64-bit numbers), reals
// (double numbers) and arrays map onto the CF types; objects spell the rest:
//   {"data": "0a0b0c"}          bytes in hexadecimal (spaces allowed)
//   {"dataFile": "blob.bin"}    bytes of a file, relative to the description
//   {"int": 5}                  a 32-bit integer number
//   {"float": 0.25}             a 32-bit floating-point number
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace host {

// A description that cannot be used; the message names the file and the field.
class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RegistryEntryDescription {
    uint64_t id = 0;
    uint64_t parent = 0; // 0: a root
    nlohmann::json properties = nlohmann::json::object();
};

// How a live sensor is read through the kernel's IIO interface (optional
// section "iio"): the device's `name` attribute, one IIO channel per sensor
// channel (in the unit's channel order), and the settings its channel
// spectra were calibrated at. Counts handed to the plug-in are
//   raw · scale · (calibration time / time) · (calibration gain / gain)
// where scale is the channel's `_scale` attribute (or its fixed scale, or 1)
// and time and gain come from the attributes named (an attribute the device
// lacks counts as the calibration's value). When the calibration states the
// channels' scale instead (a driver whose `_scale` already carries gain and
// time), counts are raw · scale / calibration scale.
struct IioChannelDescription {
    std::string channel;                    // attribute prefix, e.g. "in_intensity_red" (read: _raw, _scale)
    std::optional<double> scale;            // fixed scale, used when the device has no `_scale`
    std::optional<double> calibrationScale; // what `_scale` read at calibration
};

struct IioDescription {
    std::string deviceName; // the `name` attribute the kernel driver sets
    std::vector<IioChannelDescription> channels;
    std::string integrationTimeAttribute; // seconds; empty: not read
    std::string gainAttribute;            // empty: not read
    double calibrationIntegrationTime = 1.0;
    double calibrationGain = 1.0;
    double fullScale = 65535.0; // the largest raw count; a reading at it is saturated
    std::vector<double> lux;    // lux per count of each channel (after normalising)
};

struct DeviceDescription {
    std::filesystem::path file; // where it was read from (relative paths start there)
    std::string name;
    std::string summary;
    uint64_t registryID = 0;
    std::vector<std::pair<uint32_t, uint32_t>> usages;
    nlohmann::json serviceProperties = nlohmann::json::object();
    std::vector<RegistryEntryDescription> registry;
    std::optional<std::filesystem::path> factoryStore;
    std::string bootArgs;
    nlohmann::json answers = nlohmann::json::object(); // device-information answers
    int productType = 0;
    std::optional<IioDescription> iio;

    std::filesystem::path folder() const { return file.parent_path(); }
};

DeviceDescription loadDeviceDescription(const std::filesystem::path& file);
DeviceDescription parseDeviceDescription(const nlohmann::json& json, const std::filesystem::path& file);

// A new CF value (caller releases, never null) for a property value; throws
// DescriptionError, with `where` naming the value, for one that has no CF form.
CFTypeRef createPropertyValue(const nlohmann::json& value, const std::filesystem::path& folder,
                              const std::string& where);

} // namespace host
