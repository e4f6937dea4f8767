/*
 * Turns a JSON device description into a DeviceDescription and rejects any malformed member with a
 * DescriptionError that names the file and the field path. loadDeviceDescription reads and parses
 * the file, then hands the JSON to parseDeviceDescription. That function walks the members top to
 * bottom, passing the optional "iio" section to parseIio and leaning on small typed readers for
 * counts, positive numbers and attribute names. Property values stay as JSON in the result. Each
 * one is still converted once through createPropertyValue and released at once, so a value with no
 * CF form fails at load time rather than when the unit is built.
 */
#include "host/emulator/DeviceDescription.h"

#include "support/CFOwned.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace host {

namespace {

// Field errors reported through here read FILE: WHERE: WHAT, e.g. "unit.json: iio.lux: expected
// numbers". Being [[noreturn]] lets callers use it where they would otherwise need to return a
// value.
[[noreturn]] void fail(const fs::path& file, const std::string& where, const std::string& what)
{
    throw DescriptionError(file.string() + ": " + where + ": " + what);
}

// Whitespace anywhere is skipped, and digits pair up high nibble first across the whole string,
// not per word: "0a 0b0c" gives the three bytes 0x0a, 0x0b, 0x0c.
std::vector<uint8_t> parseHex(const std::string& text, const std::string& where)
{
    std::vector<uint8_t> bytes;
    // -1 means no high nibble is waiting; otherwise it holds the first digit of the current pair.
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw DescriptionError(where + ": '" + std::string(1, c) + "' is not a hexadecimal digit");
        // Maps '0'-'9' to 0-9 and 'a'-'f' or 'A'-'F' to 10-15, so 'C' gives 12.
        const int nibble = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = nibble;
        } else {
            bytes.push_back(uint8_t(high << 4 | nibble));
            high = -1;
        }
    }
    // A leftover nibble, as in "abc", cannot make a byte, so the text is rejected rather than
    // padded.
    if (high >= 0)
        throw DescriptionError(where + ": odd number of hexadecimal digits");
    return bytes;
}

// Returns a CFData copy of the bytes under the Create rule, so the caller owns the reference.
CFTypeRef createData(const std::vector<uint8_t>& bytes)
{
    return CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
}

// An absent key yields the fallback. A present key must be a JSON integer that is not negative (an
// unsigned number, or a signed one at or above 0), so -1 or 2.5 is an error.
template <typename T>
T unsignedField(const nlohmann::json& json, const char* key, T fallback, const fs::path& file, const std::string& where)
{
    if (!json.contains(key))
        return fallback;
    const auto& v = json[key];
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
        fail(file, where + "." + key, "expected a non-negative integer");
    return v.get<T>();
}

// A present value must be a finite number above 0. Writing the test as !(v > 0) also fails for
// NaN. An absent key gives the fallback, which is not checked.
double positiveNumber(const nlohmann::json& json, const char* key, double fallback, const fs::path& file,
                      const std::string& where)
{
    if (!json.contains(key))
        return fallback;
    const auto& v = json[key];
    if (!v.is_number() || !(v.get<double>() > 0.0) || !std::isfinite(v.get<double>()))
        fail(file, where + "." + key, "expected a number above 0");
    return v.get<double>();
}

// Missing and null both read as the empty string, which callers treat as "not set"; any other
// non-string is an error.
std::string textField(const nlohmann::json& json, const char* key, const fs::path& file, const std::string& where)
{
    if (!json.contains(key) || json[key].is_null())
        return {};
    if (!json[key].is_string())
        fail(file, where + "." + key, "expected an attribute name");
    return json[key].get<std::string>();
}

// An attribute name is one file name in the device's folder.
void checkAttributeName(const std::string& name, const fs::path& file, const std::string& where)
{
    // Keeps the name inside the device's folder: an empty name, one with a slash, "." and ".." are
    // all refused.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        fail(file, where, "'" + name + "' is not an attribute name");
}

