// The rules every feed indicator passes: `NormaliseRecord` (operator policy, type rules,
// de-duplication, severity cap) when the feed is loaded, and `ExtendExpiration` (expiration pulled
// to at least 72 hours ahead) just before an indicator is written to the tenant.
//
// Pure functions over the record handed in; they read the settings, log through the given
// logger and read the given clock, so they may run on any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/clock.h"
#include "config/settings.h"
#include "crowdstrike/model.h"
#include "logging/logger.h"

namespace zf::sync {

// Normalises a freshly parsed record in place: tags de-duplicated, host groups, platforms and
// action replaced by the settings and adapted to the lower-cased type, applied_globally cleared
// when host groups are configured, platforms de-duplicated, severity capped. Every record is
// kept: nothing here refuses one.
void NormaliseRecord(crowdstrike::IOCModel* obj, const config::Settings& settings,
                     logging::Logger& log);

// The severity to use: `max_level` as configured when it ranks below `current_level`, otherwise
// `current_level`. Either text unknown (compared lower-cased): logs "Unknown Severity detected"
// and returns `current_level`.
std::string CappedSeverity(std::string_view current_level, std::string_view max_level,
                           logging::Logger& log);

// An expiration that is not more than 70 hours ahead (or lies in the past) becomes now plus 72
// hours, in UTC. An absent expiration stays absent.
void ExtendExpiration(crowdstrike::IOCModel* zorvik_data, const Clock& clock);

}  // namespace zf::sync
