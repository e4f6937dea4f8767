// Opening the plug-in on a service: configuration from the service's
// properties, the device tree and device information, then calibration
// bring-up queued on the high-priority global queue.
#include "plugin/VantishPlugIn.h"
#include "support/CFTypes.h"
#include "support/LittleEndian.h"
#include "support/Log.h"
#include "sysconfig/SysConfigCalibration.h"
#include "unitspectra/Lambda.h"

#include <Tessary/Tessary.h>

#include <optional>
#include <span>

namespace {

using cf::bytesOf;
using cf::isData;
using cf::isNumber;

// A device-tree property found on the entry or one of its ancestors (retained), or null.
CFTypeRef copyDeviceTreeProperty(io_registry_entry_t entry, CFStringRef key)
{
    return IORegistryEntrySearchCFProperty(entry, kIOServicePlane, key, kCFAllocatorDefault,
                                           kIORegistryIterateRecursively | kIORegistryIterateParents);
}

// A service property read as int, or nothing when absent or not a number.
std::optional<int> serviceInt(IOHIDServiceRef service, CFStringRef key)
{
    return cf::intValue(IOHIDServiceGetProperty(service, key));
}

// The device-information answer for `question` compared with `expected`.
bool answerEquals(CFTypeRef answer, CFStringRef expected)
{
    return answer && CFGetTypeID(answer) == CFStringGetTypeID() && CFEqual(answer, expected);
}

// Which device-tree name the driver matched on, for the log.
void logMatchedName(IOHIDServiceRef service)
{
    if (CFTypeRef matched = IOHIDServiceGetProperty(service, CFSTR("IONameMatched"))) {
        if (os_log_type_enabled(vantishLog(), OS_LOG_TYPE_INFO)) {
            CFStringRef description = CFCopyDescription(matched);
            VLOG_INFO("IONameMatched=%{public}s \n", CFStringGetCStringPtr(description, kCFStringEncodingUTF8));
            CFRelease(description);
        }
    } else {
        VLOG_INFO("Unknown IONameMatched\n");
    }
}

// The operating system and the device's colour, from device information.
void readDeviceInformation(UnitConfiguration& unit)
{
    if (CFTypeRef product = QyCopyAnswer(CFSTR("ProductName"), nullptr)) {
        if (answerEquals(product, CFSTR("Dravik OS"))) {
            unit.isDravikOS = 1;
            VLOG_DEFAULT("Plugin is opening on Dravik OS.");
        }
        CFRelease(product);
    }
    if (CFTypeRef color = QyCopyAnswer(CFSTR("DeviceColor"), nullptr)) {
        if (answerEquals(color, CFSTR("1")))
            unit.deviceColor = 1;
        else if (answerEquals(color, CFSTR("2")))
            unit.deviceColor = 2;
        VLOG_INFO("DeviceColor is %d", int(unit.deviceColor.load()));
        CFRelease(color);
    }
}

// Looks up the service's registry entry, for the device-tree reads. `held` is
// the one reference the instance keeps: the one it held is given back, or,
// when the lookup found the same entry again, the new one. A service without a
// registry ID leaves `held` as it was.
void holdRegistryEntry(IOHIDServiceRef service, io_service_t& held)
{
    int64_t registryID = 0;
    if (CFTypeRef id = IOHIDServiceGetRegistryID(service); isNumber(id))
        CFNumberGetValue(static_cast<CFNumberRef>(id), kCFNumberSInt64Type, &registryID);
    if (registryID == 0)
        return;
    io_service_t entry =
        IOServiceGetMatchingService(kIOMainPortDefault, IORegistryEntryIDMatching(uint64_t(registryID)));
    if (held && held == entry)
        IOObjectRelease(entry);
    else if (held)
        IOObjectRelease(held);
    held = entry;
}

// Orientation, algorithm override and lambda from the device tree.
void readDeviceTree(io_registry_entry_t entry, UnitConfiguration& unit, FitParameters& fit)
{
    if (CFTypeRef value = copyDeviceTreeProperty(entry, CFSTR("IOHIDOrientationType"))) {
        // Shorter data than a 32-bit value is not an orientation; keep the default.
        if (isData(value))
            if (auto v = le::read<uint32_t>(bytesOf(value), 0))
                unit.orientation = *v;
        CFRelease(value);
    }
    if (CFTypeRef value = copyDeviceTreeProperty(entry, CFSTR("color-algo-override"))) {
        if (isData(value) && bytesOf(value).size() == 4) {
            unit.colorAlgoOverride = bytesOf(value)[0];
            VLOG_INFO("Color algo override version = %hhu from EDT\n", unit.colorAlgoOverride.load());
        }
        CFRelease(value);
    }
    if (CFTypeRef value = copyDeviceTreeProperty(entry, CFSTR("color-algo-lambda"))) {
        if (isData(value)) {
            if (const auto lambda = unitspectra::deviceTreeLambda(bytesOf(value))) {
                fit.lambda = *lambda;
                fit.lambdaConfigured = 1;
                VLOG_INFO("Setting color algo lambda = %f from EDT\n", double(fit.lambda.load()));
            }
        }
        CFRelease(value);
    }
}

// Channel counts, lambda, mitigation, chip ID and sensor type from the service.
void readServiceProperties(IOHIDServiceRef service, UnitConfiguration& unit, FitParameters& fit)
{
    if (auto channels = serviceInt(service, CFSTR("NumberOfChannels"))) {
        unit.numberOfChannels = uint32_t(*channels);
        unit.dbChannelCount = *channels == 6 ? 5u : uint32_t(*channels);
    }
    if (CFTypeRef value = IOHIDServiceGetProperty(service, CFSTR("color-algo-lambda")); isNumber(value)) {
        float v = 0.0f;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberFloatType, &v);
        fit.lambda = v;
        fit.lambdaConfigured = 1;
        VLOG_INFO("Setting color algo lambda = %f from EDT\n", double(v));
    }
    if (auto mitigation = serviceInt(service, CFSTR("ChannelRatioMitigation"))) {
        unit.mitigationType = uint32_t(*mitigation);
        unit.channelRatioMitigation = *mitigation != 0;
        VLOG_INFO("Use channel ratio mitigation - %s, type = %d\n", *mitigation != 0 ? "YES" : "NO", *mitigation);
    }
    if (auto id = serviceInt(service, CFSTR("chip_id"))) {
        unit.chipId = uint32_t(*id);
        VLOG_INFO("ChipID is 0x%x\n", unsigned(*id));
    }
    if (auto type = serviceInt(service, CFSTR("ALSSensorType"))) {
        unit.sensorType = uint32_t(*type);
        VLOG_INFO("Found sensor type = %d\n", *type);
    }
}

