/*
 * Brings the plug-in up on a unit described in a file and gives the commands the helpers they use
 * on the result. openUnit builds the description, bundle, unit and plug-in session in that order,
 * then matches, opens and waits for queued work. The other functions act on the OpenedUnit it
 * returns: they read its channel count from the service, build a similarity from its per-chip
 * cache file, set client properties from --set, and pick the log level.
 */
#include "host/vantish/OpenedUnit.h"

#include "host/inputs/EventInput.h"
#include "host/inputs/UnitSpectra.h"
#include "host/vantish/DatabaseCsv.h"
#include "lightdb/LDBM.h"
#include "support/CFOwned.h"

#include <VantishPlatform/LogControl.h>
#include <VantishPlatform/Paths.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace vantish {

unsigned OpenedUnit::channelCount() const
{
    // The property counts only when it is a CFNumber; a missing property or one of any other type
    // leaves count at 0.
    CFTypeRef value = IOHIDServiceGetProperty(unit->service(), CFSTR("NumberOfChannels"));
    int count = 0;
    if (value && CFGetTypeID(value) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &count);
    // Zero or negative published counts give 0; for example, a published -1 returns 0u.
    return count > 0 ? unsigned(count) : 0u;
}

std::unique_ptr<OpenedUnit> openUnit(const CommonOptions& common, const std::string& devicePath)
{
    auto opened = std::make_unique<OpenedUnit>();
    opened->description = host::loadDeviceDescription(devicePath);
    opened->bundle = std::make_unique<host::Bundle>(common.bundle);
    host::mapDevicePaths(common.bundle, common.state);
    opened->unit = std::make_unique<host::Unit>(opened->description);
    // The session gets the bundle and unit by reference. Holding both through unique_ptr keeps
    // their addresses fixed when the OpenedUnit itself moves.
    opened->session = std::make_unique<host::PlugInSession>(*opened->bundle, *opened->unit);
    opened->score = opened->session->match();
    // A score of 0 or less means the plug-in declines the service, so opening stops before open()
    // is called; the message carries the score.
    if (opened->score <= 0)
        throw std::runtime_error(devicePath + ": the plug-in does not attach to this service (match score " +
                                 std::to_string(opened->score) + ")");
    opened->session->open();
    // Waiting here means the caller receives a unit whose bring-up work has already run.
    opened->session->waitForQueuedWork();
    return opened;
}

std::optional<host::ReferenceSimilarity> cachedReferenceSimilarity(const OpenedUnit& opened)
{
    // The path is mapped with VPMapPath, like the cache path the LDBM module writes, so both
    // resolve to the same file for this orientation.
    const std::string cache = VPMapPath(LDBMSmallDBPath(int(host::unitOrientation(opened.description))));
    std::error_code ec;
    // The error_code overload turns a folder that cannot be examined into "no cache" instead of an
    // exception.
    if (!std::filesystem::exists(cache, ec))
        return std::nullopt;
    try {
        const DatabaseTable table = readDatabaseTable(cache);
        // A readable file of another kind gives no similarity and no message.
        if (table.kind != LDBMFileSummary::Kind::Cache)
            return std::nullopt;
        std::vector<std::vector<double>> responses;
        for (const std::vector<double>& row : table.rows)
            responses.emplace_back(row.begin() + 3, row.end()); // after X, Y, Z
        return host::ReferenceSimilarity(std::move(responses), opened.channelCount());
    } catch (const std::exception& e) {
        std::cerr << "vantish: " << cache << ": " << e.what() << " (no similarity to the reference sources)\n";
        return std::nullopt;
    }
}

VPLogLevel logLevelOption(const CommonOptions& common, VPLogLevel fallback)
{
    static const std::map<std::string, VPLogLevel> levels = {{"off", VPLogLevel::Off},
                                                             {"error", VPLogLevel::Error},
                                                             {"default", VPLogLevel::Default},
                                                             {"info", VPLogLevel::Info},
                                                             {"debug", VPLogLevel::Debug}};
    // An empty option gives the fallback; any other name must be one of the five keys, or at()
    // throws std::out_of_range.
    return common.logLevel.empty() ? fallback : levels.at(common.logLevel);
}

void applyLogOption(const CommonOptions& common)
{
    VPLogSetEcho(true);
    // Error is the default level when --log is absent; echo is switched on in every case.
    VPLogSetLevel(logLevelOption(common, VPLogLevel::Error));
}

CFTypeRef clientPropertyValue(const nlohmann::json& value)
{
    return host::createPropertyValue(value, ".", "property value");
}

bool setProperty(OpenedUnit& opened, const std::string& key, const nlohmann::json& value, std::string& error)
{
    try {
        // The value is converted before the key, so JSON that cannot become a property throws and
        // is reported through `error`; CFOwned releases both objects on every return path.
        const CFOwned<CFTypeRef> cfValue(clientPropertyValue(value));
        const CFOwned<CFStringRef> cfKey(CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8));
        // A property key is a CF string: text that is not UTF-8 cannot be one.
        if (!cfKey) {
            error = "the key is not UTF-8 text";
            return false;
        }
        opened.session->setProperty(cfKey.get(), cfValue.get());
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool applyAssignments(OpenedUnit& opened, const std::vector<std::string>& assignments)
{
    // Assignments run in order and stop at the first failure; properties set before it stay set.
    for (const auto& assignment : assignments) {
        auto parsed = host::parseAssignment(assignment);
        std::string error;
        if (!parsed) {
            std::cerr << "vantish: --set " << assignment << ": expected KEY=VALUE\n";
            return false;
        }
        if (!setProperty(opened, parsed->first, parsed->second, error)) {
            std::cerr << "vantish: --set " << assignment << ": " << error << "\n";
            return false;
        }
    }
    return true;
}

} // namespace vantish
