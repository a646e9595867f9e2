#include "orv_log/key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "orv_log/logger.hpp"
#include "orv_log/verify.hpp"
#include "support.hpp"

namespace orv_log {
namespace {

using testing::MemorySealer;
using testing::TempDir;

std::string hex_of(const secret::WipedBytes& b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    out.push_back(d[b.data()[i] >> 4]);
    out.push_back(d[b.data()[i] & 15]);
  }
  return out;
}

TEST(LogKeyStore, MakesOneSealedKeyOnFirstUseAndReadsItBack) {
  TempDir tmp;
  auto sealer = std::make_shared<MemorySealer>();
  key::LogKeyStore store(tmp.path(), sealer);
  EXPECT_FALSE(store.info().id.has_value());
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "log-key.bin"));  // building reads and makes nothing
  auto k = store.current();
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->id.size(), 16u);
  EXPECT_EQ(k->key.size(), key::kKeyBytes);

  auto file = testing::read_file(tmp.path() / "log-key.bin");
  EXPECT_EQ(file.find(hex_of(k->key)), std::string::npos);
  EXPECT_EQ(file.rfind("MEM1", 0), 0u);
  struct stat st{};
  ASSERT_EQ(::stat((tmp.path() / "log-key.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  key::LogKeyStore again(tmp.path(), sealer);
  auto k2 = again.current();
  ASSERT_TRUE(k2);
  EXPECT_EQ(k2->id, k->id);
  EXPECT_EQ(hex_of(k2->key), hex_of(k->key));
  EXPECT_EQ(store.current()->id, k->id);
}

TEST(LogKeyStore, RotationIsPendingUntilPromotedAndOldKeysStayFindable) {
  TempDir tmp;
  auto sealer = std::make_shared<MemorySealer>();
  key::LogKeyStore store(tmp.path(), sealer);
  auto first = store.current()->id;
  auto next = store.rotate();
  ASSERT_TRUE(next);
  EXPECT_EQ(*store.rotate(), *next);  // a pending rotation is kept
  EXPECT_EQ(store.current()->id, first);
  EXPECT_EQ(store.pending()->id, *next);
  EXPECT_FALSE(store.promote("nope"));
  ASSERT_TRUE(store.promote(*next));

  key::LogKeyStore reread(tmp.path(), sealer);
  EXPECT_EQ(reread.current()->id, *next);
  EXPECT_FALSE(reread.pending().has_value());
  EXPECT_TRUE(reread.find(first).has_value());
  auto info = types::to_json(reread.info());
  EXPECT_EQ(info["id"], *next);
  EXPECT_EQ(info["retired"], 1);
  EXPECT_EQ(info["pending"], nullptr);
  EXPECT_EQ(info["available"], true);
}

TEST(LogKeyStore, ExportWritesEveryKeyForTheOwnerOnly) {
  TempDir tmp;
  key::LogKeyStore store(tmp.path(), std::make_shared<MemorySealer>());
  EXPECT_FALSE(store.export_file_name().has_value());
  auto none = store.export_to(tmp.path() / "x.json");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().no_key);

  auto k = *store.current();
  ASSERT_TRUE(store.rotate());
  EXPECT_EQ(*store.export_file_name(), "varnhelm-log-key-" + k.id + ".json");
  auto path = tmp.path() / *store.export_file_name();
  ASSERT_TRUE(store.export_to(path));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto text = testing::read_file(path);
  EXPECT_NE(text.find("\n  \"format\": \"varnhelm-log-keys\""), std::string::npos);  // indented
  auto doc = *orv_core::json::parse(text);
  ASSERT_EQ(doc["keys"].size(), 2u);
  EXPECT_EQ(doc["keys"][0]["role"], "current");
  EXPECT_EQ(doc["keys"][0]["key"], hex_of(k.key));
  EXPECT_EQ(doc["keys"][1]["role"], "pending");
}

TEST(LogKeyStore, AnUnopenableKeyFileIsNeverReplaced) {
  TempDir tmp;
  auto sealer = std::make_shared<MemorySealer>();
  { ASSERT_TRUE(key::LogKeyStore(tmp.path(), sealer).current()); }
  auto before = testing::read_file(tmp.path() / "log-key.bin");

  sealer->available = false;
  key::LogKeyStore offline(tmp.path(), sealer);
  EXPECT_FALSE(offline.current());
  EXPECT_FALSE(offline.info().available);

  sealer->available = true;
  testing::write_file(tmp.path() / "log-key.bin", "garbage");
  key::LogKeyStore damaged(tmp.path(), sealer);
  auto r = damaged.current();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(testing::read_file(tmp.path() / "log-key.bin"), "garbage");
  (void)before;
}

}  // namespace
}  // namespace orv_log
