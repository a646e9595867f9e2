#pragma once
// Identity masking for a diagnostics bundle: host names, addresses, account
// names and home folders in the bundle's texts become "host-N", "user-N" and
// "~", the same value getting the same tag throughout one bundle.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orv_diag::redact {

// The masker of one bundle. Not shared between threads.
class Identities {
 public:
  // Known host names and addresses, and known user names. Both lists are
  // trimmed, cleared of too short, loopback or common names and duplicates,
  // and ordered longest first.
  Identities(std::vector<std::string> hosts, std::vector<std::string> users);

  // Learns the user names that `text` shows (profile and home folders,
  // user@host), so that they are masked in every text masked afterwards.
  void learn(std::string_view text);

  // `text` with its identities replaced by tags. Learns from it first. When
  // a search has to give up, the whole text becomes "[omitted]".
  std::string mask(std::string_view text);

  // Empty for an empty value, else the value's tag.
  std::string mask_host_value(std::string_view value);
  std::string mask_user_value(std::string_view value);

  // The tag of a host ("host-N"; loopback names and tags stay as they are,
  // trailing dots removed) and of a user ("user-N"; common names and tags stay).
  std::string host_tag(std::string_view host);
  std::string user_tag(std::string_view user);

  // Adds one user name unless it is too short, common, a tag or known.
  void learn_user(std::string_view name);

 private:
  enum class Which { Hosts, Users };

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // A name list in replacement order (longest first, stable), found in a text
  // through the first run of word characters of each name, so that a text is
  // read once whatever the number of names.
  struct NameIndex {
    std::vector<std::string> names;    // as listed
    std::vector<std::string> forms;    // as compared (hosts lower-cased)
    std::vector<std::size_t> offsets;  // bytes before the first word character
    std::unordered_map<std::string, std::vector<std::size_t>, Hash, std::equal_to<>> by_word;
    std::vector<std::size_t> wordless;  // names without word characters
    std::size_t built_from = 0;         // list entries indexed
    bool built = false;
  };

  bool learn_checked(std::string_view text);
  bool mask_steps(std::string& text);
  bool replace_fields(std::string& text, bool host_field);
  void replace_known(std::string& text, Which which);
  const NameIndex& index_of(Which which);

  std::vector<std::string> hosts_;  // longest first
  std::vector<std::string> users_;  // given ones longest first, then learned ones in order
  std::unordered_set<std::string, Hash, std::equal_to<>> user_set_;
  NameIndex host_index_;
  NameIndex user_index_;
  std::map<std::string, std::uint64_t, std::less<>> host_ids_;
  std::map<std::string, std::uint64_t, std::less<>> user_ids_;
};

// One of the common account names ("root", "admin", ...), ignoring ASCII case.
bool is_common_name(std::string_view name);

// "localhost" (any ASCII case), "127.0.0.1", "::1" or "0.0.0.0".
bool is_loopback_name(std::string_view name);

// Dot-separated runs of digits that are not a strict dotted IPv4 address,
// such as "10", "1.2.3" or "256.1.1.1".
bool looks_like_version(std::string_view text);

}  // namespace orv_diag::redact
