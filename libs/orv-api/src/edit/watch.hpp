// The change watch of one edit session, on the network runtime: inotify on
// the session folder (saves by rename included) wakes checks 500 ms apart
// until the copy settles; a folder that cannot be watched is checked every
// 500 ms. A settled save is reported on a thread of the watch's own, since
// the report asks the server.
#pragma once

#include <memory>

#include "orv_api/edit/service.hpp"
#include "orv_api/runtime.hpp"

namespace orv_api::edit {

// Started at once; the first check comes 500 ms later.
std::shared_ptr<Watch> start_watch(Runtime& runtime, std::weak_ptr<EditService> service,
                                   std::weak_ptr<Session> session);

// Ends the watch; waits for a report in progress unless called from it.
void stop_watch(Watch& watch);

// One check of the settle rule under the state lock: the state to report, or
// nothing. `settling` is set while the copy was still changing.
std::optional<Stat> check_copy(Session& session, bool& settling);

}  // namespace orv_api::edit
