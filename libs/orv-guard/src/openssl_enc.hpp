// What "openssl enc -d" prints when the line holds its key: a cipher's text
// decrypted with a passphrase given by -k or -pass pass:, or a key and IV
// given by -K and -iv, as openssl derives and applies them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_guard::detail {

// The plain text `input` decrypts to under `args` (the words after
// "openssl"); nothing when the line does not hold the key (a file, the
// environment, a prompt), an option is not read here, or it does not
// decrypt.
std::optional<std::string> openssl_decrypted(const std::vector<std::string>& args, std::string_view input);

}  // namespace orv_guard::detail
