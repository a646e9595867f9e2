#include "backend.hpp"

namespace varnhelm {

Reply ApiBackend::call_from(std::string_view window, std::string_view channel, std::vector<Json> args) {
  return api_->call_from(window, channel, std::move(args));
}

std::string ApiBackend::focused_window() const { return api_->core()->focused_window(); }

void ApiBackend::set_focused(std::string_view window) { api_->set_focused(window); }

void ApiBackend::on_page_reload(std::string_view window) { api_->on_page_reload(window); }

void ApiBackend::window_closed(std::string_view window) { api_->on_window_gone(window, "window-closed"); }

void ApiBackend::last_window_gone(std::string_view window) { api_->on_window_gone(window, "app-exit"); }

std::size_t ApiBackend::connected_session_count_of(std::string_view window) {
  return api_->connected_session_count_of(window);
}

std::size_t ApiBackend::on_renderer_crash(std::string_view window, std::string_view reason) {
  return api_->on_renderer_crash(window, reason);
}

void ApiBackend::close_all(std::string_view reason) { api_->close_all(reason); }

void ApiBackend::lock_on_minimize() { (void)api_->core()->auto_lock_on(true); }

std::expected<void, std::string> ApiBackend::start_os_lock_watch() { return api_->core()->start_os_lock_watch(); }

bool ApiBackend::custom_title_bar() const {
  const auto settings = api_->core()->settings.load();
  return settings && settings->ui.custom_title_bar;
}

void ApiBackend::audit_data_relocated(std::string_view from, std::string_view to,
                                      const std::vector<std::string>& entries) {
  Json detail = Json::object();
  detail["from"] = std::string(from);
  detail["to"] = std::string(to);
  detail["count"] = entries.size();
  detail["entries"] = entries;
  api_->core()->audit->info("data.migrated", orv_core::audit::detail(std::move(detail)));
}

std::optional<ApiError> ApiBackend::remote_stream(std::string_view window, std::string_view session,
                                                  DataSink sink) {
  auto started = api_->remote_stream(window, session, std::move(sink));
  if (!started) return std::move(started.error());
  return std::nullopt;
}

void ApiBackend::remote_ack(std::string_view window, std::string_view session, std::uint64_t n) {
  api_->remote_ack(window, session, n);
}

std::optional<ApiError> ApiBackend::remote_input(std::string_view window, std::string_view session,
                                                 std::string bytes) {
  auto sent = api_->remote_send(window, session, bytes);
  if (!sent) return std::move(sent.error());
  return std::nullopt;
}

void ApiBackend::shutdown() { api_->shutdown(); }

}  // namespace varnhelm
