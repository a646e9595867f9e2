// The "ai-request" thread of one sent request: a slot among four, the
// provider exchange streamed to the requesting window, and the end recorded
// in the conversation, the transcript and the audit log.
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "ai/job.hpp"
#include "orv_ai/blocks.hpp"
#include "orv_api/ai/emitter.hpp"
#include "orv_api/ai/pump.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"
#include "orv_core/utf8.hpp"
#include "orv_store/jsx.hpp"

namespace orv_api::ai {

using orv_ai::ErrorCode;

namespace {

constexpr std::size_t kSlots = 4;
constexpr std::size_t kHistoryTurns = 20;
// The block digests of this many requests are kept; the oldest entry leaves first.
constexpr std::size_t kBlockRing = 100;

// Frees the slot, the table entries and the busy mark on every way out.
class Cleanup {
 public:
  Cleanup(const AiService& service, const Req& req) : service_(service), req_(req) {}
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  ~Cleanup() {
    auto& state = *service_.state();
    // A request stopped while queued never raised the count, so lowering it here would take a slot
    // from another or wrap below zero.
    if (slot_held) {
      std::lock_guard lock(state.slots_mu);
      --state.slots.active;
    }
    {
      std::lock_guard lock(state.requests_mu);
      state.requests.erase(req_.id);
    }
    {
      std::lock_guard lock(state.conversations_mu);
      // The mark is cleared only while it still names this request, so that of a later request in
      // the same conversation stays.
      if (auto it = state.conversations.find(req_.conversation_id);
          it != state.conversations.end() && it->second.busy == req_.id) {
        it->second.busy.reset();
      }
    }
    // A slot may be free now: wake the queued workers.
    state.slots_cv.notify_all();
    service_.emit_state();
  }
  bool slot_held = false;

