/*
 * Makes SSH key pairs and user certificates by running ssh-keygen, and takes apart the public key
 * lines it writes. A UserCa creates its own ed25519 key when constructed, and sign() then applies
 * that key to another pair's public file. A failed run shows in the result: an empty public_line
 * from make_key, nullopt from sign().
 */
#include "test_support/ssh_keys.hpp"

#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace test_support {
namespace fs = std::filesystem;

namespace {

std::string first_line(const fs::path& path) {
  std::string text = read_file(path);
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

std::vector<std::uint8_t> base64_decode(std::string_view in) {
  static constexpr std::string_view chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  unsigned val = 0;
  // Bits held beyond one whole byte, so a byte is ready at zero or more. For "TWFu", T (19) gives
  // -2 and W (22) gives 4; then 1238 >> 4 is 77, the byte M, and bits drops to -4.
  int bits = -8;
  for (char c : in) {
    const auto pos = chars.find(c);
    // The padding sign '=' is not in the alphabet, so it ends the decoding too.
    if (pos == std::string_view::npos) break;
    val = (val << 6) + static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<std::uint8_t>((val >> bits) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> key_blob(std::string_view public_line) {
  const auto sp = public_line.find(' ');
  if (sp == std::string_view::npos) return {};
  const auto sp2 = public_line.find(' ', sp + 1);
  // Where no comment follows the blob, npos as the length takes the rest of the line.
  return base64_decode(public_line.substr(sp + 1, sp2 == std::string_view::npos ? sp2 : sp2 - sp - 1));
}

KeyPair make_key(const fs::path& dir, const std::string& name, const std::string& type,
                 const std::string& passphrase) {
  KeyPair kp;
  kp.private_path = dir / name;
  std::vector<std::string> argv = {"ssh-keygen", "-q", "-t", type, "-N", passphrase,
                                   "-C", name, "-f", kp.private_path.string()};
  if (type == "rsa") argv.insert(argv.end(), {"-b", "2048"});
  if (run(argv)) kp.public_line = first_line(fs::path(kp.private_path.string() + ".pub"));
  return kp;
}

UserCa::UserCa(const fs::path& dir, const std::string& name)
    : key_(make_key(dir, name, "ed25519")), log_(dir / (name + ".log")) {}

std::optional<fs::path> UserCa::sign(const KeyPair& user, const CertOptions& options) const {
  std::vector<std::string> argv = {"ssh-keygen", "-q", "-s", key_.private_path.string(), "-I",
                                   options.identity, "-V", options.validity};
  if (!options.principals.empty()) {
    std::string joined;
    for (const auto& p : options.principals) joined += (joined.empty() ? "" : ",") + p;
    argv.insert(argv.end(), {"-n", joined});
  }
  for (const auto& o : options.options) argv.insert(argv.end(), {"-O", o});
  argv.push_back(user.private_path.string() + ".pub");
  if (!run(argv, &log_)) return std::nullopt;
  // ssh-keygen derives this name from the public file, so signing the same key again replaces the
  // earlier certificate.
  return fs::path(user.private_path.string() + "-cert.pub");
}

std::string UserCa::sshd_line() const { return "TrustedUserCAKeys " + key_.private_path.string() + ".pub"; }

}  // namespace test_support