// Validates the "iio" section: the device name and at least one channel are required, and
// everything else has a default.
IioDescription parseIio(const nlohmann::json& json, const fs::path& file)
{
    if (!json.is_object())
        fail(file, "iio", "expected an object");
    IioDescription d;
    d.deviceName = textField(json, "name", file, "iio");
    if (d.deviceName.empty())
        fail(file, "iio.name", "the device's name attribute is missing");
    // An empty array is refused too, so every IioDescription that comes out has at least one
    // channel.
    if (!json.contains("channels") || !json["channels"].is_array() || json["channels"].empty())
        fail(file, "iio.channels", "expected an array of channels");
    for (size_t i = 0; i < json["channels"].size(); ++i) {
        const auto& c = json["channels"][i];
        const std::string where = "iio.channels[" + std::to_string(i) + "]";
        IioChannelDescription channel;
        // A channel is either a bare attribute prefix or an object whose "channel" holds it, plus
        // an optional positive scale and calibrationScale. Both forms end in the same name check.
        if (c.is_string()) {
            channel.channel = c.get<std::string>();
        } else if (c.is_object()) {
            channel.channel = textField(c, "channel", file, where);
            // Testing contains first keeps an absent scale as an empty optional; positiveNumber's
            // fallback alone would turn it into 1.0.
            if (c.contains("scale"))
                channel.scale = positiveNumber(c, "scale", 1.0, file, where);
            if (c.contains("calibrationScale"))
                channel.calibrationScale = positiveNumber(c, "calibrationScale", 1.0, file, where);
        } else {
            fail(file, where, "expected a channel name or an object with \"channel\"");
        }
        // An object without "channel" arrives here with an empty name and is rejected by this
        // check.
        checkAttributeName(channel.channel, file, where);
        d.channels.push_back(std::move(channel));
    }
    d.integrationTimeAttribute = textField(json, "integrationTime", file, "iio");
    d.gainAttribute = textField(json, "gain", file, "iio");
    // Both settings attributes are optional, so only a non-empty name is checked.
    for (const std::string* name : {&d.integrationTimeAttribute, &d.gainAttribute})
        if (!name->empty())
            checkAttributeName(*name, file, "iio");
    // value() gives the section itself, or an empty object when it is absent. A present non-object
    // such as a number fails below, while an absent or empty section leaves both calibration
    // values at 1.0.
    const nlohmann::json calibration = json.value("calibration", nlohmann::json::object());
    if (!calibration.is_object())
        fail(file, "iio.calibration", "expected an object");
    d.calibrationIntegrationTime = positiveNumber(calibration, "integrationTime", 1.0, file, "iio.calibration");
    d.calibrationGain = positiveNumber(calibration, "gain", 1.0, file, "iio.calibration");
    // Passing the member itself as the fallback keeps its default of 65535 when the key is absent.
    d.fullScale = positiveNumber(json, "fullScale", d.fullScale, file, "iio");
    if (json.contains("lux")) {
        const auto& lux = json["lux"];
        // Coefficients must match the channels one for one: three channels need three numbers.
        // Without the key every channel gets 0.0, so lux always has one entry per channel.
        if (!lux.is_array() || lux.size() != d.channels.size())
            fail(file, "iio.lux", "expected one lux coefficient per channel");
        for (const auto& v : lux) {
            if (!v.is_number() || !std::isfinite(v.get<double>()))
                fail(file, "iio.lux", "expected numbers");
            d.lux.push_back(v.get<double>());
        }
    } else {
        d.lux.assign(d.channels.size(), 0.0);
    }
    return d;
}

} // namespace

