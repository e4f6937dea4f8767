/*
 * Decides whether a unit configured lambda by checking three sources in order: a non-zero 4-byte
 * device-tree value, any service number, and then an XwCl factory record whose device id maps to a
 * variant that carries a lambda.
 */
#include "unitspectra/Lambda.h"

#include "formats/XwClLayout.h"
#include "support/LittleEndian.h"
#include "unitspectra/FactorySpectra.h"

namespace unitspectra {

std::optional<float> deviceTreeLambda(std::span<const uint8_t> value)
{
    if (value.size() != 4)
        return std::nullopt;
    const uint32_t v = le::get<uint32_t>(value, 0);
    if (v == 0)
        return std::nullopt;
    // The value is in hundredths, so 150 gives 1.5.
    return float(v / 100.0);
}

bool lambdaConfigured(const LambdaSources& sources)
{
    if (sources.deviceTree && deviceTreeLambda(*sources.deviceTree))
        return true;
    if (sources.serviceNumber)
        return true;
    // An XwCl record of a layout that configures lambda.
    if (!sources.factoryRecord || factoryLayoutOf(sources.factoryRecord->size()) != FactoryLayout::XwCl)
        return false;
    const auto variant = xwclVariant(le::get<uint8_t>(*sources.factoryRecord, stored::xwcl::header::deviceID));
    return variant && variant->lambda;
}

bool databaseNormalised(const LambdaSources& sources, bool registryCalibration)
{
    // Registry-calibrated units are never normalised, whatever lambda configuration they have.
    return !registryCalibration && lambdaConfigured(sources);
}

} // namespace unitspectra
