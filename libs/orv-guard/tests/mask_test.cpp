#include "orv_guard/mask.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "orv_core/utf8.hpp"

namespace orv_guard::mask {
namespace {

const std::string M(kMask);

TEST(Mask, SecretsAreMaskedAndTheRestKept) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"ls -la /etc", "ls -la /etc"},
      {"app --password=hunter2 x", "app --password=" + M + " x"},
      {"app --token  abc x", "app --token  " + M + " x"},
      {"app --secret \"two words\" x", "app --secret " + M + " x"},
      {"app --password --verbose", "app --password --verbose"},
      {"DB_PASSWORD=s3 ./run", "DB_PASSWORD=" + M + " ./run"},
      {"export my_password='a b'", "export my_password=" + M},
      {"curl -H 'Authorization: Bearer abc.def' x", "curl -H 'Authorization: Bearer " + M + "' x"},
      {"curl -H \"X-Api-Key: k1\" x", "curl -H \"X-Api-Key: " + M + "\" x"},
      {"curl -H 'X-Auth-Token: t1' x", "curl -H 'X-Auth-Token: " + M + "' x"},
      {"wget --header Authorization=abc x", "wget --header Authorization=" + M + " x"},
      {"app --api-key k1 x", "app --api-key " + M + " x"},
      {"app --access-key=k1 x", "app --access-key=" + M + " x"},
      {"git clone https://bob:pw@host/r", "git clone https://bob:" + M + "@host/r"},
      {"git clone https://bob@host/r", "git clone https://bob@host/r"},
      {"curl -u bob:pw http://h", "curl -u bob:" + M + " http://h"},
      {"curl --user bob:pw http://h", "curl --user bob:" + M + " http://h"},
      {"mysql -u root -psecret db", "mysql -u root -p" + M + " db"},
      {"mysqldump -pabc db | gzip", "mysqldump -p" + M + " db | gzip"},
      {"tar -pxf a.tar", "tar -pxf a.tar"},
      {"mysql -p secret", "mysql -p secret"},
      {"mysql --port=3306 -P 1", "mysql --port=3306 -P 1"},
      // Dashes in runs, at the end and after a masked value.
      {"app ---password=x y", "app ---password=x y"},
      {"app --", "app --"},
      {"mysql -p", "mysql -p"},
      {"mysql x-psecret", "mysql x-psecret"},
      {"mysql - -pz", "mysql - -p" + M},
      {"mysql -u r -psecret -", "mysql -u r -p" + M + " -"},
      {"mysql -psecret--pother", "mysql -p" + M},
      {"mysql -u r -psecret---p", "mysql -u r -p" + M},
      {"app --password=a --token=b", "app --password=" + M + " --token=" + M},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secrets(c.in), c.out) << c.in;
}

// A text past the length lowered on the stack is searched without a first
// glance at it: it is masked as the same words are in a short text.
TEST(Mask, LongTextsAreMaskedAsShortOnes) {
  const std::string pad(240, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {" ls -la", " ls -la"},
      {" -P 1 mysql", " -P 1 mysql"},
      {" --password=x y", " --password=" + M + " y"},
      {" mysql -u r -pz", " mysql -u r -p" + M},
      {" https://u:pw@h/", " https://u:" + M + "@h/"},
      {" \u00e9 --token t", " \u00e9 --token " + M},
      {" \xff --token t", " \uFFFD --token " + M},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_secrets(pad + in), pad + out) << in;
  EXPECT_EQ(mask_secrets("mysql -pz " + pad), "mysql -p" + M + " " + pad);
}

TEST(Mask, CutsCountCharactersAndMaskFirst) {
  const std::string exact(200, 'x');
  EXPECT_EQ(mask_limited(exact, 200), exact);
  const std::string over = std::string(199, 'x') + "한";
  EXPECT_EQ(mask_limited(over + "y", 200), over.substr(0, 199) + "\u2026");
  EXPECT_EQ(mask_limited("abc", 0), "\u2026");
  // A secret across the cut is masked before cutting.
  const std::string line = std::string(70, 'a') + " --password=" + std::string(40, 'z');
  const std::string cut = mask_limited(line, 85);
  EXPECT_EQ(cut.find('z'), std::string::npos);
  EXPECT_TRUE(cut.ends_with("\u2022\u2026")) << cut;
  EXPECT_EQ(mask_command("x --token t", CommandTextMode::Masked), "x --token " + M);
  EXPECT_EQ(mask_command("x --token t", CommandTextMode::Hash), std::nullopt);
  EXPECT_EQ(mask_command("x --token t", CommandTextMode::Full), "x --token t");
}

