// A throwaway ssh-agent on a socket of its own.
#pragma once

#include <filesystem>

#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/ssh_keys.hpp"

namespace test_support {

class Agent {
 public:
  Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Starts the agent; false when its socket did not appear.
  bool start();
  bool add(const KeyPair& key);
  const std::filesystem::path& socket() const { return socket_; }

 private:
  ScratchDir dir_{"ssh-agent"};
  std::filesystem::path socket_;
  Process agent_;
};

}  // namespace test_support
