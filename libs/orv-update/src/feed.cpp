/*
 * Builds the addresses the updater asks and decides which of them may be used. resolve_feed
 * settles on one base in a fixed order: the development override, then an https address from
 * settings, then the primary endpoint with the fallback endpoint behind it. channel_url and
 * derived_file_url turn a base into file addresses, and feed_state_base gives the base under which
 * accepted publish times are filed. Nothing is stored here; results come from the arguments and
 * the built-in constants.
 */
#include "orv_update/feed.hpp"

#include "built_in.hpp"
#include "orv_core/url.hpp"

namespace orv_update::feed {

namespace {

std::string_view without_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

std::string path_of(bool test_variant) { return test_variant ? "/test/updates" : "/updates"; }

}  // namespace

Endpoints built_in_endpoints() { return Endpoints{std::string(built_in::kPrimary), std::string(built_in::kFallback)}; }

std::string primary_endpoint(bool test_variant, const Endpoints& endpoints) {
  return std::string(without_slashes(endpoints.primary)) + path_of(test_variant);
}

std::string fallback_endpoint(bool test_variant, const Endpoints& endpoints) {
  return std::string(without_slashes(endpoints.fallback)) + path_of(test_variant);
}

bool dev_overrides_allowed(bool production, const orv_core::envvar::Lookup& env) {
  return !production || orv_core::envvar::development_overrides(env);
}

ResolvedFeed resolve_feed(const orv_core::envvar::Lookup& env, bool overrides, bool test_variant,
                          std::optional<std::string_view> settings_feed, const Endpoints& endpoints) {
  // A release build has no override: a planted variable cannot bring in a
  // plain-http feed.
  if (built_in::kDevBuild && overrides) {
    if (auto value = orv_core::envvar::lookup(env, "UPDATE_FEED")) {
      // A value that does not parse or has another scheme is passed over, and resolution goes on
      // to the settings feed.
      if (auto u = orv_core::url::parse(*value); u && (u->scheme == "http" || u->scheme == "https")) {
        return ResolvedFeed{std::string(without_slashes(u->href())), {}, true, true};
      }
    }
  }
  if (settings_feed) {
    // channel_url appends to the end of the base, so a query or fragment would swallow the file
    // name. An address refused here falls through to the built-in endpoints without an error.
    if (auto u = orv_core::url::parse(*settings_feed);
        u && u->scheme == "https" && u->host && !u->query && !u->fragment) {
      return ResolvedFeed{std::string(without_slashes(u->href())), {}, false, true};
    }
  }
  return ResolvedFeed{primary_endpoint(test_variant, endpoints), {fallback_endpoint(test_variant, endpoints)}, false,
                      false};
}

std::string channel_url(std::string_view base, std::string_view channel) {
  return std::string(without_slashes(base)) + "/" + std::string(channel) + ".json";
}

bool url_allowed(std::string_view url, bool allow_insecure) {
  auto u = orv_core::url::parse(url);
  if (!u) return false;
  return u->scheme == "https" || (u->scheme == "http" && allow_insecure);
}

std::string feed_state_base(std::string_view base, const Endpoints& endpoints) {
  const auto b = without_slashes(base);
  // Primary and fallback share one result, so a publish time accepted through one also binds the
  // other. Test and ordinary endpoints stay apart.
  for (bool test : {false, true}) {
    if (b == primary_endpoint(test, endpoints) || b == fallback_endpoint(test, endpoints)) {
      return fallback_endpoint(test, endpoints);
    }
  }
  return std::string(base);
}

std::optional<std::string> derived_file_url(std::string_view base, std::string_view version, std::string_view name) {
  const auto b = without_slashes(base);
  constexpr std::string_view tail = "/updates";
  if (b.size() < 8 || !b.ends_with(tail)) return std::nullopt;
  return std::string(b.substr(0, b.size() - tail.size())) + "/download/" + std::string(version) + "/" +
         std::string(name);
}

}  // namespace orv_update::feed
