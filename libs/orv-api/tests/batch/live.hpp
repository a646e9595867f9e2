// The back end with real sshd peers for batch runs: the channels called
// from window "main", a run waited for to its end, requests in short.
#pragma once

#include <gtest/gtest.h>

#include "../ssh/live_fixture.hpp"
#include "test_support/wait.hpp"

namespace batchtest {

using orv_core::Json;

class BatchLive : public sshtest::SshLive {
 protected:
  Json call(std::string_view channel, std::vector<Json> args) {
    auto r = api->call_from("main", channel, std::move(args));
    EXPECT_TRUE(r) << channel << ": " << (r ? "" : r.error().message);
    return r.value_or(Json());
  }
  // Runs the request and waits for the job's end; its record.
  Json run(Json request) {
    const Json started = call("batch:run", {std::move(request)});
    const std::string id = started.value("jobId", "");
    Json job;
    EXPECT_TRUE(test_support::eventually(
        [&] {
          job = call("batch:get", {id});
          return job.is_object() && job["done"].get<bool>();
        },
        std::chrono::seconds(30)));
    return job;
  }
  static Json request(std::string command, Json extra = Json::object()) {
    Json r{{"serverIds", Json::array({"s"})}, {"command", std::move(command)}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
  }
};

}  // namespace batchtest
