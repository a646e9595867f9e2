// Where update information comes from: the built-in endpoints, a feed address
// the administrator locked in the settings, or (developers' builds only) the
// feed override variable; and which addresses may be fetched at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/envvar.hpp"

namespace orv_update::feed {

struct ResolvedFeed {
  std::string base;  // without a trailing "/"
  std::vector<std::string> fallbacks;
  bool allow_insecure = false;  // plain http allowed for this feed
  bool custom = false;          // not a built-in endpoint
};

// The hosts of the built-in feed, without the feed path.
struct Endpoints {
  std::string primary;
  std::string fallback;
};
Endpoints built_in_endpoints();

// Production on: overrides need the "DEV" variable equal to "1"; off: always.
bool dev_overrides_allowed(bool production, const orv_core::envvar::Lookup& env);

// `test_variant` selects the built-in endpoints' test paths; `settings_feed`
// is the feed address only when the policy locks it.
ResolvedFeed resolve_feed(const orv_core::envvar::Lookup& env, bool overrides, bool test_variant,
                          std::optional<std::string_view> settings_feed,
                          const Endpoints& endpoints = built_in_endpoints());

std::string channel_url(std::string_view base, std::string_view channel);
bool url_allowed(std::string_view url, bool allow_insecure);
// Both built-in hosts of a variant share the fallback endpoint's identity.
std::string feed_state_base(std::string_view base, const Endpoints& endpoints = built_in_endpoints());
// "<host part>/download/<version>/<name>" of a base ending in "/updates".
std::optional<std::string> derived_file_url(std::string_view base, std::string_view version, std::string_view name);

// The endpoints with the feed path of the variant.
std::string primary_endpoint(bool test_variant, const Endpoints& endpoints = built_in_endpoints());
std::string fallback_endpoint(bool test_variant, const Endpoints& endpoints = built_in_endpoints());

}  // namespace orv_update::feed
