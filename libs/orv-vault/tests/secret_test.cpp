// Secret buffers are zero when their memory goes back to the allocator. The
// test binary's operator delete looks for a marker in every block it frees
// while a watch is on.
#include "orv_vault/secret.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fixtures.hpp"
#include "orv_vault/crypto.hpp"
#include "orv_vault/types.hpp"

namespace {

// Gates the search: blocks freed outside a watch are not inspected, so test setup and gtest's own
// strings do not count.
std::atomic<bool> g_watching{false};
std::atomic<int> g_leaks{0};
// Built at run time from pieces, so no literal holds it whole.
char g_marker[17];

// Has to run before std::free, while the block is still readable. It searches the usable size
// malloc reports, which can exceed the size asked for, so bytes left in spare capacity are found
// too. The marker must be built before a watch starts: while g_marker is still zero, any 16 zero
// bytes would match.
void check_block(void* p) {
  if (p == nullptr || !g_watching.load(std::memory_order_relaxed)) return;
  const std::size_t size = malloc_usable_size(p);
  if (memmem(p, size, g_marker, 16) != nullptr) g_leaks.fetch_add(1);
}

// malloc(0) may return null, so a zero size asks for one byte and null can only mean failure.
void* allocate(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
// Plain, array, nothrow and sized deletes are all replaced, so whichever of these forms a release
// uses, it passes through check_block.
void operator delete(void* p, const std::nothrow_t&) noexcept {
  check_block(p);
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  check_block(p);
  std::free(p);
}
void operator delete(void* p) noexcept {
  check_block(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  check_block(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  check_block(p);
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  check_block(p);
  std::free(p);
}

namespace {

using namespace orv_vault;

// The first letter is 'a', so a zero first byte means the marker is not built yet. Steps of 7
// modulo 26 give a, h, o, v, c and so on, 16 different letters. The array is static storage, so it
// never passes through operator delete itself.
std::string_view marker() {
  if (g_marker[0] == 0) {
    for (int i = 0; i < 16; ++i) g_marker[i] = static_cast<char>('a' + (i * 7) % 26);
  }
  return {g_marker, 16};
}

class Watch {
 public:
  Watch() {
    // The count is cleared before watching starts, so each watch begins at zero.
    g_leaks = 0;
    g_watching = true;
  }
  ~Watch() { g_watching = false; }
  int leaks() const { return g_leaks.load(); }
};

TEST(SecretBytes, CopiesMovesAndGrowthLeaveNothingBehind) {
  const auto m = marker();
  Watch watch;
  {
    SecretBytes a(m);
    SecretBytes b = a;  // independent copy
    SecretBytes c = std::move(a);
    for (int i = 0; i < 10; ++i) b.append(m);  // several reallocations
    // Shortening to 3 bytes must not leave the other 13 in the block when it is freed.
    c.truncate(3);
    SecretString s(m);
    SecretString t = s;
    s = SecretString();
    EXPECT_EQ(t.view(), m);
    EXPECT_TRUE(a.empty());
  }
  EXPECT_EQ(watch.leaks(), 0);
}

TEST(SecretBytes, CredentialSecretIsWipedWhenReleased) {
  const auto m = marker();
  Watch watch;
  {
    types::CredentialSecret secret;
    secret.password.emplace(m);
    secret.private_key.emplace(m);
    secret.passphrase.emplace(m);
    secret.certificate.emplace(m);
    secret.login_password.emplace(m);
    const types::CredentialSecret copy = secret;
    EXPECT_EQ(copy.password->view(), m);
  }
  EXPECT_EQ(watch.leaks(), 0);
}

TEST(SecretBytes, SecretsReadFromTheVaultAreWipedWhenReleased) {
  fixtures::Dir dir;
  auto vault = fixtures::make_vault(dir.path(), fixtures::memory_store(), /*require_master=*/false);
  vault->load();
  auto in = fixtures::input("srv", "root", types::VaultKind::Password);
  in.secret.emplace(marker());
  in.note = "n";
  // Saved before the watch starts, so only reading back is measured.
  const auto saved = vault->save(std::move(in));
  ASSERT_TRUE(saved);
  Watch watch;
  {
    auto secret = vault->get_secret(saved->id);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->password->view(), marker());
    // Sealed under a fresh random key that the vault does not hold, so opening fails and the
    // failure path is watched as well.
    auto revealed = vault->open_aux("x", crypto::seal(crypto::random_key().span(), marker(), "x"));
    EXPECT_FALSE(revealed);
  }
  EXPECT_EQ(watch.leaks(), 0);
}

TEST(SecretBytes, EqualityComparesAllBytes) {
  EXPECT_TRUE(equal(SecretBytes(std::string_view("abc")).span(), SecretBytes(std::string_view("abc")).span()));
  EXPECT_FALSE(equal(SecretBytes(std::string_view("abc")).span(), SecretBytes(std::string_view("abd")).span()));
  EXPECT_FALSE(equal(SecretBytes(std::string_view("abc")).span(), SecretBytes(std::string_view("ab")).span()));
  EXPECT_TRUE(SecretString() == SecretString(""));
}

}  // namespace
