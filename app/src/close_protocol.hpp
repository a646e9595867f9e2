// The close protocol: whether closing a window asks its page first, the
// question "app:closeRequested" with its 3-second fallback, the page's
// acknowledgement and answer, the summaries of the other windows when the
// whole application would quit, and closing everything.
//
// A window whose page does not acknowledge the question within the fallback
// time closes all the same, so a broken page never keeps a window open.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "application.hpp"
#include "orv_core/json.hpp"

namespace varnhelm {

// A close request of the window (event-loop thread): goes ahead, or sets
// `event.prevent_close` and asks the page.
void on_close_requested(const Application& app, const std::shared_ptr<AppState>& state, std::string_view label,
                        WindowEvent& event);

// Answers "app:closeSummaryReply", "app:closeAck" and "app:closeAnswer" with
// null; nothing for any other channel. Never blocks.
std::optional<orv_core::Json> close_channel(const Application& app, const std::shared_ptr<AppState>& state,
                                            std::string_view label, std::string_view channel,
                                            const std::vector<orv_core::Json>& args);

// "app:closeSummaries": [{"window", "summary"}] of every other window, in
// focus order, null for a window that did not reply in time. Blocks up to
// the summary wait.
orv_core::Json collect_close_summaries(const Application& app, AppState& state, std::string_view label);

// Marks the application as quitting, lets every window close without asking
// and asks the others (and, with `close_own`, this one) to close.
void quit_all(const Application& app, AppState& state, std::string_view label, bool close_own);

// A termination signal: the program quits as "quit anyway" would, without a
// question a page could leave unanswered. False before the start-up has kept
// any state, or with no window: the caller closes what there is itself.
bool quit_on_signal(const Application& app);

}  // namespace varnhelm
