// ssh-keygen as the outside judge of key files: fingerprints, public keys
// and signatures it makes from files this library wrote or read.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>

#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace orv_ssh::testing {

namespace fs = std::filesystem;

// A private-key file ssh-keygen accepts (owner-only).
inline fs::path write_key_file(const fs::path& path, std::string_view text) {
  test_support::write_file(path, text);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  return path;
}

inline std::string first_two_fields(const std::string& line) {
  std::istringstream in(line);
  std::string type, blob;
  in >> type >> blob;
  return type + " " + blob;
}

// The "SHA256:..." field of `ssh-keygen -lf`.
inline std::string keygen_fingerprint(const fs::path& key) {
  const fs::path log = key.string() + ".fp.log";
  fs::remove(log);
  if (!test_support::run({"ssh-keygen", "-l", "-E", "sha256", "-f", key.string()}, &log)) return "(refused)";
  std::istringstream in(test_support::read_file(log));
  std::string bits, fp;
  in >> bits >> fp;
  return fp;
}

// "type base64" from `ssh-keygen -y`, which prints it only when the
// passphrase opens the file.
inline std::string keygen_public(const fs::path& key, const std::string& passphrase = "") {
  const fs::path log = key.string() + ".y.log";
  fs::remove(log);
  if (!test_support::run({"ssh-keygen", "-y", "-P", passphrase, "-f", key.string()}, &log)) return "(refused)";
  return first_two_fields(test_support::read_file(log));
}

// ssh-keygen signs with the plain private-key file and checks the signature
// against the public-key line: the private numbers belong to the public key.
inline bool keygen_signs(const fs::path& plain_key, const std::string& public_line) {
  const std::string base = plain_key.string();
  test_support::write_file(base + ".msg", "signed by a converted key\n");
  test_support::write_file(base + ".pubkey", public_line + "\n");
  fs::remove(base + ".msg.sig");
  const fs::path log = base + ".sign.log";
  return test_support::run({"ssh-keygen", "-Y", "sign", "-q", "-n", "test", "-f", base, base + ".msg"}, &log) &&
         test_support::run({"sh", "-c",
                            "ssh-keygen -Y check-novalidate -n test -f '" + base + ".pubkey' -s '" + base +
                                ".msg.sig' < '" + base + ".msg'"},
                           &log);
}

}  // namespace orv_ssh::testing