// Recursive: arrays convert element by element with the same folder, and `where` grows by "[i]",
// so an error names the innermost bad value, e.g. "...key[2]".
CFTypeRef createPropertyValue(const nlohmann::json& value, const fs::path& folder, const std::string& where)
{
    switch (value.type()) {
    case nlohmann::json::value_t::string:
        // Text that did not come through the JSON parser (a bare word after
        // "KEY=") may not be UTF-8, and then no CF string can hold it.
        if (CFStringRef string =
                CFStringCreateWithCString(nullptr, value.get<std::string>().c_str(), kCFStringEncodingUTF8))
            return string;
        throw DescriptionError(where + ": the text is not UTF-8");
    case nlohmann::json::value_t::boolean:
        // The shared boolean constants are retained so the caller can release this result like any
        // other branch's.
        return CFRetain(value.get<bool>() ? kCFBooleanTrue : kCFBooleanFalse);
    case nlohmann::json::value_t::number_integer:
    // Plain JSON integers, signed or unsigned, become 64-bit CF numbers; the {"int"} form is how a
    // 32-bit one is made.
    case nlohmann::json::value_t::number_unsigned: {
        const int64_t v = value.get<int64_t>();
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    }
    case nlohmann::json::value_t::number_float: {
        const double v = value.get<double>();
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
    }
    case nlohmann::json::value_t::array: {
        // An element that has no CF form ends the whole value (and releases what was made of it).
        CFOwned<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, CFIndex(value.size()), &kCFTypeArrayCallBacks));
        for (size_t i = 0; i < value.size(); ++i) {
            // The element's CFOwned releases it after the append (the array's type callbacks
            // retain it), so the array ends up as its only owner.
            const CFOwned<CFTypeRef> element(
                createPropertyValue(value[i], folder, where + "[" + std::to_string(i) + "]"));
            CFArrayAppendValue(array.get(), element.get());
        }
        // release() hands the single reference to the caller without freeing it.
        return array.release();
    }
    // Objects are accepted only in the one-key tagged forms. An extra key, or a tag whose value
    // has the wrong JSON type, falls through to the error.
    case nlohmann::json::value_t::object:
        if (value.size() == 1 && value.contains("data") && value["data"].is_string())
            return createData(parseHex(value["data"].get<std::string>(), where));
        if (value.size() == 1 && value.contains("dataFile") && value["dataFile"].is_string()) {
            // The file name is taken relative to `folder`, the description's folder, and the file
            // is read whole as binary.
            const fs::path path = folder / value["dataFile"].get<std::string>();
            std::ifstream in(path, std::ios::binary);
            if (!in)
                throw DescriptionError(where + ": cannot read " + path.string());
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return createData(bytes);
        }
        // {"int": 5.0} is refused, because 5.0 parses as a float and is_number_integer is false
        // for it.
        if (value.size() == 1 && value.contains("int") && value["int"].is_number_integer()) {
            const int32_t v = value["int"].get<int32_t>();
            return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
        }
        // Any number is accepted here, integer or real, and stored at single precision, so
        // {"float": 1} gives 1.0f.
        if (value.size() == 1 && value.contains("float") && value["float"].is_number()) {
            const float v = value["float"].get<float>();
            return CFNumberCreate(nullptr, kCFNumberFloat32Type, &v);
        }
        throw DescriptionError(where +
                               ": an object value must be one of {\"data\"}, {\"dataFile\"}, {\"int\"}, {\"float\"}");
    // Null, and any other JSON kind without a case above, ends here.
    default:
        throw DescriptionError(where + ": null is not a property value");
    }
}