// A hit's text, long or short, is shown as the whole masked text when that
// has at most the limit's characters, else as its first characters but one
// and the cut mark: texts of one- to four-byte characters and stray bytes,
// about four bytes a character around the limit, held to that definition.
TEST(Mask, LimitedIsTheMaskedTextCut) {
  const std::vector<std::string> pieces = {"a", "b ", "-", "\u00e9", "\ud55c", "\U0001F600", "\xff", "\xe0\x80",
                                           " --token t", " mysql -pz", " x=1", "://u:p@h"};
  std::mt19937 rng(5);
  for (int n = 0; n < 3000; ++n) {
    const std::size_t limit = rng() % 40;
    std::string text;
    for (std::size_t k = rng() % (6 * limit + 8); text.size() < k;) text += pieces[rng() % pieces.size()];
    const std::string masked = mask_secrets(text);
    const bool within = orv_core::utf8::first_chars(masked, limit).size() == masked.size();
    const std::string cut =
        limit == 0 ? std::string(kCut) : std::string(orv_core::utf8::first_chars(masked, limit - 1)) + std::string(kCut);
    EXPECT_EQ(mask_limited(text, limit), within ? masked : cut) << text << " / " << limit;
  }
  // Four-byte characters only, the limit's number of them and one more.
  std::string four;
  for (int k = 0; k < 30; ++k) four += "\U0001F600";
  EXPECT_EQ(mask_limited(four, 30), four);
  EXPECT_EQ(mask_limited(four + "a", 30), four.substr(0, 29 * 4) + std::string(kCut));
}

// A text said to be shown as it is must be what masking and cutting give;
// the plain short texts most hits show are.
TEST(Mask, ShownAsIsOnlyWhenMaskingChangesNothing) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"rm -rf /", 80},
      {"rm -rf /", 8},
      {"rm -rf /", 7},
      {"rm -rf /", 0},
      {"x --token t", 80},
      {"PASSWORD=abc ls", 80},
      {"curl -u bob:pw http://h", 80},
      {"mysql -u root -psecret db", 80},
      {"echo \u00e9t\u00e9", 80},
      {std::string(300, 'a'), 400},
  };
  for (const auto& [text, limit] : cases) {
    if (shown_as_is(text, limit)) {
      EXPECT_EQ(mask_limited(text, limit), text) << text << " / " << limit;
    }
  }
  // Texts made of the bytes that send one to the search, next to each other
  // and at either end: what is passed over must be what masking keeps.
  const std::vector<std::string> pieces = {"-", "--", "p", "P", "-p", "-P", "=", ":", "a", " ", "\u00e9", "x=1",
                                           "u:", "-u", "rm", "/", "pass", "mysql", "://", "@", "\t"};
  std::mt19937 rng(11);
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    for (std::size_t k = 1 + rng() % 8; k > 0; --k) text += pieces[rng() % pieces.size()];
    if (shown_as_is(text, 80)) {
      EXPECT_EQ(mask_limited(text, 80), text) << text;
    }
  }
  EXPECT_TRUE(shown_as_is("rm -rf /", 80));
  EXPECT_TRUE(shown_as_is("rm -rf /", 8));
  EXPECT_TRUE(shown_as_is("a - p -x q-", 80));
  for (const std::string text : {"mysql -psecret", "MySQL -Psecret -pk", "x --pass p", "A_TOKEN=t", "curl -u a:b h",
                                  "http://a:b@h", "\u00e9"}) {
    EXPECT_FALSE(shown_as_is(text, 80)) << text;
  }
  EXPECT_FALSE(shown_as_is("rm -rf /", 7));
  EXPECT_FALSE(shown_as_is("x --token t", 80));
}

// Short plain texts are passed over unsearched; the same texts made long and
// given a foreign letter, which sends them to every pattern, must have
// nothing found in them.
TEST(Mask, PlainTextsPassedOverHoldNoSecret) {
  const std::string tail = " " + std::string(200, 'y') + " \u00e9";
  for (const std::string text :
       {"rm -rf /etc /usr", "mysql -u root db", "mariadb -h h -e x", "curl -X POST http -u bob",
        "app -token t", "export PASSWORD x", "Authorization Bearer abc", "https//bob@host", "a - p", "x-", "-",
        "kubectl delete ns/prod", "git push -f origin main", "ls a,b <c ;d -q"}) {
    EXPECT_TRUE(shown_as_is(text, 80)) << text;
    EXPECT_EQ(mask_secrets(text + tail), text + tail) << text;
  }
  // One byte more than a plain text holds, and it is searched.
  EXPECT_EQ(mask_secrets("mysql -u root -psecret"), "mysql -u root -p" + M);
  EXPECT_EQ(mask_secrets("curl -u bob:pw h"), "curl -u bob:" + M + " h");
  EXPECT_EQ(mask_secrets("TOKEN=t ls"), "TOKEN=" + M + " ls");
  EXPECT_EQ(mask_secrets("x --token t"), "x --token " + M);
  // The pair across two eight-byte steps.
  EXPECT_EQ(mask_secrets("mysql  -psecret"), "mysql  -p" + M);
  EXPECT_EQ(mask_secrets("x      --token t"), "x      --token " + M);
  EXPECT_FALSE(shown_as_is("rm -rf /etc /usr é", 80));
}

