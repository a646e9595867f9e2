#include "test_support/sshd_chain.hpp"

namespace test_support {

namespace {

SshdOptions logging_channels(SshdOptions options) {
  // Ahead of the defaults, so it wins over their LogLevel VERBOSE.
  options.extra.insert(options.extra.begin(), "LogLevel DEBUG1");
  return options;
}

}  // namespace

SshdChain::SshdChain(std::size_t hops, const SshdOptions& each)
    : key_(make_key(dir_.path(), "id_chain", "ed25519")), client_(dir_.path(), key_, current_user()) {
  for (std::size_t i = 0; i < hops; ++i) {
    // Not on the target: at DEBUG1 its sessions would print debug lines into
    // the commands' error output.
    hops_.push_back(std::make_unique<Sshd>(i + 1 < hops ? logging_channels(each) : each));
    hops_.back()->authorize(key_.public_line);
  }
}

bool SshdChain::start() {
  for (auto& hop : hops_) {
    if (!hop->start()) return false;
    client_.trust(*hop);
  }
  return true;
}

std::string SshdChain::jump_list() const {
  std::string out;
  for (std::size_t i = 0; i + 1 < hops_.size(); ++i) {
    if (!out.empty()) out += ',';
    out += "127.0.0.1:" + std::to_string(hops_[i]->port());
  }
  return out;
}

std::string SshdChain::forwarded(std::size_t i) const {
  return "target 127.0.0.1 port " + std::to_string(hop(i + 1).port());
}

}  // namespace test_support
