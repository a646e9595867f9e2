// The SFTP service over the terminal service's fixture: one real sshd, its
// catalogue server "s", and the service's channels called as a window would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orv_api/sftp/service.hpp"
#include "ssh/service_fixture.hpp"
#include "test_support/wait.hpp"

namespace sftptest {

using orv_core::Json;

// The SFTP service is built by start_sftp or start_sftp_offline, so a test calls one of them
// before it uses the other helpers; until then the pointer is null.
class SftpFx : public sshtest::SshServiceFx {
 protected:
  void start_sftp(test_support::SshdOptions sshd_options = {}, Json fields = Json::object(),
                  const std::function<Json()>& servers = {}) {
    // The terminal service comes up first, because the SFTP service is constructed from the core
    // and the service of the base fixture.
    start(std::move(sshd_options), std::move(fields), {}, servers);
    sftp = std::make_shared<orv_api::sftp::SftpService>(core(), service);
  }
  void start_sftp_offline(Json servers = Json::array()) {
    start_offline(std::move(servers));
    sftp = std::make_shared<orv_api::sftp::SftpService>(core(), service);
  }
  void TearDown() override {
    // The check covers a test that ended before the service was built. Connections are closed and
    // the service released before the base tears down what they were built on.
    if (sftp) sftp->close_all("app-exit");
    sftp.reset();
    SshServiceFx::TearDown();
  }

  // An unclaimed channel fails the test but still returns a successful null reply, so the caller
  // can go on without dereferencing an empty optional.
  orv_api::Reply sftp_call(std::string_view channel, std::vector<Json> values, std::string_view window = "main") {
    orv_api::Args args(channel, values);
    auto answer = sftp->call(window, channel, args);
    EXPECT_TRUE(answer.has_value()) << channel << " not claimed";
    return answer ? std::move(*answer) : orv_api::Reply(Json(nullptr));
  }

  // The "sftp:state" arguments of the connection, each without the id.
  std::vector<Json> sftp_states(const std::string& id) const {
    std::vector<Json> out;
    for (auto& e : sink->named("sftp:state")) {
      // Dropping the id shifts the positions: ["id", "error", "text"] becomes ["error", "text"],
      // so index 0 is the state and index 1 its text.
      if (!e.args.empty() && e.args[0] == id) out.emplace_back(Json(std::vector<Json>(e.args.begin() + 1, e.args.end())));
    }
    return out;
  }
  bool sftp_reached(const std::string& id, std::string_view state) const {
    // The whole recorded sequence is searched, so a state counts as reached even when a later one
    // has replaced it.
    return test_support::eventually(
        [&] {
          for (auto& s : sftp_states(id)) {
            if (s[0] == state) return true;
          }
          return false;
        },
        std::chrono::seconds(30));
  }

  std::string open_sftp(std::string_view server_id = "s", std::string_view window = "main") {
    auto id = sftp_call("sftp:open", {std::string(server_id)}, window);
    // A failed opening is not fatal here; it returns an empty id, which callers have to check if
    // they depend on it.
    EXPECT_TRUE(id && id->is_string()) << (id ? id->dump() : id.error().message);
    return id && id->is_string() ? id->get<std::string>() : std::string();
  }
  std::string ready_sftp(std::string_view server_id = "s", std::string_view window = "main") {
    std::string id = open_sftp(server_id, window);
    EXPECT_TRUE(sftp_reached(id, "ready")) << Json(sftp_states(id)).dump();
    return id;
  }

  std::string message_of(const orv_api::Reply& reply) const { return reply ? std::string() : reply.error().message; }

  std::shared_ptr<orv_api::sftp::SftpService> sftp;
};

}  // namespace sftptest
