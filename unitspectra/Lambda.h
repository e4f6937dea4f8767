// Whether the device configured lambda, which switches the plug-in's colour
// fit to its normalised form: a device-tree value, a service value, or an
// XwCl record of the four-channel layouts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace unitspectra {

// The lambda of the device-tree "color-algo-lambda" data: its 32-bit value in
// hundredths, when it is 4 bytes long and not zero.
std::optional<float> deviceTreeLambda(std::span<const uint8_t> value);

// Where a unit can configure lambda; each is absent when the unit has none.
struct LambdaSources {
    std::optional<std::span<const uint8_t>> deviceTree;    // the device-tree "color-algo-lambda" data
    bool serviceNumber = false;                            // the service has a "color-algo-lambda" number (any)
    std::optional<std::span<const uint8_t>> factoryRecord; // the factory record the unit is calibrated from
};

bool lambdaConfigured(const LambdaSources& sources);

// Whether the per-chip database the filter reads is normalised: lambda is
// configured and the database comes from a factory record (a database built
// from registry calibration is used as folded).
bool databaseNormalised(const LambdaSources& sources, bool registryCalibration);

} // namespace unitspectra
