// Whether a catalogue host can name a machine at all.
#pragma once

#include <string_view>

namespace orv_store::host {

// A host name of dot-separated labels (1 to 63 bytes of letters, digits, "-"
// and "_", not starting or ending with "-"; bytes of other scripts are left to
// the resolver), at most 253 bytes with an optional final dot; a dotted IPv4
// address; or a bare IPv6 address with an optional zone ("fe80::1%eth0").
// Path pieces such as ".." and bracketed or port-suffixed texts are refused.
bool is_address(std::string_view host);

}  // namespace orv_store::host
