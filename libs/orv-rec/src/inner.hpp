// The manager's shared state, seen by its two source files.
#pragma once

#include <mutex>
#include <unordered_map>
#include <vector>

#include "orv_rec/recorder.hpp"

namespace orv_rec::recorder {

struct RecordingManager::Inner {
  RecorderOptions opts;
  mutable std::mutex settings_mu;
  RecSettings settings;
  mutable std::mutex active_mu;
  std::unordered_map<std::string, std::shared_ptr<SessionRecording>> active;
  mutable std::mutex closed_mu;
  std::vector<std::shared_ptr<SessionRecording>> closed;

  std::int64_t now() const { return opts.clock ? opts.clock() : epoch_ms_now(); }
};

}  // namespace orv_rec::recorder