// The description's members in the order docs/usage.md lists them, one
// check each (about 75 lines): read top to bottom, it is the format.
DeviceDescription parseDeviceDescription(const nlohmann::json& json, const fs::path& file)
{
    if (!json.is_object())
        fail(file, "top level", "expected an object");
    DeviceDescription d;
    d.file = file;
    // The name defaults to the file name without its extension, so units/foo.json is named "foo".
    d.name = json.value("name", file.stem().string());
    d.summary = json.value("summary", "");

    // A missing service section acts as an empty one: registryID 0, the default usage and no
    // properties.
    const nlohmann::json service = json.value("service", nlohmann::json::object());
    if (!service.is_object())
        fail(file, "service", "expected an object");
    d.registryID = unsignedField<uint64_t>(service, "registryID", 0, file, "service");
    if (service.contains("usages")) {
        // Giving "usages" replaces the default completely, so an empty array leaves the unit with
        // no usages.
        for (const auto& usage : service["usages"]) {
            if (!usage.is_array() || usage.size() != 2 || !usage[0].is_number_integer() ||
                !usage[1].is_number_integer())
                fail(file, "service.usages", "each usage is [page, usage]");
            d.usages.emplace_back(usage[0].get<uint32_t>(), usage[1].get<uint32_t>());
        }
    } else {
        d.usages.emplace_back(0xFF00u, 0x0004u); // an ambient-light sensor
    }
    d.serviceProperties = service.value("properties", nlohmann::json::object());
    if (!d.serviceProperties.is_object())
        fail(file, "service.properties", "expected an object");

    if (json.contains("registry")) {
        if (!json["registry"].is_array())
            fail(file, "registry", "expected an array of entries");
        // Each entry needs an id; a missing parent reads as 0 (a root), and missing properties
        // become an empty object.
        for (size_t i = 0; i < json["registry"].size(); ++i) {
            const auto& entry = json["registry"][i];
            const std::string where = "registry[" + std::to_string(i) + "]";
            if (!entry.is_object() || !entry.contains("id"))
                fail(file, where, "each entry needs an \"id\"");
            RegistryEntryDescription e;
            e.id = unsignedField<uint64_t>(entry, "id", 0, file, where);
            e.parent = unsignedField<uint64_t>(entry, "parent", 0, file, where);
            e.properties = entry.value("properties", nlohmann::json::object());
            if (!e.properties.is_object())
                fail(file, where + ".properties", "expected an object");
            d.registry.push_back(std::move(e));
        }
    }
    if (json.contains("factoryStore")) {
        if (!json["factoryStore"].is_string())
            fail(file, "factoryStore", "expected a folder name");
        // The store folder is resolved against the description's folder now, so later users get a
        // path that does not depend on the working directory. An absolute name replaces that
        // folder, as std::filesystem's / does.
        d.factoryStore = file.parent_path() / json["factoryStore"].get<std::string>();
    }
    d.bootArgs = json.value("bootArgs", "");
    if (json.contains("deviceInfo")) {
        const auto& info = json["deviceInfo"];
        if (!info.is_object())
            fail(file, "deviceInfo", "expected an object");
        // productType is taken out as an int; every other key is kept as a JSON answer and checked
        // as a property value below.
        for (const auto& [key, value] : info.items()) {
            if (key == "productType")
                d.productType = value.get<int>();
            else
                d.answers[key] = value;
        }
    }

    // Only a present section is parsed; without it d.iio stays empty, and callers must check it
    // before dereferencing.
    if (json.contains("iio"))
        d.iio = parseIio(json["iio"], file);

    // Check every value now, so a bad one is reported before anything runs.
    for (const auto& [key, value] : d.serviceProperties.items())
        CFRelease(createPropertyValue(value, d.folder(), file.string() + ": service.properties." + key));
    // The file name is put into `where` here because createPropertyValue throws DescriptionError
    // itself rather than through fail().
    for (size_t i = 0; i < d.registry.size(); ++i)
        for (const auto& [key, value] : d.registry[i].properties.items())
            CFRelease(createPropertyValue(value, d.folder(),
                                          file.string() + ": registry[" + std::to_string(i) + "].properties." + key));
    for (const auto& [key, value] : d.answers.items())
        CFRelease(createPropertyValue(value, d.folder(), file.string() + ": deviceInfo." + key));
    return d;
}

// Open failures and JSON syntax errors become DescriptionError too, so callers catch one type for
// every problem with a description.
DeviceDescription loadDeviceDescription(const fs::path& file)
{
    std::ifstream in(file);
    if (!in)
        throw DescriptionError(file.string() + ": cannot open the device description");
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(in);
    } catch (const nlohmann::json::parse_error& e) {
        throw DescriptionError(file.string() + ": not valid JSON: " + e.what());
    }
    return parseDeviceDescription(json, file);
}

} // namespace host