 private:
  // References only: the service and the request must outlive this object. In worker() they belong
  // to its parameters, which are destroyed after its locals.
  const AiService& service_;
  const Req& req_;
};

// Waits in arrival order for one of the slots, telling the window its place;
// false when the request was stopped first. The place was taken when the
// request was accepted, so that workers starting in another order than
// their requests came keep the requests' order; one without a place queues
// now.
bool acquire_slot(State& state, const Req& req, run::Emitter& emitter) {
  std::unique_lock lock(state.slots_mu);
  if (std::find(state.slots.queue.begin(), state.slots.queue.end(), req.id) == state.slots.queue.end()) {
    state.slots.queue.push_back(req.id);
  }
  // Places count from 1, so 0 makes the first wait report its place; after that only a change
  // does. A request that gets its slot at once sends no "queued" event.
  std::size_t last_position = 0;
  while (!req.cancel.load()) {
    // Both must hold: with four active even the head waits, and with a slot free a later request
    // may not overtake the head.
    if (state.slots.queue.front() == req.id && state.slots.active < kSlots) {
      state.slots.queue.pop_front();
      ++state.slots.active;
      return true;
    }
    auto at = std::find(state.slots.queue.begin(), state.slots.queue.end(), req.id);
    const std::size_t position =
        at == state.slots.queue.end() ? 1 : static_cast<std::size_t>(at - state.slots.queue.begin()) + 1;
    if (position != last_position) {
      emitter.event("queued", Json{{"position", position}});
      last_position = position;
    }
    // The timeout bounds how long a cancel goes unnoticed if nobody notifies. It also lets the
    // next head find a second free slot, since taking a slot wakes no one.
    state.slots_cv.wait_for(lock, std::chrono::milliseconds(100));
  }
  std::erase(state.slots.queue, req.id);
  lock.unlock();
  // Leaving may have made another request the head or moved others up a place.
  state.slots_cv.notify_all();
  return false;
}

// A clock set before 1970 gives 0 rather than a negative time.
std::int64_t wall_ms() { return std::max<std::int64_t>(orv_store::jsx::now_ms(), 0); }

}  // namespace

// Takes the request from the queue to its "done" event: wait for a slot, stream, settle the
// status, then store, audit and report. The shared pointer keeps the service alive for as long as
// the thread needs it. Cleanup runs on return, so the slot and the busy mark are still held when
// "done" goes out.
void AiService::worker(std::shared_ptr<AiService> service, Job job) {
  const Req& req = *job.req;
  auto emitter = std::make_shared<run::Emitter>(service->core_->sink, req.window, req.id, req.conversation_id);
  const auto start = std::chrono::steady_clock::now();
  Cleanup cleanup(*service, req);
  cleanup.slot_held = acquire_slot(*service->state_, req, *emitter);

  // Stays as it is when the exchange never starts, so a request stopped in the queue ends as
  // cancelled, or as policy, through the same path as the others.
  orv_ai::http::End ended = orv_ai::http::end::Cancelled{};
  std::string answer;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> usage;
  std::optional<std::string> stop_reason;
  std::optional<AiError> stream_error;
  if (cleanup.slot_held && !req.cancel.load()) {
    emitter->event("start", Json{{"startedAt", wall_ms()}});
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::optional<std::thread> flusher;
    try {
      // Calls flush_due every 20 ms, so buffered chunks are not left waiting for the next stream
      // item. The lambda owns its emitter and stop flag through shared pointers.
      flusher.emplace([emitter, stop] {
        pthread_setname_np(pthread_self(), "ai-flush");
        while (!stop->load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          emitter->flush_due();
        }
      });
    } catch (const std::system_error&) {
      // The chunks then go out with the next event.
    }
    ended = run::pump(job.session, job.request, job.kind, [&](orv_ai::StreamEvent item) {
      std::visit(
          [&](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, orv_ai::event::Text>) {
              answer += v.text;
              emitter->push(false, v.text);
            } else if constexpr (std::is_same_v<T, orv_ai::event::Thinking>) {
              // Thinking goes to the window but not into the answer, so it is absent from the
              // history, the blocks, the transcript and the hash.
              emitter->push(true, v.text);
            } else if constexpr (std::is_same_v<T, orv_ai::event::Usage>) {
              usage = std::pair{v.input_tokens, v.output_tokens};
            } else if constexpr (std::is_same_v<T, orv_ai::event::Stop>) {
              stop_reason = v.reason;
            } else if constexpr (std::is_same_v<T, AiError>) {
              // The first error is kept, and later ones do not replace it.
              if (!stream_error) stream_error = std::move(v);
            }
          },
          item);
    });
    // The flusher must be joined before "done" is sent, or a late chunk could follow it;
    // destroying a thread that is still joinable would also end the process.
    stop->store(true);
    if (flusher) flusher->join();
  }

