// vantish open DEVICE: match and open the plug-in on a unit, wait for its
// calibration bring-up, and report what it read, logged and handed the driver;
// with --save, write what the driver received and the per-chip database.
#include "host/vantish/Commands.h"

#include "colour/Normalisation.h"
#include "host/emulator/Bundle.h"
#include "host/emulator/DataFolder.h"
#include "host/emulator/DriverSample.h"
#include "host/emulator/PlugInSession.h"
#include "host/emulator/Unit.h"
#include "host/inputs/UnitSpectra.h"
#include "host/recordcodec/RecordCodec.h"
#include "host/session/DatabaseCsv.h"
#include "host/vantish/CommandSession.h"
#include "host/vantish/FileOutput.h"
#include "lightdb/LDBM.h"
#include "support/CFOwned.h"

#include <CLI/CLI.hpp>

#include <VantishPlatform/LogControl.h>
#include <VantishPlatform/Paths.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace vantish {

namespace {

namespace fs = std::filesystem;
using host::databaseCsv;
using host::DatabaseTable;
using host::readDatabaseTable;

// The options for vantish open. An empty device selects defaultDevice().
struct OpenOptions {
    std::string device;
    std::string save; // folder for what the driver received and the per-chip database; empty: none
};

// Error and fault share the tag "error"; any type not listed, including the default type, is
// tagged "default".
const char* levelTag(os_log_type_t type)
{
    switch (type) {
    case OS_LOG_TYPE_ERROR:
    case OS_LOG_TYPE_FAULT:
        return "error";
    case OS_LOG_TYPE_INFO:
        return "info";
    case OS_LOG_TYPE_DEBUG:
        return "debug";
    default:
        return "default";
    }
}

// The lowest --log level that shows a line of `type`.
VPLogLevel levelOf(os_log_type_t type)
{
    // Groups log types the same way levelTag does, so a line's tag and the filter that hides it
    // always agree.
    switch (type) {
    case OS_LOG_TYPE_ERROR:
    case OS_LOG_TYPE_FAULT:
        return VPLogLevel::Error;
    case OS_LOG_TYPE_INFO:
        return VPLogLevel::Info;
    case OS_LOG_TYPE_DEBUG:
        return VPLogLevel::Debug;
    default:
        return VPLogLevel::Default;
    }
}

// A line is skipped when its level is above the --log level, compared in VPLogLevel order.
// Trailing newlines and spaces are stripped so each entry prints as one indented line after its
// tag.
void printLog(const std::vector<VPLogLine>& lines, VPLogLevel shown)
{
    for (const auto& line : lines) {
        if (levelOf(line.type) > shown)
            continue;
        std::string message = line.message;
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        std::cout << "    [" << levelTag(line.type) << "] " << message << "\n";
    }
}

// A data value is reported only by its byte count. Any other type is printed through its Core
// Foundation description.
void printDriverProperty(const host::Unit& unit, const char* key)
{
    const CFOwned<CFTypeRef> value(unit.copyDriverProperty(key));
    if (!value) {
        std::cout << "    " << key << ": not set\n";
        return;
    }
    if (CFGetTypeID(value.get()) == CFDataGetTypeID()) {
        std::cout << "    " << key << ": " << CFDataGetLength(static_cast<CFDataRef>(value.get())) << " bytes\n";
    } else {
        const CFOwned<CFStringRef> description(CFCopyDescription(value.get()));
        std::cout << "    " << key << ": " << CFStringGetCStringPtr(description.get(), kCFStringEncodingUTF8) << "\n";
    }
}

// ---- --save ----------------------------------------------------------------------

// A property key as a file name: letters, digits, '-', '_' and '.' kept, anything else '_'.
std::string fileNameFor(const std::string& key)
{
    // Example: "a/b" becomes "a_b". A name that is empty or starts with '.' gets a leading '_' (""
    // becomes "_", ".x" becomes "_.x"), so it is never ".", ".." or a hidden file.
    std::string name = key;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            c = '_';
    return name.empty() || name[0] == '.' ? "_" + name : name;
}

// A property value that is not bytes, as JSON; null for a type without one.
nlohmann::json jsonOf(CFTypeRef value)
{
    const CFTypeID type = CFGetTypeID(value);
    // Floating-point numbers are read as double; every other number is read as long long.
    if (type == CFNumberGetTypeID()) {
        const auto number = static_cast<CFNumberRef>(value);
        if (CFNumberIsFloatType(number)) {
            double v = 0;
            CFNumberGetValue(number, kCFNumberDoubleType, &v);
            return v;
        }
        long long v = 0;
        CFNumberGetValue(number, kCFNumberLongLongType, &v);
        return v;
    }
    if (type == CFBooleanGetTypeID())
        return bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    if (type == CFStringGetTypeID()) {
        const CFStringRef text = static_cast<CFStringRef>(value);
        // Four bytes per UTF-16 unit plus a terminator is enough for the UTF-8 conversion. If the
        // conversion still fails, the value falls through to null.
        std::vector<char> buffer(size_t(CFStringGetLength(text)) * 4 + 1);
        if (CFStringGetCString(text, buffer.data(), CFIndex(buffer.size()), kCFStringEncodingUTF8))
            return std::string(buffer.data());
    }
    return nullptr;
}

// Writes KEY.bin (the bytes as set) and KEY.json (their decode) for data,
// KEY.json for a number, flag or text; returns what was written.
std::string saveProperty(const fs::path& folder, const host::Unit& unit, const std::string& key)
{
    // Returns one status line per key. A property that is not set, or has an unsupported type,
    // writes nothing.
    const CFOwned<CFTypeRef> value(unit.copyDriverProperty(key.c_str()));
    if (!value)
        return key + ": not set";
    const std::string name = fileNameFor(key);
    if (CFGetTypeID(value.get()) != CFDataGetTypeID()) {
        const nlohmann::json json = jsonOf(value.get());
        if (json.is_null())
            return key + ": not saved (neither bytes, a number, a flag nor text)";
        writeWhole(folder / (name + ".json"), json.dump() + "\n");
        return name + ".json (" + json.dump() + ")";
    }
    const auto data = static_cast<CFDataRef>(value.get());
    const uint8_t* begin = CFDataGetBytePtr(data);
    const std::vector<uint8_t> bytes(begin, begin + CFDataGetLength(data));
    // The raw bytes are written before decoding, so KEY.bin exists even when the decode fails. In
    // that case the returned line carries the codec's error instead of a JSON file.
    writeWhole(folder / (name + ".bin"), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const std::string saved = name + ".bin (" + std::to_string(bytes.size()) + " bytes)";
    const auto decoded = recordcodec::decode(bytes);
    if (!decoded)
        return saved + ", no decode: " + decoded.error;
    writeWhole(folder / (name + ".json"), decoded.value->dump(2) + "\n");
    // The decode is written with an indent of 2. Its "format" field, or an empty string when that
    // field is absent, is appended to the status line.
    return saved + ", " + name + ".json (" + std::string(decoded.value->value("format", "")) + ")";
}

// What the plug-in divides the channels by when it normalises the database
// at load, from the cached responses as it reads them.
std::vector<float> channelDeviations(const DatabaseTable& table)
{
    // Each row holds source, X, Y, Z and then the channels, so channel c sits in column 3 + c. The
    // values are transposed into channel-major order: with n = 2 sources and m = 3 channels,
    // source 1's channel 2 goes to index 2·2 + 1 = 5.
    const size_t n = table.rows.size();
    const size_t m = table.columns.size();
    std::vector<float> responses(n * m);
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < m; ++c)
            responses[c * n + i] = float(table.rows[i][3 + c]);
    return unitLengthDeviations(responses, n, m);
}

// Writes bzrgbc_<orientation>.csv from the cache the plug-in uses for the unit.
std::string saveDatabase(const fs::path& folder, const host::DeviceDescription& description, bool ready)
{
    // Returns a status line and writes only when colour is on and the cache file exists. A read
    // error is rethrown with the cache path, which makes runOpen end with status 2.
    const int orientation = int(host::unitOrientation(description));
    const std::string cache = VPMapPath(LDBMSmallDBPath(orientation));
    const std::string name = "bzrgbc_" + std::to_string(orientation) + ".csv";
    if (!ready)
        return name + ": not written (no per-chip database is ready)";
    if (!fs::exists(cache))
        return name + ": not written (no cache " + cache + ")";
    DatabaseTable table;
    try {
        table = readDatabaseTable(cache);
    } catch (const std::exception& e) {
        throw std::runtime_error(cache + ": " + e.what());
    }
    const bool normalised = host::databaseNormalised(description);
    std::string live;
    if (normalised) {
        const std::vector<float> deviations = channelDeviations(table);
        live = "live database: normalised at load (the device configured lambda): each source's responses scaled "
               "to unit length, then each channel divided by its deviation:";
        for (size_t c = 0; c < deviations.size(); ++c) {
            char text[64];
            // The first entry gets no comma: for example " R=0.5", then ", G=0.7", appended after
            // the colon of the live line.
            std::snprintf(text, sizeof text, "%s %s=%.6g", c ? "," : "", table.columns[c].c_str(),
                          double(deviations[c]));
            live += text;
        }
    } else {
        live = "live database: the responses as cached (not normalised: the device configured no lambda)";
    }
    writeWhole(folder / name, databaseCsv(table, cache, {live}));
    return name + " (" + std::to_string(table.rows.size()) + " sources, " + std::to_string(table.columns.size()) +
           " channels; " + (normalised ? "normalised live" : "not normalised live") + ")";
}

// An existing folder is accepted. A path that exists but is not a folder fails with "not a
// folder". runOpen calls this before opening the unit, so a bad --save fails before any plug-in
// work starts.
void makeSaveFolder(const std::string& save)
{
    std::error_code ec;
    fs::create_directories(save, ec);
    if (ec || !fs::is_directory(save))
        throw std::runtime_error(save + ": cannot create the folder (" +
                                 (ec ? ec.message() : std::string("not a folder")) + ")");
}

void printHeading(const host::Bundle& bundle, const host::DeviceDescription& description)
{
    std::cout << "Bundle  " << bundle.folder() << " (factory " << bundle.factoryName() << ")\n";
    std::cout << "Unit    " << description.name;
    if (!description.summary.empty())
        std::cout << " - " << description.summary;
    std::cout << "\n\n";
}

// Match, open and bring-up, each step with the log lines it wrote (the log
// being captured); false when the plug-in declined the unit.
bool attach(host::UnitSession& session, VPLogLevel shown)
{
    // A score of 0 or less means the plug-in declined the unit; attach then returns false and
    // runOpen exits with status 1.
    const SInt32 score = session.match();
    std::cout << "match   score " << score << (score > 0 ? " (attached)" : " (declined)") << "\n";
    // Each VPLogTakeCaptured drains the captured lines, so every step prints only what was logged
    // since the step before it.
    printLog(VPLogTakeCaptured(), shown);
    if (score <= 0)
        return false;
    // The bring-up open queues waits until waitForBringUp, so every line
    // taken here was logged by open itself.
    session.open();
    std::cout << "open    configuration read from the service, device tree and device information\n";
    printLog(VPLogTakeCaptured(), shown);
    session.waitForBringUp();
    std::cout << "bring-up\n";
    printLog(VPLogTakeCaptured(), shown);
    return true;
}

// A client sees colour only once the per-chip database is ready: the filter
// then marks every ALS event with a colour space.
bool colourIsOn(host::UnitSession& session)
{
    // A synthetic six-channel sample at 1000 per channel and 100 lux is passed through the filter.
    // A non-zero colour-space field on the event means the filter marked it with colour.
    ALSSampleRecord probe;
    probe.sampleChannelCount = 6;
    probe.sampleOrientation = 1;
    probe.lux = probe.rawLux = 100.0f;
    probe.channelValues.fill(1000.0f);
    const CFOwned<IOHIDEventRef> event(host::createALSEvent(probe, 0));
    session.plugIn().filter(event.get());
    // The filter's log lines are drained and discarded so they do not appear under a later step.
    VPLogTakeCaptured();
    return IOHIDEventGetIntegerValue(event.get(), kIOHIDEventFieldAmbientLightColorSpace) != 0;
}

// Every driver property is saved first, then the database. The status lines are printed only after
// all the writes, so an exception from a write reaches runOpen before anything is listed.
void saveAll(const std::string& save, const host::Unit& unit, bool colour)
{
    std::vector<std::string> saved;
    for (const std::string& key : unit.driverPropertyKeys())
        saved.push_back(saveProperty(save, unit, key));
    saved.push_back(saveDatabase(save, unit.description(), colour));
    std::cout << "saved   " << save << "\n";
    for (const auto& line : saved)
        std::cout << "    " << line << "\n";
}

int runOpen(const CommonOptions& common, const OpenOptions& options)
{
    try {
        // Any failure from here on, whether loading, creating the folder or saving, is caught
        // below and gives status 2.
        const std::string devicePath = options.device.empty() ? defaultDevice() : options.device;
        const host::DeviceDescription description = host::loadDeviceDescription(devicePath);
        if (!options.save.empty())
            makeSaveFolder(options.save);
        host::UnitSession session(common.bundle, common.state, description);
        // The default level is info. Echo is turned off and capture on, so the plug-in's log
        // appears only through printLog, under the step that wrote it.
        const VPLogLevel shown = logLevelOption(common, VPLogLevel::Info);
        VPLogSetEcho(false);
        VPLogSetLevel(shown);
        VPLogStartCapture();
        printHeading(session.bundle(), description);
        if (!attach(session, shown))
            return 1;

        std::cout << "driver received\n";
        printDriverProperty(session.unit(), "ALSCalibrationData");
        printDriverProperty(session.unit(), "ALSColorCalibration");
        printDriverProperty(session.unit(), "crgb");
        const bool colour = colourIsOn(session);
        std::cout << "colour  "
                  << (colour ? "on: the per-chip database is ready (dbReady)"
                             : "off: no per-chip database (dbReady is 0)")
                  << "\n";
        // Capture ends once the colour check is done, before the --save step runs.
        VPLogStopCapture();
        if (!options.save.empty())
            saveAll(options.save, session.unit(), colour);
        return 0;
    } catch (const std::exception& e) {
        // Standard output is flushed first, so the error appears after everything already printed.
        std::cout.flush();
        std::cerr << "vantish: " << e.what() << "\n";
        return 2;
    }
}

} // namespace

