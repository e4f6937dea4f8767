// An IIO device in sysfs: found by the `name` attribute its kernel driver
// sets (or by its folder), and its attributes read as numbers. Every value
// comes from a driver or a device and is checked before it is used.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The folders of the IIO devices (subsystem "iio") whose `name` is `name`,
// sorted; through udev's view of sysfs.
std::vector<std::filesystem::path> iioDevicesNamed(const std::string& name);

// `target` is a device name, or a folder when it holds a '/'.
bool isDeviceFolder(const std::string& target);

// The device `target` names, or nothing when there is none (yet).
std::optional<std::filesystem::path> findIioDevice(const std::string& target);

// What reading one attribute gave.
struct AttributeValue {
    enum class Kind {
        Number,  // `value`
        Missing, // there is no such attribute (or no such device)
        Failed,  // it exists but could not be read: `text` says why
        Garbage, // it was read but is no number of the kind asked for: `text` holds what was read
    };
    Kind kind = Kind::Missing;
    double value = 0.0;
    std::string text;
};

// A raw count: a decimal integer in [0, 2^53) (one trailing newline allowed).
AttributeValue readCount(const std::filesystem::path& device, const std::string& attribute);
// A positive decimal number, as `_scale`, `integration_time` or a gain read.
AttributeValue readPositive(const std::filesystem::path& device, const std::string& attribute);

// The same parsing of text already read (attribute files hold at most a page).
AttributeValue parseCount(const std::string& text);
AttributeValue parsePositive(const std::string& text);

} // namespace host
