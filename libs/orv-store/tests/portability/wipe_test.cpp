// Released memory is checked for a marker text while a backup is rendered,
// sealed and opened: every buffer that held it must have been wiped first.
#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <new>

#include "orv_store/portability/crypto.hpp"
#include "orv_store/portability/format.hpp"

namespace {

// At 17 characters the marker is longer than the 15 that libstdc++ keeps inside a std::string, so
// a string holding it has a heap buffer that `release` gets to see. It also serves as the password
// in the sealing tests.
constexpr char kMarker[] = "wipe-marker-Q7Zk3";
std::atomic<bool> g_watching{false};
std::atomic<int> g_unwiped{0};

// malloc may return null for zero bytes, which would look like a failure here, so an empty request
// asks for one byte.
void* allocate(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

// Searches the block just before it is freed. The whole usable size is scanned, not the size asked
// for, so remains past the end of a string count too; the terminating zero of the marker is left
// out of the search. Nothing here may allocate with new or delete, as this runs inside operator
// delete.
void release(void* p) noexcept {
  if (p == nullptr) return;
  if (g_watching.load(std::memory_order_relaxed) &&
      ::memmem(p, ::malloc_usable_size(p), kMarker, sizeof kMarker - 1) != nullptr) {
    g_unwiped.fetch_add(1);
  }
  std::free(p);
}

}  // namespace

// Replacing the global operators routes the containers and strings of the code under test through
// `release`. Memory taken directly with malloc is not seen. The throwing, nothrow, array and sized
// forms all have to share malloc and free, or a block could be released by the wrong allocator.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace orv_store::portability::format {
namespace {

// Counts unwiped releases for the length of a scope. The state is global, so one watch may exist
// at a time, and buffers to be checked must be gone before `unwiped` is read; the tests use inner
// blocks for that.
class Watch {
 public:
  Watch() {
    g_unwiped = 0;
    g_watching = true;
  }
  ~Watch() { g_watching = false; }
  int unwiped() const { return g_unwiped.load(); }
};

// Puts the marker in three places: a short secret, the middle of a 236-character private key, and
// the settings, which are ordinary Json.
BackupFile with_secret() {
  BackupFile f;
  f.created_at = "2026-01-01T00:00:00.000Z";
  PortableAccount a;
  a.id = "a";
  a.username = "root";
  a.secret = SecretString(kMarker);
  a.private_key = SecretString(std::string("-----BEGIN KEY-----") + kMarker + std::string(200, 'k'));
  f.data.vault = VaultSection{};
  f.data.vault->accounts.push_back(a);
  f.data.settings = Json::object({{"note", kMarker}});
  return f;
}

TEST(BackupWiping, RenderingAndSealingWipeEveryBufferOfTheText) {
  // Built before the watch and destroyed after it, because the file's own settings hold the marker
  // and are not wiped on release.
  const BackupFile file = with_secret();
  std::vector<std::uint8_t> sealed;
  {
    Watch watch;
    {
      auto text = render_json(file, true);
      ASSERT_TRUE(text.has_value());
    }
    auto out = render_encrypted(file, kMarker, {8192, 1, 1});
    ASSERT_TRUE(out.has_value());
    sealed = std::move(*out);
    EXPECT_EQ(watch.unwiped(), 0);
  }
  {
    Watch watch;
    {
      // Decrypting and unpacking, on their own, then with a wrong password.
      auto plain = crypto::decrypt(sealed, kMarker);
      ASSERT_TRUE(plain.has_value());
      // Shows that the marker really was in the decrypted text, so a count of zero means wiped and
      // not absent.
      EXPECT_NE(plain->view().find(kMarker), std::string_view::npos);
      EXPECT_FALSE(crypto::decrypt(sealed, "wrong").has_value());
    }
    EXPECT_EQ(watch.unwiped(), 0);
  }
}

TEST(BackupWiping, OpeningAndReadingWipeEveryBufferOfTheText) {
  const BackupFile file = with_secret();
  auto sealed = render_encrypted(file, kMarker, {8192, 1, 1});
  ASSERT_TRUE(sealed.has_value());
  BackupFile plain_file = with_secret();
  // Without the vault, the settings are what carries the marker into the plain backup.
  plain_file.data.vault.reset();
  auto plain = render_plain(plain_file);
  ASSERT_TRUE(plain.has_value());

  // The results live on past the watch: what they hold is the caller's.
  std::expected<OpenedBackup, PortError> opened, opened_plain;
  {
    Watch watch;
    opened = open_bytes(*sealed, std::string_view(kMarker));
    opened_plain = open_bytes(*plain, std::nullopt);
    EXPECT_EQ(watch.unwiped(), 0);
  }
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->file.data.vault.has_value());
  ASSERT_EQ(opened->file.data.vault->accounts.size(), 1u);
  EXPECT_EQ(opened->file.data.vault->accounts[0].secret->view(), kMarker);
  EXPECT_EQ(opened->file.data.settings, Json::object({{"note", kMarker}}));
  ASSERT_TRUE(opened_plain.has_value());
  EXPECT_TRUE(opened_plain->integrity_ok);
  EXPECT_EQ(opened_plain->file.data.settings, Json::object({{"note", kMarker}}));
}

TEST(BackupWiping, TheReaderWipesRepeatedValuesAndWhatAFailedReadHeld) {
  const std::string marker = std::string(kMarker) + std::string(40, 'm');
  // The marker appears as a value, a key and an array element. The key `a` comes twice: its first
  // value, 57 characters long, is replaced by the shorter one and must be wiped when dropped.
  const std::string text = R"({"a":")" + marker + R"(","x":[{")" + marker + R"(":")" + kMarker + R"("}],"a":")" +
                           kMarker + R"(","z":{"k":[")" + marker + R"(",1.5e3,-2,"e\u00e9"]}})";
  // Declared after `marker` and `text`, so it ends before they are released and their buffers are
  // not counted.
  Watch watch;
  {
    auto read = orv_core::json::parse_wiping(text);
    ASSERT_TRUE(read.has_value());
    // Compared as a view: a Json made of the marker would be freed unwiped.
    EXPECT_EQ(std::string_view(read->front().get_ref<const std::string&>()), kMarker);
    // The parsed value does not wipe itself when destroyed, so it is scrubbed while still alive.
    scrub(*read);
  }
  // Cut inside each part: the pieces read so far go with the error.
  for (const std::size_t cut : {text.size() - 2, text.size() - 12, text.size() / 2, std::size_t{30}}) {
    // The text has 268 characters, so the cuts leave 266, 256, 134 and 30: before the two closing
    // braces, just after a comma, two characters into the value under `x`, and 24 characters into
    // the first value, which by then holds the full marker.
    EXPECT_FALSE(orv_core::json::parse_wiping(std::string_view(text).substr(0, cut)).has_value()) << cut;
  }
  EXPECT_EQ(watch.unwiped(), 0);
}

}  // namespace
}  // namespace orv_store::portability::format
