// A test of the shell over the in-memory application and a real back end in
// a scratch data folder. The main window exists from the start; open_api()
// opens the back end and registers the shell state.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "memory_app.hpp"
#include "orv_api/api.hpp"
#include "orv_i18n/message.hpp"
#include "test_support/scratch.hpp"

namespace shelltest {

class NullSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view, std::vector<orv_core::Json>) override {}
  void emit_to(std::string_view, std::string_view, std::vector<orv_core::Json>) override {}
};

class ApiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    std::filesystem::create_directories(root / "data");
    app.windows["main"] = FakeWindow{"Varnhelm", false, {}, {}};
  }
  void TearDown() override {
    if (api) api->shutdown();
  }

  // `os_store` stands in for the desktop's secret store when given.
  void open_api(std::shared_ptr<const orv_vault::os::OsSecretStore> os_store = nullptr) {
    orv_api::ApiOptions options;
    options.apply_language = false;
    options.os_store = std::move(os_store);
    options.policy_path = root / "no-policy" / "policy.json";
    auto opened = orv_api::Api::open_with(root / "data", std::make_shared<NullSink>(), std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = *opened;
    app.app_state = std::make_shared<MemoryState>(api);
  }

  test_support::ScratchDir scratch;
  const std::filesystem::path root = scratch.path();
  MemoryApp app;
  std::shared_ptr<orv_api::Api> api;
};

}  // namespace shelltest