// The sample unit's description, found under the data folder at devices/xwca-t2/device.json.
std::string defaultDevice() { return (host::dataFolder() / "devices" / "xwca-t2" / "device.json").string(); }

Runner addOpenCommand(CLI::App& app, const CommonOptions& common)
{
    auto options = std::make_shared<OpenOptions>();
    app.add_option("device", options->device, "Device description (JSON); the built-in sample unit when omitted");
    app.add_option("--save", options->save,
                   "Also write, into this folder (created when missing), every property the plug-in handed\n"
                   "the driver and the per-chip database it cached for the unit");
    app.footer("Prints the match, then the plug-in's log under the step that logged it: open (on the host's\n"
               "thread; the bring-up it queues starts only after open returns) and bring-up. --log chooses the\n"
               "lowest level shown (default: info). --save writes, each file whole or not at all:\n"
               "  KEY.bin    the bytes of a data property exactly as set (ALSCalibrationData, ALSColorCalibration)\n"
               "  KEY.json   its decode by the record codec (as vantish calib decode), or a number property's\n"
               "             value (crgb)\n"
               "  bzrgbc_<orientation>.csv  the per-chip database from the unit's cache, as vantish lightdb export\n"
               "             writes it, with a '# live database' line: whether the plug-in normalised it at load\n"
               "             and by which channel deviations.");
    // common is captured by reference and must outlive the runner; the options are kept alive by
    // the shared_ptr.
    return [&common, options] { return runOpen(common, *options); };
}

} // namespace vantish
