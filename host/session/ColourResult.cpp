/*
 * Turns an ALS event, after the plug-in's filter has run on it, into a ColourResult. It reads the
 * level, colour space and X, Y, Z from the event's fields, and uses the record's XYZ instead when
 * the sample put the colour there. It then derives the spike flag, the chromaticity, u′v′ and,
 * only where there is colour, CCT and Duv.
 */
#include "host/session/ColourResult.h"

#include "host/emulator/DriverSample.h"

namespace host {

ColourResult readColourResult(IOHIDEventRef event, const ALSSampleRecord& input)
{
    ColourResult r;
    r.lux = IOHIDEventGetFloatValue(event, kIOHIDEventFieldAmbientLightSensorLevel);
    r.colorSpace = IOHIDEventGetIntegerValue(event, kIOHIDEventFieldAmbientLightColorSpace);
    r.X = IOHIDEventGetDoubleValue(event, kIOHIDEventFieldAmbientLightColorComponent0);
    r.Y = IOHIDEventGetDoubleValue(event, kIOHIDEventFieldAmbientLightColorComponent1);
    r.Z = IOHIDEventGetDoubleValue(event, kIOHIDEventFieldAmbientLightColorComponent2);
    if (input.xyzInRecord) {
        // The colour went into the driver's record instead of the event's fields.
        if (auto xyz = readXYZResult(event)) {
            r.X = (*xyz)[0];
            r.Y = (*xyz)[1];
            r.Z = (*xyz)[2];
        }
    }
    // A spike means the driver reported light (input lux > 0) but the filtered event came back
    // with zero level and zero colour.
    r.spike = input.lux > 0 && r.lux == 0 && r.X == 0 && r.Y == 0 && r.Z == 0;
    r.xy = spectra::chromaticity({r.X, r.Y, r.Z});
    r.hasColour = r.X + r.Y + r.Z > 0;
    r.uv = spectra::uvPrime(r.xy);
    if (r.hasColour) {
        const spectra::LocusPosition onLocus = spectra::locusPosition(r.xy);
        r.cct = onLocus.cct;
        r.duv = onLocus.duv;
    }
    return r;
}

} // namespace host