  namespace end = orv_ai::http::end;
  std::string status;
  std::optional<AiError> error;
  const bool finished = std::holds_alternative<end::Finished>(ended);
  // A cancel that arrives after the exchange finished changes nothing: the answer is complete and
  // keeps its "ok" or "error". With any other end the cancel flag wins over timeout and error.
  if (std::holds_alternative<end::Cancelled>(ended) || (!finished && req.cancel.load())) {
    if (req.policy_stop.load()) {
      status = "policy";
      error = AiError::of(ErrorCode::Policy, "be.api.ai.run.policyChanged");
    } else {
      status = "cancelled";
    }
  } else if (finished) {
    // The exchange can finish cleanly and still have carried an error as a stream item.
    status = stream_error ? "error" : "ok";
    error = stream_error;
  } else if (std::holds_alternative<end::Deadline>(ended)) {
    status = "timeout";
    error = run::error_of_end(ended, req.key_sent);
  } else {
    status = "error";
    // An error reported in the stream is preferred to the one derived from how the connection
    // ended.
    error = stream_error ? stream_error : run::error_of_end(ended, req.key_sent);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // Counted from before the slot wait: 3 s in the queue and 2 s of streaming give 5000.
  const std::int64_t duration_ms =
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 0);
  std::string reason = stop_reason.value_or("");
  // Lowercased for the comparison only, so "MAX_TOKENS" counts as truncated while the window gets
  // the reason as it was received. The unsigned char matters because tolower is undefined for
  // negative values.
  std::transform(reason.begin(), reason.end(), reason.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool truncated = reason == "max_completion_tokens" || reason == "max_tokens" || reason == "length";

  // A cancelled request keeps its partial answer as a turn and its blocks. After policy, timeout
  // or error neither is kept, though the transcript still records the text received.
  const bool kept = status == "ok" || status == "cancelled";
  const auto blocks = kept ? orv_ai::blocks::extract(answer, true) : std::vector<orv_ai::blocks::CommandBlock>{};
  State& state = *service->state_;
  if (kept && !answer.empty()) {
    std::lock_guard lock(state.conversations_mu);
    // The conversation may be gone by now; it is not created again.
    if (auto it = state.conversations.find(req.conversation_id); it != state.conversations.end()) {
      auto& history = it->second.history;
      history.push_back(orv_ai::context::HistoryTurn{job.history_text, answer});
      // Drops from the front: the 21st turn pushes out the first. The turns counter is not cut
      // back and so can exceed the stored history.
      if (history.size() > kHistoryTurns) history.erase(history.begin(), history.end() - kHistoryTurns);
      ++it->second.turns;
    }
  }
  if (!blocks.empty()) {
    std::vector<std::string> digests;
    for (const auto& b : blocks) digests.push_back(orv_ai::context::sha256_hex(b.text));
    std::lock_guard lock(state.blocks_mu);
    state.blocks.emplace_back(req.id, std::move(digests));
    while (state.blocks.size() > kBlockRing) state.blocks.pop_front();
  }
  std::optional<std::string> received_hash;
  // Written before the audit record, which carries the hash of this line. If the write fails, the
  // record goes out without a "transcript" member.
  if (job.full_text) {
    Json line = Json::object();
    line["requestId"] = req.id;
    line["ts"] = orv_store::jsx::now_iso();
    line["dir"] = "received";
    line["status"] = status;
    line["text"] = answer;
    received_hash = service->write_transcript_line(line);
    if (received_hash) {
      std::lock_guard lock(state.transcripts_mu);
      if (auto it = state.transcripts.find(req.id); it != state.transcripts.end()) it->second.second = *received_hash;
    }
  }
  Json d = Json::object();
  d["requestId"] = req.id;
  d["status"] = status;
  d["durationMs"] = duration_ms;
  // The hash of the answer alone, unlike "transcript", which covers the whole JSON line with its
  // time and status.
  d["sha256"] = orv_ai::context::sha256_hex(answer);
  d["chars"] = orv_core::utf8::count_chars(answer);
  d["blocks"] = blocks.size();
  if (usage) d["usage"] = Json{{"in", usage->first}, {"out", usage->second}};
  if (error) {
    d["error"] = std::string(orv_ai::code_name(error->code));
    if (error->phase) d["phase"] = *error->phase;
  }
  if (received_hash) d["transcript"] = *received_hash;
  orv_core::audit::AuditFields fields = orv_core::audit::detail(std::move(d));
  fields.server = job.server_ref;
  // Anything but "ok" is logged as a warning, a cancel by the user included.
  if (status == "ok") {
    service->core_->audit->info("ai.response", std::move(fields));
  } else {
    service->core_->audit->warn("ai.response", std::move(fields));
  }

  Json done = Json::object();
  done["status"] = status;
  done["durationMs"] = duration_ms;
  Json list = Json::array();
  // The window gets the blocks themselves; the audit record above holds just their number.
  for (const auto& b : blocks) list.push_back(b.to_json());
  done["blocks"] = std::move(list);
  if (usage) done["usage"] = Json{{"in", usage->first}, {"out", usage->second}};
  if (stop_reason) done["stopReason"] = *stop_reason;
  if (truncated) done["truncatedByLimit"] = true;
  if (error) done["error"] = err_json(*error);
  emitter->event("done", done);
}

}  // namespace orv_api::ai