// The steps of the registry calibration when the service asks for it (all of
// them, or with "ALSCalibrationSpectrumToProcess" the database alone), or
// nothing for the factory bring-up.
std::optional<SysConfigSteps> registryCalibrationSteps(IOHIDServiceRef service)
{
    CFTypeRef value = IOHIDServiceGetProperty(service, CFSTR("SysConfigCalibration"));
    if (value && CFGetTypeID(value) == CFBooleanGetTypeID()) {
        const bool sysConfig = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
        VLOG_INFO("%s sysconfig calibration to calibrate sensor\n", sysConfig ? "Use" : "Don't use");
        if (sysConfig)
            return SysConfigSteps{.asyncCreate = true, .pushCalibration = true, .processDatabase = true};
    }
    if (IOHIDServiceGetProperty(service, CFSTR("ALSCalibrationSpectrumToProcess")) == kCFBooleanTrue)
        return SysConfigSteps{.asyncCreate = true, .processDatabase = true};
    return std::nullopt;
}

} // namespace

void VantishPlugIn::open(IOHIDServiceRef openedService, IOOptionBits options)
{
    (void) options;
    logMatchedName(openedService);

    // The configuration starts afresh; each part's resetForOpen says what a
    // second open keeps.
    service_ = openedService;
    unit_.resetForOpen();
    fit_.resetForOpen();
    databases_.resetForOpen();
    calibration_.resetForOpen();

    readDeviceInformation(unit_);
    holdRegistryEntry(openedService, registryEntry_);
    if (registryEntry_)
        readDeviceTree(registryEntry_, unit_, fit_);
    readServiceProperties(openedService, unit_, fit_);

    // Exactly one calibration block, on the high-priority queue.
    dispatch_queue_t queue = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0);
    if (const std::optional<SysConfigSteps> steps = registryCalibrationSteps(openedService))
        host_.dispatchRetained(queue, [this, steps = *steps] { processSysConfigCalibration(calibration_, steps); });
    else
        host_.dispatchRetained(queue, [this] { calibration_.runCalibrationBringUp(); });
}
