// The vault's sealing and key derivation against Node's crypto module, an
// implementation of its own: each opens what the other sealed, with the same
// associated data, and both derive the same scrypt keys.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "fixtures.hpp"
#include "orv_core/json.hpp"
#include "orv_core/base64.hpp"
#include "orv_vault/crypto.hpp"
#include "orv_vault/os.hpp"

namespace {

using namespace orv_vault;
using orv_core::Json;

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Everything goes to Node in one request file and comes back in one answer file. Answers are
// matched by position, so the order in which entries are pushed here must agree with the indexes
// checked below.
TEST(CrossCheck, NodeAgreesOnSealingScryptAndStoreBlobs) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  fixtures::Dir dir;
  const auto key = crypto::random_key();

  // Pairs of plaintext and associated data: an empty text, a trailing space that must survive,
  // multi-byte UTF-8, and a text much longer than one cipher block.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"", "acct-1:secret"},
      {"hunter2 ", "acct-1:privateKey"},
      {"비밀번호 \xF0\x9F\x94\x91", "6f1c:loginPassword"},
      {std::string(1000, 'k'), "x"},
  };
  Json request = Json::object();
  request["key"] = orv_core::base64::encode(key.span());
  request["open"] = Json::array();
  request["seal"] = Json::array();
  for (const auto& [plain, aad] : values) {
    // The two lists test opposite directions: "open" carries what was sealed here, "seal" carries
    // plaintext for Node to seal and this side to open.
    request["open"].push_back({{"sealed", crypto::seal(key.span(), plain, aad)}, {"aad", aad}});
    request["seal"].push_back({{"plain", plain}, {"aad", aad}});
  }
  // Sealed under one associated data, opened under another: must fail there too.
  request["open"].push_back({{"sealed", crypto::seal(key.span(), "x", "a:secret")}, {"aad", "b:secret"}});

  const std::string salt = orv_core::base64::encode(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  // Sixteen bytes of 0xA5 are not valid UTF-8, so this secret travels as base64 and tests
  // derivation from raw bytes, with no text handling in between.
  const std::string secret16 = orv_core::base64::encode(std::vector<std::uint8_t>(16, 0xA5));
  // scrypt needs about 128 * N * r bytes, so the last entry takes 128 MiB.
  const std::vector<types::KdfParams> kdfs = {
      {salt, 1024, 8, 1}, {salt, 16384, 8, 1}, {salt, 131072, 8, 1}};  // the last: real costs
  // The keys agree only if both sides bring the password to the same normal form before deriving.
  const std::string password = "cafe\xCC\x81-\xEB\xB3\xBC\xED\x8A\xB8";  // decomposed é
  for (const auto& k : kdfs) {
    request["scrypt"].push_back({{"password", password}, {"salt", k.salt}, {"N", k.N}, {"r", k.r}, {"p", k.p}});
  }
  request["scrypt"].push_back({{"secret", secret16}, {"salt", salt}, {"N", 16384}, {"r", 8}, {"p", 1}});

  auto backend = std::make_shared<fixtures::MemoryBackend::Shared>();
  const auto store = fixtures::memory_store(backend);
  // The backend starts empty. encrypt has to run before the request is filled in, because the
  // wrapping key read from backend->value is there only once the store has saved it.
  const auto blob = store->encrypt(bytes("data key bytes"));
  ASSERT_TRUE(blob);
  request["ors1"] = {{"blob", orv_core::base64::encode(*blob)},
                     {"key", orv_core::base64::encode(backend->value->span())},
                     {"label", "varnhelm-os-seal-v1"}};

  const auto in = dir / "request.json";
  const auto out = dir / "answer.json";
  fixtures::write(in, request.dump());
  const auto script = std::string(VARNHELM_SOURCE_DIR) + "/libs/orv-vault/tests/crosscheck.js";
  // The single quotes let the shell take paths with spaces. A script that exits with an error
  // stops the test here, before its output is parsed.
  ASSERT_EQ(std::system(fmt::format("node '{}' '{}' > '{}'", script, in.string(), out.string()).c_str()), 0);
  const auto answer = orv_core::json::parse(fixtures::read(out));
  ASSERT_TRUE(answer) << fixtures::read(out);

  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ((*answer)["opened"][i], values[i].first) << i;
    const auto opened = crypto::open(key.span(), (*answer)["sealed"][i].get<std::string>(), values[i].second);
    ASSERT_TRUE(opened) << i << ": " << opened.error().display();
    EXPECT_EQ(opened->view(), values[i].first);
    // The right key with other associated data must still fail, so the binding holds for Node's
    // output as well.
    EXPECT_FALSE(crypto::open(key.span(), (*answer)["sealed"][i].get<std::string>(), "other"));
  }
  // This index is one past the pairs, where the entry with mismatched associated data was pushed.
  EXPECT_TRUE((*answer)["opened"][values.size()].contains("error"));

  for (std::size_t i = 0; i < kdfs.size(); ++i) {
    const auto derived = crypto::derive_key(password, kdfs[i]);
    ASSERT_TRUE(derived) << derived.error().display();
    EXPECT_EQ(orv_core::base64::encode(derived->span()), (*answer)["scrypt"][i]) << "N=" << kdfs[i].N;
  }
  const auto raw = crypto::derive_key_raw(orv_core::base64::decode(secret16)->span(), {salt, 16384, 8, 1});
  // The raw secret was pushed after the password entries, so its key sits at index kdfs.size(),
  // which is 3.
  EXPECT_EQ(orv_core::base64::encode(raw->span()), (*answer)["scrypt"][kdfs.size()]);

  EXPECT_EQ((*answer)["ors1"]["magic"], "ORS1");
  EXPECT_EQ((*answer)["ors1"]["plain"], orv_core::base64::encode(bytes("data key bytes")));
}

}  // namespace
