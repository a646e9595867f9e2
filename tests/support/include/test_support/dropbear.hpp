// A throwaway Dropbear server for one test, a second kind of peer beside
// sshd: its host key and log in a scratch folder, on a free loopback port,
// stopped with its sessions when the object goes. Dropbear reads authorized
// keys only from the user's home, so it logs in the test user (needs root).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/sshd.hpp"

namespace test_support {

struct DropbearOptions {
  std::string host_key_type = "ed25519";
  // The window Dropbear grants each channel's sender (-W); its own default
  // when none.
  std::optional<std::uint32_t> receive_window{};
};

class Dropbear {
 public:
  explicit Dropbear(DropbearOptions options = {});
  ~Dropbear();
  Dropbear(const Dropbear&) = delete;
  Dropbear& operator=(const Dropbear&) = delete;

  // Starts the server; false when it did not come up (see log()) or there
  // is no test user. A new start after stop() takes a new port.
  bool start();
  void stop();

  // The user it logs in; nothing when not running as root.
  const TestUser* user() const { return test_user(); }
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The host public key blob (SSH wire form) and its line "<type> <base64> ...".
  std::vector<std::uint8_t> host_key_blob() const;
  std::string host_key_line() const { return host_key_line_; }
  // Appends a public key line to the test user's authorized keys; false
  // when there is no test user.
  bool authorize(const std::string& public_line);

  // Everything the server has logged so far.
  std::string log() const;
  bool wait_for_log(std::string_view needle,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  DropbearOptions options_;
  ScratchDir dir_{"dropbear"};
  std::string host_key_line_;
  std::uint16_t port_ = 0;
  Process server_;
};

}  // namespace test_support
