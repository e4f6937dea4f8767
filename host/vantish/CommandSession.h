// What the commands that drive a unit share around the session library: the
// --log option, opening a unit from the common options, --set, and the
// reference sources of the unit's cache, each with the command's wording on
// stderr.
#pragma once

#include "host/vantish/Commands.h"

#include "host/session/UnitSession.h"

#include <VantishPlatform/LogControl.h>

#include <memory>
#include <string>
#include <vector>

namespace vantish {

// The unit at `devicePath` through the bundle and state folder of `common`,
// matched, opened and brought up (host::UnitSession::openUnit).
std::unique_ptr<host::UnitSession> openUnit(const CommonOptions& common, const std::string& devicePath);

// Loads the references of the unit's per-chip cache into the session; a
// cache that cannot be read gets one line on stderr. Whether they are there.
bool loadReferences(host::UnitSession& session);

// Applies the --log option: the plug-in's log on stderr from that level on
// (errors only when not given).
void applyLogOption(const CommonOptions& common);
// The level the --log option names, or `fallback` when it was not given.
VPLogLevel logLevelOption(const CommonOptions& common, VPLogLevel fallback);

// The --set options (KEY=VALUE, VALUE in JSON), in order; false after one
// line on stderr for the first that cannot be set.
bool applyAssignments(host::UnitSession& session, const std::vector<std::string>& assignments);

} // namespace vantish