// ASCII texts, short and long, are searched only by the patterns whose words
// they hold; a foreign letter and a blank before a text send it to every
// pattern and begin no match, so both ways must mask alike.
TEST(Mask, PatternsPassedOverCouldNotHaveMatched) {
  const std::vector<std::string> pieces = {
      " ", "  ", "\t", "\n", "\v", "=", ":", "-", "--", "-p", "-P", "-u", "--user", "@", "://", "'", "\"", "|", ";",
      "x", "Ab9", "_", "=\"v w\"", "pass", "PASSWORD", "passwd", "secret", "Token", "api", "_KEY", "apikey",
      "api-key", "access-key", "--access", "authorization", "Bearer ", "x-api-key", "X-Auth-Token", "curl", "mysql",
      "mariadb-dump", "https", "-print", "3-pip", "--prefix", "(", "/", "&", "MySQL", "MARIADB", "\r", "'v w'",
      "---", "Api_Key", "9", "xsecret_"};
  const auto expect_alike = [](const std::string& text) {
    const std::string foreign = "\u00e9 ";
    EXPECT_EQ(foreign + mask_secrets(text), mask_secrets(foreign + text)) << text;
  };
  std::mt19937 rng(7);
  for (int n = 0; n < 3000; ++n) {
    // Most are short; one in six is past the short texts' bound.
    const std::size_t size = n % 6 == 0 ? 60 + rng() % 200 : 2 + rng() % 12;
    std::string text;
    for (std::size_t k = 0; k < size; ++k) text += pieces[rng() % pieces.size()];
    expect_alike(text);
  }
  const std::string filler = std::string(300, 'y') + " ";
  for (const std::string secret :
       {"app --password=hunter2", "DB_TOKEN=s3", "curl -H 'Authorization: Bearer abc'", "https://bob:pw@host/r",
        "curl -u bob:pw http://h", "mysql -u root -psecret", "X-Api-Key: k1", "MY_API_KEY=k1 mysql -p'a b'",
       "mysql --host=h PASSWORD=\"a b\"-pk1", "x;MySQL\t-p\"a b\"-pc -p'd' -pe", "(mariadb -pk1)"}) {
    for (const std::string& text : {filler + secret, secret + " " + filler, filler + secret + " " + filler}) {
      EXPECT_NE(mask_secrets(text).find(M), std::string::npos) << text;
      expect_alike(text);
    }
  }
}

TEST(Mask, ALongCommandSegmentIsStillMasked) {
  // The curl pattern scans the whole segment after "curl"; whether it decides
  // or gives up (the mask alone), the password never shows.
  std::string hostile = "curl";
  for (int k = 0; k < 200'000; ++k) hostile += " x";
  const std::string out = mask_secrets(hostile + " -u a:b");
  EXPECT_TRUE(out == M || out.ends_with("a:" + M)) << out.size();
}

TEST(Mask, ForeignBytesAreReplacedBeforeTheSearches) {
  // Callers outside the check pass terminal bytes as they came.
  const std::string masked = mask_secrets("Password=abc \xff mysql -u root -psecret");
  EXPECT_EQ(masked.find("abc"), std::string::npos);
  EXPECT_EQ(masked.find("secret"), std::string::npos);
  EXPECT_EQ(masked.find('\xff'), std::string::npos);
  EXPECT_NE(masked.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(Mask, DigestsAreOfTheExactBytes) {
  EXPECT_EQ(sha256_hex(command_sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_NE(command_sha256("ls"), command_sha256("ls "));
  model::Digest d{};
  d[0] = 0x0a;
  EXPECT_EQ(sha256_hex(d).substr(0, 4), "0a00");
  EXPECT_EQ(sha256_hex(d).size(), 64u);
}

}  // namespace
}  // namespace orv_guard::mask
