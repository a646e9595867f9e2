// Jump-host links between imported servers: set without overwriting a
// different link, and dropped at the end where the catalogue would refuse the
// chain, so that an import holds only chains that resolve.
#pragma once

#include <string_view>

#include "orv_store/portability/sources.hpp"

namespace orv_store::portability::sources::chain {

inline constexpr unsigned kMaxHops = 4;

// Links `server_id` through `via_id`; a server that already goes through
// another host keeps it and `label` is named in a warning.
void set_via(Builder& builder, std::string_view server_id, std::string_view via_id,
             std::string_view label);

// Removes, with a warning, the link of every server whose chain does not
// resolve within four jump hosts, in adding order.
void drop_bad_chains(Builder& builder);

}  // namespace orv_store::portability::sources::chain
