// link/watcher.hpp: the thread that ends page calls whose time is up (hub.watcher), so
// that no call waits on a silent tab for longer than hub.limits.call.
#pragma once

#include <expected>

#include "error.hpp"
#include "link/hub.hpp"

namespace qmcp::link {

// Starts the thread that ends calls whose time is up (h.watcher), or says why it could
// not; stopWatcher ends it and waits for it. Calls made without it never time out.
[[nodiscard]] std::expected<void, error> startWatcher(hub& h);
void stopWatcher(hub& h);

// Called once a call has been put in h.waiting.
void wakeWatcherLocked(hub& h) QMCP_REQUIRES(h.mu);

}  // namespace qmcp::link
