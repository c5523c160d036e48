// The HTTP face of zorvik-sim: the Zorvik feed download ("/feeds/download/full", HEAD and
// GET), the telemetry endpoint ("/integrations/telemetry", POST) and the admin interface under
// "/_sim/" through which tests choose the feed, script faults and read back what arrived.
//
// Handlers run on the server's worker threads and share `state`, which must outlive the
// server. A feed is streamed from its file in pieces, never read into memory whole.
#pragma once

#include <httplib.h>

#include "sim_state.h"

namespace zorvik_sim {

struct ServerSettings {
  bool log_requests = true;  // one line per request on standard error
};

void RegisterRoutes(httplib::Server& server, SimState& state, const ServerSettings& settings);

}  // namespace zorvik_sim
