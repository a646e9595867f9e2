// Shared helpers of the API tests: an event sink and an audit sink that keep
// what they receive, and a scratch data folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orv_api/event_sink.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"

namespace apitest {

using orv_core::Json;

struct Event {
  std::optional<std::string> window;  // none: to every window
  std::string name;
  std::vector<Json> args;
};

class MemorySink final : public orv_api::EventSink {
 public:
  void emit(std::string_view event, std::vector<Json> args) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::nullopt, std::string(event), std::move(args)});
  }
  void emit_to(std::string_view window, std::string_view event, std::vector<Json> args) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(window), std::string(event), std::move(args)});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

struct Record {
  orv_core::audit::Level level;
  std::string event;
  orv_core::audit::AuditFields fields;
};

class MemoryAudit final : public orv_core::audit::Audit {
 public:
  void log(orv_core::audit::Level level, std::string_view event,
           orv_core::audit::AuditFields fields) override {
    std::lock_guard lock(mu_);
    records_.push_back({level, std::string(event), std::move(fields)});
  }
  std::vector<Record> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  std::vector<Record> named(std::string_view name) const {
    std::vector<Record> out;
    for (auto& r : records()) {
      if (r.event == name) out.push_back(r);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Record> records_;
};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orv-api-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline Json j(std::string_view text) { return Json::parse(text); }

}  // namespace apitest
