// An HTTP request as the AI request builders make it and the AI HTTP session
// sends it. Header values are wiped when released: they carry the keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_http/client.hpp"

namespace orv_ai::http {

using Method = orv_http::Method;
using Header = orv_http::Header;  // name in lower case, value a Secret

struct Request {
  std::string url;
  std::vector<Header> headers;  // sent in this order
  std::optional<std::string> body;
  Method method = Method::Post;

  // The value of the first header named `name` (exact), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
};

}  // namespace orv_ai::http
