// Several throwaway sshd in a row for jump-host tests: the client reaches
// the first, and each hop forwards to the next; the last is the target.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "test_support/scratch.hpp"
#include "test_support/ssh_client.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"

namespace test_support {

class SshdChain {
 public:
  // `hops` servers made with `each`; every one authorizes the chain's client
  // key for the current user, and those before the target log at DEBUG1 so
  // that each forwarded channel shows in their log (see forwarded()).
  explicit SshdChain(std::size_t hops = 2, const SshdOptions& each = {});

  // Starts every hop and trusts their host keys in client(); false when one
  // did not come up (see its log()).
  bool start();

  std::size_t size() const { return hops_.size(); }
  Sshd& hop(std::size_t i) { return *hops_.at(i); }
  const Sshd& hop(std::size_t i) const { return *hops_.at(i); }
  Sshd& target() { return *hops_.back(); }
  const KeyPair& key() const { return key_; }
  const SshClient& client() const { return client_; }

  // The ssh -J list of every hop before the target ("127.0.0.1:p1,...").
  std::string jump_list() const;
  // The log line fragment that hop `i` writes when it forwards a channel to
  // the hop after it.
  std::string forwarded(std::size_t i) const;

 private:
  ScratchDir dir_{"sshd-chain"};
  std::vector<std::unique_ptr<Sshd>> hops_;
  KeyPair key_;
  SshClient client_;
};

}  // namespace test_support
