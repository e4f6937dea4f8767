/*
 * Builds a unit's channel spectra and lux coefficients from the calibration data the service
 * describes. loadUnitSpectra picks the path: the registry blobs when the service's flags ask for
 * them, otherwise the factory store record. It fails with a UnitSpectraError naming the unit's
 * file when the boot arguments force the default calibration or when no store exists. Both paths
 * decode their bytes through unitspectra helpers, turn each decoder fault into a message, and
 * append channels and coefficients in step, so index k of one list belongs with index k of the
 * other. unitOrientation and databaseNormalised read the same registry and store data.
 */
#include "host/inputs/UnitSpectra.h"

#include "host/recordcodec/RecordCodec.h"
#include "support/CFOwned.h"
#include "unitspectra/FactorySpectra.h"
#include "unitspectra/Lambda.h"
#include "unitspectra/RegistrySpectra.h"

#include <CoreFoundation/CoreFoundation.h>

#include <fstream>
#include <iterator>
#include <optional>

namespace fs = std::filesystem;

namespace host {

namespace {

// The plug-in scales the last 196 samples (710–1100 nm) for infrared compensation.
constexpr int kNirTailStart = spectra::kNirTailStart;

// Every message here starts with the unit's description file.
[[noreturn]] void fail(const DeviceDescription& unit, const std::string& message)
{
    throw UnitSpectraError(unit.file.string() + ": " + message);
}

// Copies up to the grid's length: samples past it are dropped, and grid points past the samples
// stay 0.
spectra::Spectrum spectrumOf(const std::vector<int32_t>& samples)
{
    spectra::Spectrum s{};
    for (size_t i = 0; i < samples.size() && i < s.size(); ++i)
        s[i] = samples[i];
    return s;
}

// Column c as the fold sees it: the stored samples, the near-infrared tail
// compensated in single precision when the calibration asks for it.
spectra::Spectrum column(const unitspectra::ChannelSpectra& spectra, unsigned c)
{
    spectra::Spectrum s{};
    for (size_t i = 0; i < spectra.sampleCount && i < s.size(); ++i) {
        const int32_t raw = spectra.samples[i * spectra.columns + c];
        s[i] = raw;
        // The tail is replaced only when the calibration carries infrared data. The product is
        // formed from float(raw) before it is widened to double, so the value follows
        // single-precision arithmetic.
        if (spectra.infrared && int(i) >= kNirTailStart)
            s[i] = double((float(raw) * spectra.infrared->nirFactor) * spectra.infrared->coefficients[c]);
    }
    return s;
}

void addColumns(UnitSpectra& out, const unitspectra::ChannelSpectra& spectra)
{
    // Pushes one spectrum and one lux coefficient per column, keeping channels and luxCoefficients
    // the same length.
    for (unsigned c = 0; c < spectra.columns; ++c) {
        out.channels.push_back(column(spectra, c));
        out.luxCoefficients.push_back(spectra.luxCoefficients[c]);
    }
}

// ---- Factory store -----------------------------------------------------------------

std::optional<std::vector<uint8_t>> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Gives nothing when the file cannot be opened; a file that opens is read whole, even when it
    // is empty.
    if (!in)
        return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool onDravikOS(const DeviceDescription& unit)
{
    const auto& answers = unit.answers;
    // True only when the answers hold ProductName with exactly the compared value.
    return answers.contains("ProductName") && answers["ProductName"] == "Dravik OS";
}

// The record the plug-in reads from the factory store: the first class it
// asks for that the store holds, with the class and the file.
struct StoredRecord {
    std::string storeClass;
    fs::path path;
    std::vector<uint8_t> bytes;
};

std::vector<std::string> storeClasses(const DeviceDescription& unit)
{
    // The classes are tried in this order, and which pair is used depends on the product check
    // above; both pairs have two entries.
    return onDravikOS(unit) ? std::vector<std::string>{"XwCM", "XwCA"} : std::vector<std::string>{"XwCA", "XwCl"};
}

std::optional<StoredRecord> storedRecord(const DeviceDescription& unit)
{
    if (!unit.factoryStore)
        return std::nullopt;
    // The first class whose file opens wins, even when a later class would open too. No store, or
    // neither file, gives nothing.
    for (const std::string& cls : storeClasses(unit)) {
        const fs::path path = *unit.factoryStore / cls;
        if (auto bytes = readFile(path))
            return StoredRecord{cls, path, std::move(*bytes)};
    }
    return std::nullopt;
}

UnitSpectra fromFactoryStore(const DeviceDescription& unit)
{
    using Fault = unitspectra::FactoryUnit::Fault;
    const auto record = storedRecord(unit);
    // This function is reached only after loadUnitSpectra has checked that a store exists, so the
    // store path can be named here; both classes tried are listed.
    if (!record) {
        const auto classes = storeClasses(unit);
        fail(unit, "the factory store " + unit.factoryStore->string() + " holds no record of class " + classes[0] +
                       " or " + classes[1] +
                       ", so the unit runs on the built-in default calibration and has no "
                       "stored channel spectra");
    }
    const std::string what = record->path.string();
    // The size only labels the record in messages and in the origin; factoryUnit does the decoding
    // and reports any fault with the value that caused it.
    const auto kind = recordcodec::kindForSize(record->bytes.size());
    const unitspectra::FactoryUnit factory = unitspectra::factoryUnit(record->bytes);
    const std::string value = std::to_string(factory.faultValue);
    switch (factory.fault) {
    case Fault::None:
        break;
    case Fault::Layout:
        // A layout fault names the kind of record the size matches, when it matches one, and
        // otherwise gives the byte count.
        if (kind)
            fail(unit, what + ": a " + std::string(recordcodec::kindName(*kind)) +
                           " record is not a factory calibration the plug-in reads");
        fail(unit, what + ": " + std::to_string(record->bytes.size()) + " bytes are no factory record");
    case Fault::Device:
        fail(unit, what + ": device id " + value + " has no calibration layout");
    case Fault::Entry:
        fail(unit, what + ": the entry selector " + value + " names no entry");
    case Fault::Channels:
        fail(unit, what + ": " + value + " channels");
    case Fault::Spectra:
        fail(unit, what + ": no channel spectra for " + std::to_string(factory.shape.columns) + " columns");
    }

    UnitSpectra out;
    out.origin = "factory store class " + record->storeClass + " (" + what + ", " +
                 std::string(recordcodec::kindName(*kind)) + ")";
    // The decoder's dense-reference flag picks the reference set the unit's spectra go with.
    out.referenceSet = factory.denseReference ? spectra::ReferenceSet::Dense02 : spectra::ReferenceSet::Default;
    // The driver reports the channels the fold leaves out before its columns.
    for (const auto& stored : factory.beforeFold) {
        out.channels.push_back(spectrumOf(stored));
        out.luxCoefficients.push_back(0.0);
    }
    addColumns(out, factory.spectra);
    return out;
}

// ---- Registry ----------------------------------------------------------------------

// The value of `key` on the service's registry entry or the nearest ancestor
// that has it, as the plug-in's recursive parent search finds it.
const nlohmann::json* registryProperty(const DeviceDescription& unit, const std::string& key, std::string& where)
{
    uint64_t id = unit.registryID;
    // Walks from the service's entry up through parent ids until one holds the key. An id of zero,
    // or an id with no entry, ends the walk with nothing, and the limit of one hop more than the
    // entry count ends it on a cycle of parents. When entries share an id, the last one is taken
    // and `where` names its index, as in 'registry[2].properties.alsCalibration'.
    for (size_t hops = 0; id != 0 && hops <= unit.registry.size(); ++hops) {
        const RegistryEntryDescription* entry = nullptr;
        for (size_t i = 0; i < unit.registry.size(); ++i)
            if (unit.registry[i].id == id) {
                entry = &unit.registry[i];
                where = "registry[" + std::to_string(i) + "].properties." + key;
            }
        if (!entry)
            return nullptr;
        if (entry->properties.contains(key))
            return &entry->properties[key];
        id = entry->parent;
    }
    return nullptr;
}

// The bytes of a data-valued registry property, or nothing when it is absent or not data.
std::optional<std::vector<uint8_t>> registryData(const DeviceDescription& unit, const std::string& key)
{
    std::string where;
    const nlohmann::json* value = registryProperty(unit, key, where);
    if (!value)
        return std::nullopt;
    // The JSON value is converted to a Core Foundation value, given the unit's folder and a label
    // for its messages; anything but data, such as a number or a string, counts as absent.
    const CFOwned<CFTypeRef> cf(createPropertyValue(*value, unit.folder(), unit.file.string() + ": " + where));
    if (CFGetTypeID(cf.get()) != CFDataGetTypeID())
        return std::nullopt;
    const CFDataRef data = static_cast<CFDataRef>(cf.get());
    const uint8_t* begin = CFDataGetBytePtr(data);
    return std::vector<uint8_t>(begin, begin + CFDataGetLength(data));
}

UnitSpectra fromRegistry(const DeviceDescription& unit)
{
    using Fault = unitspectra::RegistryUnit::Fault;
    const auto blob = registryData(unit, "alsCalibration");
    if (!blob)
        fail(unit, "the service asks for registry calibration but no registry entry above it holds "
                   "\"alsCalibration\" data");
    const uint32_t orientation = unitOrientation(unit);
    const std::string what = "\"alsCalibration\"";
    // The orientation picks the calibration entry; the auxiliary blob is passed only when present,
    // and the origin notes infrared compensation when the decoded spectra carry it.
    const auto aux = registryData(unit, "alsAuxCalibration");
    const unitspectra::RegistryUnit registry = unitspectra::registryUnit(
        *blob, orientation, aux ? std::optional<std::span<const uint8_t>>(*aux) : std::nullopt);
    const std::string value = std::to_string(registry.faultValue);
    switch (registry.fault) {
    case Fault::None:
        break;
    case Fault::Header:
        fail(unit, what + ": " + std::to_string(blob->size()) + " bytes are shorter than its header says");
    case Fault::Version:
        fail(unit, what + ": calibration version " + value + " is not supported");
    case Fault::Entry:
        fail(unit, what + " has no entry for orientation " + std::to_string(orientation));
    case Fault::Channels:
        // The message names the kind of entry the decoder found and, for the generic kind, the
        // four channels the fold takes.
        fail(unit, what + ": a " + std::string(registry.vd6286 ? "VD6286" : "generic") + " entry with " + value +
                       " channels" + (registry.vd6286 ? "" : " (the plug-in folds 4)"));
    case Fault::Spectra:
        fail(unit, what + ": the entry for orientation " + std::to_string(orientation) + " holds no channel spectra");
    }

    UnitSpectra out;
    out.origin = "registry " + what + ", entry for orientation " + std::to_string(orientation);
    if (registry.spectra.infrared)
        out.origin += ", infrared compensation from \"alsAuxCalibration\"";
    addColumns(out, registry.spectra);
    return out;
}

bool serviceFlag(const DeviceDescription& unit, const char* key)
{
    const auto& p = unit.serviceProperties;
    // Only a JSON boolean true counts; 1 or "true" do not.
    return p.contains(key) && p[key].is_boolean() && p[key].get<bool>();
}

// Whether the service asks for calibration from the registry blobs.
bool registryCalibration(const DeviceDescription& unit)
{
    return serviceFlag(unit, "SysConfigCalibration") || serviceFlag(unit, "ALSCalibrationSpectrumToProcess");
}

// Whether the service property `key` is a number, as the plug-in reads it.
bool serviceNumber(const DeviceDescription& unit, const char* key)
{
    const auto& p = unit.serviceProperties;
    if (!p.contains(key))
        return false;
    const CFOwned<CFTypeRef> value(
        createPropertyValue(p[key], unit.folder(), unit.file.string() + ": service." + std::string(key)));
    // The type is judged after conversion to a Core Foundation value, not on the JSON itself.
    return CFGetTypeID(value.get()) == CFNumberGetTypeID();
}

} // namespace

uint32_t unitOrientation(const DeviceDescription& unit)
{
    const auto bytes = registryData(unit, "IOHIDOrientationType");
    // The first four bytes are read little-endian: 03 00 00 00 gives 3. A value that is missing,
    // is not data or is shorter than four bytes gives 1, and bytes past the fourth are not read.
    if (!bytes || bytes->size() < 4)
        return 1;
    return uint32_t((*bytes)[0]) | uint32_t((*bytes)[1]) << 8 | uint32_t((*bytes)[2]) << 16 |
           uint32_t((*bytes)[3]) << 24;
}

UnitSpectra loadUnitSpectra(const DeviceDescription& unit)
{
    // Registry calibration is checked first, so it wins even when the boot arguments ask for the
    // default calibration or a factory store exists.
    if (registryCalibration(unit))
        return fromRegistry(unit);
    // Any boot argument string that contains 'als_default_calibration=' counts, whatever value
    // follows.
    if (unit.bootArgs.find("als_default_calibration=") != std::string::npos)
        fail(unit, "the boot arguments force the built-in default calibration, which has no channel spectra");
    if (!unit.factoryStore)
        fail(unit, "the unit has no factory store and no registry calibration, so it runs on the built-in default "
                   "calibration and has no stored channel spectra");
    return fromFactoryStore(unit);
}

bool databaseNormalised(const DeviceDescription& unit)
{
    unitspectra::LambdaSources sources;
    // Each possible source is gathered on its own (registry data, a numeric service property, the
    // factory record), and unitspectra::databaseNormalised weighs them together with whether
    // registry calibration is in use.
    const auto deviceTree = registryData(unit, "color-algo-lambda");
    if (deviceTree)
        sources.deviceTree = *deviceTree;
    sources.serviceNumber = serviceNumber(unit, "color-algo-lambda");
    const auto record = storedRecord(unit);
    // The factory record counts only when the boot arguments pass the same test loadUnitSpectra
    // applies.
    if (record && unit.bootArgs.find("als_default_calibration=") == std::string::npos)
        sources.factoryRecord = record->bytes;
    return unitspectra::databaseNormalised(sources, registryCalibration(unit));
}

} // namespace host
