/*
 * Checks how an agent is asked for its identities, from raw answer bytes up to the list and its
 * JSON form. request_identities() is driven over a socket pair with hand-built answers, while
 * list_identities() runs against a real agent, with ssh-add's own listing as the reference, and
 * against CannedAgent, which gives one fixed reply. Ordering and the description of single
 * identities are checked on blobs taken from generated keys, without an agent.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "agent_protocol.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/agent.hpp"
#include "orv_core/base64.hpp"
#include "peer_helpers.hpp"

namespace orv_ssh::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using agent::Identity;
using agent::protocol::Error;
using test_support::read_file;

// A public key line reads "type base64 comment"; the second field, decoded, is the blob an agent
// would list. Text that does not decode gives an empty string.
std::string blob_of(const KeyPair& key) {
  std::istringstream line(key.public_line);
  std::string type, b64;
  line >> type >> b64;
  auto raw = orv_core::base64::decode(b64);
  return raw ? std::string(raw->view()) : std::string();
}

std::string frame(std::string_view body) {
  // Four bytes are reserved for the big-endian length and filled in below; a body of 5 bytes gives
  // 00 00 00 05.
  std::string out(4, '\0');
  const auto n = static_cast<std::uint32_t>(body.size());
  out[0] = static_cast<char>(n >> 24);
  out[1] = static_cast<char>(n >> 16);
  out[2] = static_cast<char>(n >> 8);
  out[3] = static_cast<char>(n);
  return out + std::string(body);
}

// An agent on a socket of its own that answers every connection's first
// request with `reply` (nothing at all when empty) and then holds the
// connection open until it goes.
class CannedAgent {
 public:
  // The socket is bound and listening before the thread starts, so a client can connect as soon as
  // the constructor returns, even if accept() has not been reached yet.
  CannedAgent(const std::filesystem::path& dir, std::string reply) : path_((dir / "canned.sock").string()) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the array holds leaves the last zero of the cleared address in
    // place, so the path stays terminated.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::jthread([this, reply = std::move(reply)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // An identities request is exactly five bytes: four of length and one of type. MSG_WAITALL
      // keeps a split request from being taken for a short one.
      char req[5];
      if (::recv(c, req, sizeof req, MSG_WAITALL) == 5 && !reply.empty()) {
        [[maybe_unused]] auto n = ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      char drain;
      // Waiting for the client to close keeps the connection open, so an empty reply looks like a
      // silent agent and not like one that hung up.
      while (::recv(c, &drain, 1, 0) > 0) {
      }
      ::close(c);
    });
  }
  // Shutting down the listening socket wakes an accept() still waiting; otherwise joining the
  // thread would never end. A connection already accepted is not touched and ends when its client
  // closes it.
  ~CannedAgent() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  std::vector<agent::Target> targets() const { return {{agent::Target::Kind::Path, path_}}; }

 private:
  std::string path_;
  int fd_ = -1;
  // Declared last, so it is destroyed, and thereby joined, before the members the thread reaches
  // through `this`.
  std::jthread thread_;
};

class AgentIdentities : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  const plan::AgentSource auto_{plan::AgentSourceName::Auto};
};

TEST_F(AgentIdentities, ListsTheAgentsIdentitiesInItsOrder) {
  Agent running;
  ASSERT_TRUE(running.start());
  const std::vector<agent::Target> targets{{agent::Target::Kind::Path, running.socket().string()}};
  // An agent without keys is a success with an empty list, not a failure.
  auto empty = agent::list_identities(auto_, targets);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->label, running.socket().string());
  EXPECT_TRUE(empty->identities.empty());

  TempDir dir;
  test_support::UserCa ca(dir.path());
  const KeyPair ed = make_key(dir.path(), "id_ed", "ed25519");
  const KeyPair certified = make_key(dir.path(), "id_certified", "ed25519");
  const KeyPair rsa = make_key(dir.path(), "id_rsa", "rsa");
  const KeyPair ec = make_key(dir.path(), "id_ec", "ecdsa");
  // Signing has to come before the keys are added, since ssh-add looks for the certificate file
  // beside the private key at that moment.
  ASSERT_TRUE(ca.sign(certified, {.identity = "cert-one", .principals = {"alice", "bob"}}));
  for (const KeyPair* k : {&ed, &certified, &rsa, &ec}) ASSERT_TRUE(running.add(*k));

  auto listed = agent::list_identities(auto_, targets);
  ASSERT_TRUE(listed) << listed.error().message;
  // ssh-add puts a key's certificate right after the key.
  ASSERT_EQ(listed->identities.size(), 5u);

  // The agent's own account: "<bits> <fingerprint> <comment> (<TYPE>)" per line.
  const auto log = dir.path() / "list.log";
  {
    ScopedEnv sock("SSH_AUTH_SOCK", running.socket().string());
    ASSERT_TRUE(run({"ssh-add", "-l", "-E", "sha256"}, &log));
  }
  std::istringstream lines(read_file(log));
  // The five entries are the plain key, the certified key, its certificate, the RSA key and the
  // ECDSA key. The certificate at index 2 shows the type of the key inside it; its own type name
  // is in `cert`.
  std::vector<std::string> types = {"ssh-ed25519", "ssh-ed25519", "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256"};
  // Ed25519 has one fixed size, so no bit count is given for it; the other two must report theirs.
  std::vector<std::optional<std::uint32_t>> bits = {std::nullopt, std::nullopt, std::nullopt, 2048u, 256u};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    std::string size, fp, comment;
    // Each line is read by words, so the comment must be free of spaces; the type in parentheses
    // is skipped with the rest of the line.
    lines >> size >> fp >> comment;
    lines.ignore(1000, '\n');
    const agent::IdentityInfo& id = listed->identities[i];
    EXPECT_EQ(id.fingerprint, fp);
    EXPECT_EQ(id.comment, comment);
    EXPECT_EQ(id.type, types[i]);
    EXPECT_EQ(id.bits, bits[i]);
    EXPECT_EQ(id.cert.has_value(), i == 2);
  }
  const agent::IdentityInfo& cert = listed->identities[2];
  ASSERT_TRUE(cert.cert);
  EXPECT_EQ(cert.cert->type, "ssh-ed25519-cert-v01@openssh.com");
  EXPECT_EQ(cert.cert->key_id, "cert-one");
  EXPECT_EQ(cert.cert->principals, (std::vector<std::string>{"alice", "bob"}));
  // A certificate has the fingerprint of the key it certifies, so it equals that of the entry just
  // before it.
  EXPECT_EQ(cert.fingerprint, listed->identities[1].fingerprint);

  const orv_core::Json json = agent::to_json(cert);
  std::vector<std::string> members;
  for (const auto& [k, v] : json.items()) members.push_back(k);
  // The vector comparison checks the order of the members as well as their names, and that `bits`
  // is absent rather than null.
  EXPECT_EQ(members, (std::vector<std::string>{"type", "fingerprint", "comment", "cert"}));
  EXPECT_EQ(json["cert"]["keyId"], "cert-one");
  EXPECT_EQ(agent::to_json(listed->identities[3])["bits"], 2048);
}

TEST_F(AgentIdentities, EmptyCommentAndEd25519BitsAreLeftOut) {
  TempDir dir;
  const KeyPair ed = make_key(dir.path(), "id_ed", "ed25519");
  const agent::IdentityInfo info = agent::identity_info(Identity{blob_of(ed), ""});
  EXPECT_EQ(info.comment, std::nullopt);
  EXPECT_EQ(agent::to_json(info), (orv_core::Json{{"type", "ssh-ed25519"}, {"fingerprint", info.fingerprint}}));
}

TEST_F(AgentIdentities, OrderPutsCertificatesFirst) {
  TempDir dir;
  test_support::UserCa ca(dir.path());
  const KeyPair a = make_key(dir.path(), "a", "ed25519");
  const KeyPair b = make_key(dir.path(), "b", "ed25519");
  ASSERT_TRUE(ca.sign(a));
  ASSERT_TRUE(ca.sign(b));
  // Puts the text of the "-cert.pub" file where the public line would be, so blob_of() decodes the
  // certificate instead of the bare key.
  const auto cert_blob = [&](const KeyPair& k) {
    KeyPair line{k.private_path, read_file(k.private_path.string() + "-cert.pub")};
    return blob_of(line);
  };
  const Identity key_a{blob_of(a), "A"}, cert_b{cert_blob(a), "B"}, key_c{blob_of(b), "C"}, cert_d{cert_blob(b), "D"};
  EXPECT_TRUE(cert_b.is_certificate());
  EXPECT_FALSE(key_a.is_certificate());
  // Certificates move to the front and both groups keep their own order: A, B, C, D becomes B, D,
  // A, C.
  EXPECT_EQ(agent::order_identities({key_a, cert_b, key_c, cert_d}),
            (std::vector<Identity>{cert_b, cert_d, key_a, key_c}));
  // Without certificates nothing moves, which shows that the keys are not sorted by anything else.
  EXPECT_EQ(agent::order_identities({key_c, key_a}), (std::vector<Identity>{key_c, key_a}));
}

TEST_F(AgentIdentities, SilentOrFailingAgents) {
  struct Case {
    std::string reply;
    const char* key;
  };
  // Type 5 is the agent's general failure and type 14 a signature answer, which does not fit the
  // question; both count as giving no key list. The empty reply stands for silence.
  for (const Case& c : {Case{"", "be.ssh.agent.noResponse"}, Case{frame("\x05"), "be.ssh.agent.noKeyList"},
                        Case{frame("\x0e"), "be.ssh.agent.noKeyList"}}) {
    SCOPED_TRACE(c.key);
    TempDir dir;
    CannedAgent canned(dir.path(), c.reply);
    const auto started = std::chrono::steady_clock::now();
    auto r = agent::list_identities(auto_, canned.targets(), 300ms);
    ASSERT_FALSE(r);
    // Each of these agents accepted the connection, so the failure is Refused and not NotFound,
    // even for the silent one.
    EXPECT_EQ(r.error().kind, agent::AgentFailure::Kind::Refused);
    EXPECT_EQ(r.error().message, orv_i18n::Msg(c.key).arg("source", "Automatic").render());
    if (c.reply.empty()) {
      // The silent case must use up the whole limit: an earlier return would mean it failed for
      // some other reason.
      EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    }
  }
  // The program's own limit.
  EXPECT_EQ(agent::kAnswerLimit, 8s);
}

TEST_F(AgentIdentities, AnswersAreCheckedFieldByField) {
  // The count says two, but only one entry follows: the blob "abc" and an empty comment. The
  // explicit length 5 is needed because the literal contains zero bytes.
  const std::string two_entries = std::string("\x0c\0\0\0\2", 5) + "\0\0\0\3abc\0\0\0\0"s;
  struct Case {
    std::string name;
    std::string bytes;  // what the agent sends
    std::optional<Error> error;
    std::size_t count = 0;
  };
  // A zero-length frame has no type byte, so it is malformed. The header 00 04 00 01 announces
  // 262145 bytes, one more than 256 KiB, and must be turned down from the header alone: waiting
  // for the body would give Closed instead. In "entry length past the end" the blob claims 00 00
  // 01 00, or 256 bytes, with nothing behind it. An empty comment is fine, an empty key blob is
  // not.
  const std::vector<Case> cases = {
      {"empty list", frame(std::string("\x0c\0\0\0\0", 5)), std::nullopt, 0},
      {"one entry", frame(std::string("\x0c\0\0\0\1", 5) + "\0\0\0\3abc\0\0\0\2hi"s), std::nullopt, 1},
      {"failure", frame("\x05"), Error::Refused},
      {"zero-length frame", std::string(4, '\0'), Error::Malformed},
      {"frame above the cap", "\x00\x04\x00\x01"s, Error::Malformed},
      {"fewer entries than counted", frame(two_entries), Error::Malformed},
      {"trailing bytes", frame(std::string("\x0c\0\0\0\0!", 6)), Error::Malformed},
      {"entry length past the end", frame(std::string("\x0c\0\0\0\1\0\0\1\0", 9)), Error::Malformed},
      {"empty key blob", frame(std::string("\x0c\0\0\0\1\0\0\0\0\0\0\0\0", 13)), Error::Malformed},
      {"closed mid-header", "\0\0"s, Error::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The answer is queued before the question is asked, so no second thread is needed. Shutting
    // down the writing side then makes a short answer end at once instead of running into the 5 s
    // limit.
    ASSERT_EQ(::send(sv[1], c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));
    ::shutdown(sv[1], SHUT_WR);
    auto r = agent::protocol::request_identities(sv[0], 5s);
    char req[5] = {};
    // The request must have gone out in every case, failures included: 00 00 00 01 0b.
    EXPECT_EQ(::recv(sv[1], req, sizeof req, 0), 5);
    EXPECT_EQ(std::string(req, 5), frame("\x0b"));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->size(), c.count);
    }
    ::close(sv[0]);
    ::close(sv[1]);
  }
}

}  // namespace
}  // namespace orv_ssh::testing
