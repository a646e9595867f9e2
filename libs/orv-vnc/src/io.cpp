#include "orv_vnc/io.hpp"

namespace orv_vnc::negotiate {
namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orv_vnc.io"; }
  std::string message(int value) const override {
    switch (static_cast<IoErrc>(value)) {
      case IoErrc::EarlyEof: return "early eof";
      case IoErrc::Tls: return "TLS failure";
      case IoErrc::Closed: return "the other end is closed";
    }
    return "unknown error";
  }
};

}  // namespace

const std::error_category& io_category() {
  static const Category category;
  return category;
}

std::error_code make_error_code(IoErrc e) { return {static_cast<int>(e), io_category()}; }

}  // namespace orv_vnc::negotiate
