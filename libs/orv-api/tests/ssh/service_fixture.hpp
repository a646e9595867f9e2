// The terminal service, driven through its channels, over a real API and one
// real sshd configured by the test: catalogue server "s" logs in by key as
// the test account (else the current user) with its host key trusted.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orv_api/ssh/service.hpp"
#include "ssh/fixture.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"
#include "test_support/wait.hpp"

namespace sshtest {

class SshServiceFx : public SshApi {
 protected:
  // `fields`: more members of server "s"; `servers`: more catalogue servers,
  // made once the sshd runs.
  void start(test_support::SshdOptions sshd_options = {}, Json fields = Json::object(),
             orv_api::ssh::ServiceOptions options = {}, const std::function<Json()>& servers = {}) {
    sshd = std::make_unique<test_support::Sshd>(std::move(sshd_options));
    key = test_support::make_key(keys.path(), "client", "ed25519");
    ASSERT_FALSE(key.public_line.empty());
    sshd->authorize(key.public_line);
    ASSERT_TRUE(sshd->start()) << sshd->log();
    // The test account (a plain /bin/sh) when there is one: the start-up
    // files of the account running the tests may be slow or wait on locks.
    const auto* plain = test_support::test_user();
    user = plain ? plain->name : test_support::current_user();
    Json extra{{"username", user}, {"authMethod", "key"}};
    for (auto& [k, v] : fields.items()) extra[k] = v;
    Json list = Json::array();
    list.push_back(server("s", "127.0.0.1", sshd->port(), extra));
    if (servers) {
      for (auto& s : servers()) list.push_back(s);
    }
    open(list);
    account("s", user, orv_vault::types::VaultKind::Key, std::nullopt, key.private_path.string());
    ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", sshd->port(), sshd->host_key_blob()));
    service = std::make_shared<orv_api::ssh::SshService>(core(), std::move(options));
  }
  // Only the service, over a catalogue without a reachable server.
  void start_offline(Json servers = Json::array(), orv_api::ssh::ServiceOptions options = {}) {
    open(servers);
    service = std::make_shared<orv_api::ssh::SshService>(core(), std::move(options));
  }
  void TearDown() override {
    if (service) service->shutdown();
    service.reset();
    SshApi::TearDown();
  }

  // The channel's answer; a channel the service does not claim fails the test.
  orv_api::Reply call(std::string_view channel, std::vector<Json> values, std::string_view window = "main") {
    orv_api::Args args(channel, values);
    auto answer = service->call(window, channel, args);
    EXPECT_TRUE(answer.has_value()) << channel << " not claimed";
    return answer ? std::move(*answer) : orv_api::Reply(Json(nullptr));
  }

  // The session's events of that name, their arguments after the id.
  std::vector<apitest::Event> events_of(const std::string& id, std::string_view name = {}) const {
    std::vector<apitest::Event> out;
    for (auto& e : sink->events()) {
      if (!name.empty() && e.name != name) continue;
      if (!e.args.empty() && e.args[0] == id) out.push_back(e);
    }
    return out;
  }
  // The "ssh:state" arguments of the session, each without the id.
  std::vector<Json> states(const std::string& id) const {
    std::vector<Json> out;
    for (auto& e : events_of(id, "ssh:state")) out.emplace_back(Json(std::vector<Json>(e.args.begin() + 1, e.args.end())));
    return out;
  }
  bool reached(const std::string& id, std::string_view state) const {
    return test_support::eventually(
        [&] {
          for (auto& s : states(id)) {
            if (s[0] == state) return true;
          }
          return false;
        },
        std::chrono::seconds(30));
  }
  std::string data_of(const std::string& id, std::string_view window = "main") const {
    std::string text;
    for (auto& e : events_of(id, "ssh:data")) {
      if (e.window == window) text += e.args[1].get<std::string>();
    }
    return text;
  }
  bool saw(const std::string& id, std::string_view needle, std::string_view window = "main") const {
    return test_support::eventually([&] { return data_of(id, window).find(needle) != std::string::npos; },
                                    std::chrono::seconds(30));
  }
  bool gone(const std::string& id) const {
    return test_support::eventually([&] { return service->state()->session(id) == nullptr; },
                                    std::chrono::seconds(30));
  }

  // A new session of `server_id`; empty when the channel failed.
  std::string open_session(std::string_view window = "main", std::string server_id = "s", Json cols = 80,
                           Json rows = 24) {
    auto id = call("ssh:connect", {server_id, cols, rows}, window);
    EXPECT_TRUE(id && id->is_string()) << (id ? id->dump() : id.error().message);
    return id && id->is_string() ? id->get<std::string>() : std::string();
  }
  std::string live_session(std::string_view window = "main") {
    std::string id = open_session(window);
    EXPECT_TRUE(reached(id, "connected")) << id << " " << Json(states(id)).dump();
    return id;
  }
  void type(const std::string& id, const std::string& text) { EXPECT_TRUE(call("ssh:write", {id, text})); }
  // Types the command until its output shows: a shell that is still starting
  // may drop what was typed before its first prompt.
  bool run(const std::string& id, const std::string& command, std::string_view needle,
           std::string_view window = "main") {
    return test_support::eventually(
        [&] {
          type(id, command);
          return test_support::eventually(
              [&] { return data_of(id, window).find(needle) != std::string::npos; }, std::chrono::seconds(3));
        },
        std::chrono::seconds(40));
  }

  std::vector<apitest::Record> audits(std::string_view event, const std::string& id) const {
    std::vector<apitest::Record> out;
    for (auto& r : audit->named(event)) {
      if (r.fields.conn_id == id) out.push_back(r);
    }
    return out;
  }

  // The session's records of that event once there are `n`: the end of a
  // session writes its record after it left the registry.
  std::vector<apitest::Record> audited(std::string_view event, const std::string& id, std::size_t n = 1) const {
    test_support::eventually([&] { return audits(event, id).size() >= n; }, std::chrono::seconds(30));
    return audits(event, id);
  }

  apitest::TempDir keys{"ssh-keys"};
  std::unique_ptr<test_support::Sshd> sshd;
  test_support::KeyPair key;
  std::string user;
  std::shared_ptr<orv_api::ssh::SshService> service;
};

}  // namespace sshtest
