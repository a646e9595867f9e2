// The viewer's byte stream: one sender per attach moves VNC bytes from the
// viewer end to the page under the flow's credit, or binds a live RDP
// session to the page; acknowledgements return credit; viewer input goes the
// other way.
#include <future>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "orv_api/args.hpp"
#include "orv_api/core.hpp"
#include "orv_api/remote/service.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::remote {

namespace {

constexpr std::chrono::milliseconds kAttachPoll{50};
constexpr unsigned kAttachRetries = 600;
constexpr std::chrono::milliseconds kTurnPoll{5};

ApiError failed_key(std::string_view key) { return ApiError::failed(orv_i18n::Msg(key).render()); }

// One reader of the viewer end at a time.
struct ReadTurn {
  std::atomic<bool>& flag;
  ~ReadTurn() { flag.store(false); }
};

}  // namespace

asio::awaitable<void> Inner::stream(std::string window, std::shared_ptr<RSession> s, ViewerSink sink) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const bool rdp = s->is_rdp();

  // RDP binds the live session; VNC pumps the viewer end from here on.
  std::shared_ptr<Flow> flow;
  std::shared_ptr<orv_vnc::bridge::ViewEnd> view;
  std::uint64_t generation = 0;
  std::uint64_t epoch = 0;
  for (unsigned retries = 0;; ++retries) {
    {
      std::lock_guard lock(s->mu);
      St& st = s->st;
      const bool ready = !st.closing && st.owner == window && (rdp ? st.rdp != nullptr : st.view != nullptr);
      if (ready) {
        if (rdp) {
          // The new viewer's counts start at zero; binding under the session
          // lock keeps two attaches from crossing.
          st.flow = std::make_shared<Flow>();
          st.rdp->bind(std::move(sink), st.flow);
          co_return;
        }
        view = st.view;
        epoch = ++st.stream_epoch;
        generation = st.generation;
        flow = st.flow;
        break;
      }
      if (st.state == State::Failed || st.state == State::Closed) co_return;
    }
    if (retries >= kAttachRetries) co_return;
    timer.expires_after(kAttachPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }

  auto still_current = [&](const St& st) {
    return !st.closing && st.generation == generation && st.stream_epoch == epoch;
  };
  std::vector<std::uint8_t> chunk;
  for (;;) {
    while (!flow->has_credit()) {
      co_await flow->wait();
      std::lock_guard lock(s->mu);
      if (!still_current(s->st)) co_return;
    }

    while (s->reading.exchange(true)) {
      timer.expires_after(kTurnPoll);
      co_await timer.async_wait(asio::use_awaitable);
    }
    {
      ReadTurn turn{s->reading};
      // Bytes a superseded sender read go out first, so the stream stays
      // continuous.
      std::optional<std::vector<std::uint8_t>> carried;
      {
        std::lock_guard lock(s->mu);
        if (!still_current(s->st)) co_return;
        carried = std::exchange(s->st.carry_chunk, std::nullopt);
      }
      if (carried) {
        chunk = std::move(*carried);
      } else {
        chunk.assign(kChunk, 0);
        auto read = co_await view->read_chunk(chunk);
        if (!read || *read == 0) co_return;
        chunk.resize(*read);
      }
      std::lock_guard lock(s->mu);
      St& st = s->st;
      if (st.closing || st.generation != generation) co_return;
      if (st.stream_epoch != epoch) {
        st.carry_chunk = std::move(chunk);
        co_return;
      }
    }
    flow->sent.fetch_add(chunk.size());
    const std::string_view bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    if (!sink(bytes)) co_return;
  }
}

std::expected<void, ApiError> RemoteService::stream(std::string_view window, std::string_view id, ViewerSink sink) {
  auto s = inner_->session(id);
  if (!s) return std::unexpected(failed_key("be.api.common.sessionNotFound"));
  {
    std::lock_guard lock(s->mu);
    if (s->st.owner != window) return std::unexpected(failed_key("be.api.common.sessionNotYours"));
  }
  asio::co_spawn(
      inner_->executor(),
      [inner = inner_, window = std::string(window), s = std::move(s), sink = std::move(sink)]() mutable {
        return inner->stream(std::move(window), std::move(s), std::move(sink));
      },
      asio::detached);
  return {};
}

void RemoteService::ack(std::string_view window, std::string_view id, std::uint64_t n) {
  auto s = inner_->session(id);
  if (!s) return;
  std::shared_ptr<Flow> flow;
  {
    std::lock_guard lock(s->mu);
    if (s->st.owner != window) return;
    flow = s->st.flow;
  }
  flow->ack(n);
}

std::expected<void, ApiError> RemoteService::send(std::string_view window, std::string_view id,
                                                  std::string_view bytes) {
  auto s = inner_->session(id);
  if (!s) return std::unexpected(failed_key("be.api.common.sessionNotFound"));
  std::shared_ptr<RdpLive> live;
  std::shared_ptr<orv_vnc::bridge::ViewEnd> view;
  std::shared_ptr<Task> task;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(s->mu);
    if (s->st.owner != window) return std::unexpected(failed_key("be.api.common.sessionNotYours"));
    live = s->st.rdp;
    view = s->st.view;
    task = s->st.task;
    generation = s->st.generation;
  }

  if (s->is_rdp()) {
    if (!live) return std::unexpected(failed_key("be.api.common.notConnected"));
    switch (live->send_input(bytes)) {
      case InputOutcome::Queued: return {};
      case InputOutcome::Closed: return std::unexpected(failed_key("be.api.common.sessionClosed"));
      case InputOutcome::Undecodable: break;
    }
    // Input the session can't read ends this session alone.
    Json detail = Json::object();
    detail["code"] = "protocol";
    detail["reason"] = orv_i18n::Msg("be.api.remote.rdpInputUnknownAudit").render_in("ko");
    inner_->audit(orv_core::audit::Level::Warn, "remote.connect.fail", *s, std::move(detail));
    live->stop();
    const std::string message = orv_i18n::Msg("be.api.remote.rdpInputUnknownClosed").render();
    inner_->update(s, generation, [&message](St& st) {
      st.state = State::Failed;
      st.code = "protocol";
      st.message = message;
      st.rdp.reset();
    });
    if (task) task->abort();
    return std::unexpected(failed_key("be.api.remote.rdpInputUnknown"));
  }

  if (!view) return std::unexpected(failed_key("be.api.common.notConnected"));
  std::lock_guard turn(s->input_mu);
  auto done = std::make_shared<std::promise<bool>>();
  auto written = done->get_future();
  asio::co_spawn(
      inner_->executor(),
      [view, data = std::vector<std::uint8_t>(bytes.begin(), bytes.end())]() -> asio::awaitable<bool> {
        auto result = co_await view->write_all(data);
        co_return result.has_value();
      },
      [done](std::exception_ptr e, bool ok) { done->set_value(!e && ok); });
  bool ok = false;
  try {
    ok = written.get();
  } catch (const std::future_error&) {  // the runtime stopped first
  }
  if (!ok) return std::unexpected(failed_key("be.api.common.sessionClosed"));
  return {};
}

}  // namespace orv_api::remote
