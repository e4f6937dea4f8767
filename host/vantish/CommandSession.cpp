/*
 * Thin wrappers that let the commands drive a host::UnitSession. They open a unit from the common
 * options, load its references, apply the --log level, and apply the --set assignments. Problems
 * are reported as one line on stderr with the vantish prefix, and the caller gets a boolean.
 * logLevelOption is the exception: a level name it does not know makes map::at throw
 * std::out_of_range.
 */
#include "host/vantish/CommandSession.h"

#include "host/inputs/EventInput.h"

#include <iostream>
#include <map>

namespace vantish {

std::unique_ptr<host::UnitSession> openUnit(const CommonOptions& common, const std::string& devicePath)
{
    return host::UnitSession::openUnit(common.bundle, common.state, devicePath);
}

bool loadReferences(host::UnitSession& session)
{
    std::string warning;
    const bool loaded = session.loadReferences(warning);
    if (!warning.empty())
        std::cerr << "vantish: " << warning << "\n";
    return loaded;
}

VPLogLevel logLevelOption(const CommonOptions& common, VPLogLevel fallback)
{
    // This map has the only five names accepted. An empty --log gives the fallback, and any other
    // name throws.
    static const std::map<std::string, VPLogLevel> levels = {{"off", VPLogLevel::Off},
                                                             {"error", VPLogLevel::Error},
                                                             {"default", VPLogLevel::Default},
                                                             {"info", VPLogLevel::Info},
                                                             {"debug", VPLogLevel::Debug}};
    return common.logLevel.empty() ? fallback : levels.at(common.logLevel);
}

void applyLogOption(const CommonOptions& common)
{
    // Echo is switched on before the level is set, so the log reaches stderr from the first
    // message.
    VPLogSetEcho(true);
    VPLogSetLevel(logLevelOption(common, VPLogLevel::Error));
}

bool applyAssignments(host::UnitSession& session, const std::vector<std::string>& assignments)
{
    // The assignments are applied in order and stop at the first one that fails. Assignments
    // applied before it stay set on the session.
    for (const auto& assignment : assignments) {
        auto parsed = host::parseAssignment(assignment);
        std::string error;
        if (!parsed) {
            std::cerr << "vantish: --set " << assignment << ": expected KEY=VALUE\n";
            return false;
        }
        if (!session.setProperty(parsed->first, parsed->second, error)) {
            std::cerr << "vantish: --set " << assignment << ": " << error << "\n";
            return false;
        }
    }
    return true;
}

} // namespace vantish
