#include "orv_guard/tokenize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace orv_guard::tokenize {
namespace {

// Tokens as short texts: words as written ("\x01" shown as "?"), operators
// as "op:N", redirections as "r:OP".
std::vector<std::string> show(std::string_view line, bool* unterminated = nullptr) {
  Vars vars;
  const Lexed lexed = lex(line, vars);
  if (unterminated != nullptr) *unterminated = lexed.unterminated;
  std::vector<std::string> out;
  for (const Tok& tok : lexed.tokens) {
    if (const W* w = tok.word()) {
      std::string text = w->text;
      for (char& c : text) {
        if (c == kIndeterminate) c = '?';
      }
      out.push_back(text);
    } else if (tok.kind == Tok::Kind::Op) {
      out.push_back("op:" + std::to_string(static_cast<int>(tok.op)));
    } else {
      out.push_back("r:" + tok.text);
    }
  }
  return out;
}

using V = std::vector<std::string>;

TEST(Lex, WordsOperatorsAndRedirections) {
  const struct {
    const char* line;
    V tokens;
  } cases[] = {
      {"", {}},
      {"  # only a comment", {}},
      {"echo 'a;b' \"c|d\"", {"echo", "a;b", "c|d"}},
      {"rm$IFS-rf$IFS/", {"rm", "-rf", "/"}},
      {"\"rm$IFS-rf\"", {"rm -rf"}},
      {"A=/tmp; rm -rf $A", {"A=/tmp", "op:0", "rm", "-rf", "/tmp"}},
      {"rm -rf $B", {"rm", "-rf", "?"}},
      {"echo x 2>/dev/null 1>&2", {"echo", "x", "r:>", "/dev/null", "r:>&", "2"}},
      {"echo x 2 >y", {"echo", "x", "2", "r:>", "y"}},
      {"ls -l;; ls", {"ls", "-l", "op:0", "ls"}},
      {"a |& b", {"a", "op:3", "b"}},
      {"a && b || c & d", {"a", "op:1", "b", "op:2", "c", "op:4", "d"}},
      {"(a)", {"op:6", "a", "op:7"}},
      {"cat <<EOF\nrm -rf /\nEOF\nls", {"cat", "r:<<", "EOF", "op:5", "ls"}},
      {"cat <<-EOF\nrm -rf /\n\t\tEOF\nls", {"cat", "r:<<-", "EOF", "op:5", "ls"}},
      {"cat <<< 'x' &>> log", {"cat", "r:<<<", "x", "r:&>>", "log"}},
      {"echo $(rm -rf /)", {"echo", "?"}},
      {"echo $((1+2))", {"echo", "?"}},
      {"echo $'\\x41\\n'", {"echo", "A\n"}},
      {"echo \"$'x'\"", {"echo", "$'x'"}},
      {"echo a#b #c", {"echo", "a#b"}},
      {"r\\\nm x", {"rm", "x"}},
      {"\\rm 'r'm $'\\x72m'", {"rm", "rm", "rm"}},
      {"echo $HOME ${HOME}", {"echo", "$HOME", "$HOME"}},
      {"echo ${A:-x} $1 $@", {"echo", "?", "?", "?"}},
      {"diff <(ls a) >(wc)", {"diff", "?", "?"}},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.line), c.tokens) << c.line;
}

TEST(Lex, AWordEndsWhereItsPlainRunEndsWhateverItsLength) {
  // Words of every length up to past a new word's own room, each followed by
  // each kind of byte that ends or continues a plain run, and near the end
  // of the line or far from it.
  // "#", "%", "!" and a control byte stop a block's reading of the run, and
  // the word goes on.
  const std::vector<std::string> pieces = {"a", "-", "/", ".", "9", "=", "#", "\xc3\xa9", "%", "@",
                                           ":", ",", "+", "_", "!", "\x1b"};
  const struct {
    const char* after;
    V tokens;  // "W" is the word
  } followers[] = {
      {"", {"W"}},
      {" x", {"W", "x"}},
      {"\tx", {"W", "x"}},
      {";x", {"W", "op:0", "x"}},
      {"|x", {"W", "op:3", "x"}},
      {"&", {"W", "op:4"}},
      {")", {"W", "op:7"}},
      {">x", {"W", "r:>", "x"}},
      {"<x", {"W", "r:<", "x"}},
      {"'q'", {"Wq"}},
      {"\"q\"", {"Wq"}},
      {"$V", {"W?"}},
      {"\\z", {"Wz"}},
      {"*", {"W*"}},
      {"{a}", {"W{a}"}},
      {"`true`", {"W?"}},
      {" 'quoted' and a tail of words well past the room", {"W", "quoted", "and", "a", "tail", "of", "words", "well",
                                                          "past", "the", "room"}},
  };
  for (std::size_t length = 1; length <= 40; ++length) {
    // A two-byte letter is not cut in half: the word may be a byte longer.
    std::string word = "w";
    for (std::size_t k = 0; word.size() < length; ++k) word += pieces[k % pieces.size()];
    for (const auto& f : followers) {
      V expected = {"echo"};
      for (std::string t : f.tokens) {
        if (t.starts_with('W')) t.replace(0, 1, word);
        expected.push_back(t);
      }
      const std::string line = "echo " + word + f.after;
      EXPECT_EQ(show(line), expected) << line;
    }
  }
}

TEST(Lex, QuotesAndHereDocumentDelimitersAsBashReadsThem) {
  const struct {
    const char* line;
    V tokens;
  } cases[] = {
      // A string to translate is a double-quoted one; in double quotes "$" stays.
      {"$\"rm\" -rf /", {"rm", "-rf", "/"}},
      {"a$\"b c\"d \"x$\"y\"z\"", {"ab cd", "x$yz"}},
      {"A=1; echo $\"$A\"", {"A=1", "op:0", "echo", "1"}},
      // \u and \U take up to four and eight hex digits; with none they stay.
      {"$'\\u0072\\U0000006d' $'\\u72m' $'\\u' $'\\U'", {"rm", "rm", "\\u", "\\U"}},
      {"$'\\u00e9\\U0001F600'", {"\xc3\xa9\xf0\x9f\x98\x80"}},
      {"$'\\ud800\\UFFFFFFFF'", {"\xef\xbf\xbd\xef\xbf\xbd"}},
      // A NUL ends the quote's text; an escape bash does not know keeps its backslash.
      {"$'r\\x00q'm $'a\\0b'c $'x\\u0000y'", {"rm", "ac", "x"}},
      {"$'\\q' $'\\c' $'\\cAr'm $'\\x' $'\\?'", {"\\q", "\\c", "rm", "\\x", "?"}},
      // The delimiter is the word as written, quotes removed, nothing expanded.
      {"x=E; cat <<$x\nE\n$x\nrm -rf /", {"x=E", "op:0", "cat", "r:<<", "$x", "op:5", "rm", "-rf", "/"}},
      {"cat <<\"$x\"\na\n$x\nls", {"cat", "r:<<", "$x", "op:5", "ls"}},
      {"cat <<$'\\x41b'\nc\nAb\nls", {"cat", "r:<<", "Ab", "op:5", "ls"}},
      {"cat <<$\"E\"\nE\nls", {"cat", "r:<<", "E", "op:5", "ls"}},
      {"cat <<a\\$b\na$b\nls", {"cat", "r:<<", "a$b", "op:5", "ls"}},
      {"cat <<$(echo E)\nE\n$(echo E)\nls", {"cat", "r:<<", "$(echo E)", "op:5", "ls"}},
      // Digits glued after a redirection's target are that target, not a
      // descriptor: ">&2>x" is two redirections.
      {"echo a >&2>/dev/null", {"echo", "a", "r:>&", "2", "r:>", "/dev/null"}},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.line), c.tokens) << c.line;
}

TEST(Lex, ADelimiterTakenForADescriptorIsASyntaxErrorNotAFault) {
  // The shell refuses these; reading them ends without a throw, flagged.
  for (const char* line : {"cat <<2<<E\n$x\n2\nE", "cat <<2<<E\n$(x)\n", "echo a >2>/dev/null",
                           "echo a 2>3>/dev/null"}) {
    bool unterminated = false;
    show(line, &unterminated);
    EXPECT_TRUE(unterminated) << line;
  }
}

TEST(Lex, WordFlags) {
  Vars vars;
  const Lexed lexed = lex("echo {a,b} {a} { a,b } {1..3} *.log `id` \"q\"", vars);
  std::vector<bool> brace, glob, dynamic, quoted;
  std::vector<std::vector<std::string>> subs;
  for (const Tok& tok : lexed.tokens) {
    const W& w = tok;
    brace.push_back(w.brace);
    glob.push_back(w.glob);
    dynamic.push_back(w.dynamic);
    quoted.push_back(w.quoted);
    subs.push_back(w.subs);
  }
  // echo, {a,b}, {a}, {, a,b, }, {1..3}, *.log, `id`, "q"
  EXPECT_EQ(brace,
            (std::vector<bool>{false, true, false, false, false, false, true, false, false, false}));
  EXPECT_EQ(glob,
            (std::vector<bool>{false, false, false, false, false, false, false, true, false, false}));
  EXPECT_TRUE(dynamic[8]);
  EXPECT_EQ(subs[8], (std::vector<std::string>{"id"}));
  EXPECT_TRUE(quoted[9]);
  EXPECT_FALSE(quoted[0]);
}

TEST(Lex, BraceRunsAreReadOnceAndStillToldApart) {
  // Words whose braces share one look-ahead: each "{" still answers as if read alone.
  for (const auto& [word, brace] : std::vector<std::pair<std::string, bool>>{
           {"{{a,b}", true}, {"{a}{b}", false}, {"{a}{b,c}", true}, {"{,{a}", true},
           {"x{a..{b}", true}, {"{{{{", false}, {"{a{b..c}", true}, {"{a,b}{", true},
           {"{a}{,", false}, {"{.}{..}", true}}) {
    Vars vars;
    const Lexed lexed = lex(word, vars);
    ASSERT_EQ(lexed.tokens.size(), 1u) << word;
    EXPECT_EQ(lexed.tokens[0].brace, brace) << word;
  }
  // A run of 65,536 braces is one look-ahead, not one per brace.
  Vars vars;
  EXPECT_FALSE(lex(std::string(65536, '{'), vars).tokens[0].brace);
}

TEST(Lex, SubstitutionBodiesAreKeptForTheNormaliser) {
  Vars vars;
  const Lexed a = lex("echo $(rm -rf \"/(x)\" ')' )", vars);
  EXPECT_EQ(a.tokens[1].subs, (std::vector<std::string>{"rm -rf \"/(x)\" ')' "}));
  const Lexed b = lex("echo `rm \\`x\\``", vars);
  EXPECT_EQ(b.tokens[1].subs, (std::vector<std::string>{"rm `x`"}));
}

// A body is the text between its parentheses whatever it holds, with the
// bytes that nest, quote or escape at every place in a block, inside an
// expansion or arithmetic, and left open.
TEST(Lex, SubstitutionBodiesAreTheirTextWhereverTheirBytesFall) {
  const std::string inner = "a \"(x\\\")\" ')' (y) \\) `b` \"q\\\\\" z";
  for (std::size_t pad = 0; pad < 40; ++pad) {
    const std::string body = std::string(pad, 'p') + inner + std::string(pad % 7, 's');
    const struct {
      std::string line;
      bool unterminated;
    } cases[] = {
        {"echo $(" + body + ") tail", false},
        {"echo ${X:-$(" + body + ")} tail", false},
        {"echo $(( $(" + body + ") + 1 )) tail", false},
        {"echo $(" + body, true},
        {"echo ${X:-$(" + body, true},
    };
    for (const auto& c : cases) {
      Vars vars;
      const Lexed lexed = lex(c.line, vars);
      EXPECT_EQ(lexed.unterminated, c.unterminated) << c.line;
      ASSERT_GE(lexed.tokens.size(), 2u) << c.line;
      EXPECT_EQ(lexed.tokens[1].subs, std::vector<std::string>{body}) << c.line;
    }
  }
}

TEST(Lex, UnclosedPartsKeepTheirTokensAndSayTheLineIsUnterminated) {
  for (const char* line : {"echo \"unclosed", "echo 'x", "echo $(ls", "echo `ls", "echo ${A",
                           "echo $'x", "diff <(ls"}) {
    bool unterminated = false;
    const V tokens = show(line, &unterminated);
    EXPECT_TRUE(unterminated) << line;
    ASSERT_GE(tokens.size(), 2u) << line;
    EXPECT_EQ(tokens[0], std::string(line, 4)) << line;
  }
  bool unterminated = true;
  show("echo fine", &unterminated);
  EXPECT_FALSE(unterminated);
}

TEST(Lex, AssignmentsCountOnlyInCommandPosition) {
  Vars vars;
  lex("if true; then A=1 echo x; fi; echo B=2; C=$(id)", vars);
  EXPECT_EQ(vars.at("A"), "1");
  EXPECT_FALSE(vars.contains("B"));
  EXPECT_EQ(vars.at("C"), std::string(1, kIndeterminate));
  EXPECT_TRUE(is_assign("_x1=y"));
  EXPECT_FALSE(is_assign("=y"));
  EXPECT_FALSE(is_assign("1x=y"));
  EXPECT_FALSE(is_assign("a-b=y"));
  // A name that runs to the end, or is the whole word, assigns nothing.
  EXPECT_FALSE(is_assign("name"));
  EXPECT_FALSE(is_assign(""));
  EXPECT_TRUE(is_assign("a="));
  EXPECT_TRUE(is_assign("a=b=c"));
  EXPECT_TRUE(is_assign("a+=b"));
  EXPECT_FALSE(is_assign("a+b=c"));
  EXPECT_FALSE(is_assign("a+"));
  EXPECT_FALSE(is_assign("+=b"));
}

// What a command does with its words is read the same after a command
// whose arguments, and redirection, nothing asked about.
TEST(Lex, CommandsReadTheirWordsAfterPlainArguments) {
  const std::string plain = "echo a b > f c; ";
  const std::string indeterminate(1, kIndeterminate);
  const struct {
    std::string line;
    std::vector<std::pair<std::string, std::string>> set;
  } cases[] = {
      {"export A=1 B=2", {{"A", "1"}, {"B", "2"}}},
      {"declare D=4", {{"D", "4"}}},
      {"read -r X <<< 'v w'", {{"X", "v w"}}},
      {"printf -v P %s y", {{"P", indeterminate}}},
      {"set -- p q", {{"1", "p"}, {"2", "q"}}},
  };
  for (const auto& c : cases) {
    Vars vars;
    lex(plain + c.line, vars);
    for (const auto& [name, value] : c.set) {
      ASSERT_TRUE(vars.contains(name)) << c.line << " " << name;
      EXPECT_EQ(vars.at(name), value) << c.line << " " << name;
    }
  }
  Vars vars;
  const Lexed doc = lex(plain + "cat <<E x\nbody\nE\n", vars);
  bool found = false;
  for (const Tok& tok : doc.tokens) {
    if (tok.doc && tok.text == "<<") found = *tok.doc == "body\n";
  }
  EXPECT_TRUE(found);
  const Lexed function = lex(plain + "function g { ls; }", vars);
  EXPECT_EQ(function.functions, (std::vector<std::pair<std::string, std::string>>{{"g", " ls; "}}));
}

// A split word's first field can be the "let" that makes the fields after
// it arithmetic, which evaluates a value the line computed.
TEST(Lex, FieldsAfterASplitLetAreArithmetic) {
  Vars vars;
  EXPECT_TRUE(lex("y=$(id); c='let y'; $c", vars).runs_unknown);
  vars.clear();
  EXPECT_FALSE(lex("y=$(id); c='echo y'; $c", vars).runs_unknown);
}

// An assignment by its definition: the text before the first "=" (or the
// "+=" it ends) is a name.
bool assigns_by_definition(std::string_view t) {
  const std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  const std::size_t end = eq > 0 && t[eq - 1] == '+' ? eq - 1 : eq;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (end == 0 || !letter(t[0])) return false;
  return std::all_of(t.begin() + 1, t.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

TEST(Lex, RandomWordsAssignByTheDefinition) {
  const std::vector<std::string> pieces = {"a", "Z", "_", "9", "=", "+", "-", "/", ".", "\xc3\xa9", "$"};
  std::mt19937 random(7);
  for (int n = 0; n < 20000; ++n) {
    std::string word;
    const std::size_t length = 1 + random() % 8;
    for (std::size_t k = 0; k < length; ++k) word += pieces[random() % pieces.size()];
    EXPECT_EQ(is_assign(word), assigns_by_definition(word)) << word;
  }
}

// The lexer tells a command's first word from the block it read it from:
// random words at every place against a block's end and the line's, and
// with an "=" in the block past the word or none.
TEST(Lex, RandomCommandWordsAssignByTheDefinition) {
  const std::vector<std::string> pieces = {"a", "Z", "_", "9", "=", "+", "-", "/", ".", "\xc3\xa9", "%"};
  const std::vector<std::string> before = {"", "x; ", "echo 0123456789abc; "};
  const std::vector<std::string> after = {"", " y", " -o k=v", "|z", " 0123456789abcdefghij"};
  std::mt19937 random(11);
  for (int n = 0; n < 20000; ++n) {
    std::string word;
    const std::size_t length = 1 + random() % 20;
    for (std::size_t k = 0; k < length; ++k) word += pieces[random() % pieces.size()];
    const std::string line = before[random() % before.size()] + word + after[random() % after.size()];
    Vars vars;
    lex(line, vars);
    const bool assigns = assigns_by_definition(word);
    const std::size_t eq = word.find('=');
    const std::size_t end = assigns && word[eq - 1] == '+' ? eq - 1 : eq;
    EXPECT_EQ(vars.size(), assigns ? 1u : 0u) << line;
    if (assigns) {
      EXPECT_TRUE(vars.contains(word.substr(0, end))) << line;
    }
  }
}

TEST(Lex, UnquotedExpansionsSplitAtTheSeparators) {
  const struct {
    const char* line;
    V tokens;
  } cases[] = {
      {"X=\"rm -rf /\"; $X", {"X=rm -rf /", "op:0", "rm", "-rf", "/"}},
      {"IFS=,; X=rm,-rf,/; $X", {"IFS=,", "op:0", "X=rm,-rf,/", "op:0", "rm", "-rf", "/"}},
      {"X=\"a  b\"; echo x$X.y", {"X=a  b", "op:0", "echo", "xa", "b.y"}},
      {"X=\" a \"; echo [$X]", {"X= a ", "op:0", "echo", "[", "a", "]"}},
      // Not in quotes, an assignment's value or a redirection's target.
      {"X=\"a b\"; Y=$X; echo \"$X\" $Y", {"X=a b", "op:0", "Y=a b", "op:0", "echo", "a b", "a", "b"}},
      {"X=\"a b\"; cat > $X", {"X=a b", "op:0", "cat", "r:>", "a b"}},
      // An empty IFS splits nothing; one the line cannot know splits anywhere.
      {"IFS=; X=\"a b\"; echo $X", {"IFS=", "op:0", "X=a b", "op:0", "echo", "a b"}},
      {"IFS=$Z; X=\"a b\"; echo $X", {"IFS=?", "op:0", "X=a b", "op:0", "echo", "?"}},
      // The last field is no descriptor number of a redirection after it.
      {"X=\"a 2\"; echo $X>f", {"X=a 2", "op:0", "echo", "a", "2", "r:>", "f"}},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.line), c.tokens) << c.line;

  // What the line computes is told from what its environment holds.
  Vars vars;
  const Lexed lexed = lex("C=$(id); echo $C $Z `id`", vars);
  std::vector<bool> computed;
  for (const Tok& tok : lexed.tokens) {
    if (const W* w = tok.word()) computed.push_back(w->computed);
  }
  EXPECT_EQ(computed, (std::vector<bool>{true, false, true, false, true}));
}

TEST(Lex, ExpansionsStopAtTheirBudget) {
  // Each assignment doubles the last: 2^20 bytes past the budget.
  std::string line = "A0=xx";
  for (int k = 1; k <= 20; ++k) line += "; A" + std::to_string(k) + "=$A" + std::to_string(k - 1) + "$A" + std::to_string(k - 1);
  line += "; echo $A20";
  Vars vars;
  const Lexed lexed = lex(line, vars);
  EXPECT_TRUE(lexed.capped);
  EXPECT_EQ(lexed.tokens.back().text, std::string(1, kIndeterminate));
  EXPECT_TRUE(lexed.tokens.back().dynamic);
  EXPECT_EQ(vars.at("A14"), std::string(32768, 'x'));
  EXPECT_FALSE(lex("A=x; echo $A$A", vars).capped);
}

// Arithmetic follows the names a value holds into their values: a value
// that names itself many times, evaluated many times, stops at the budget.
TEST(Lex, ArithmeticValuesStopAtTheBudget) {
  std::string names = "x";
  for (int k = 0; k < 4000; ++k) names += " x";
  std::string sum = "x";
  for (int k = 0; k < 2000; ++k) sum += "+x";
  for (const std::string& line : {"x='" + names + "'; (( " + sum + " ))", "x='" + names + "'; echo $((" + sum + "))"}) {
    Vars vars;
    EXPECT_TRUE(lex(line, vars).capped) << line.substr(0, 40);
  }
  Vars vars;
  EXPECT_FALSE(lex("y=2; x=y; (( x + y ))", vars).capped);
}

// The state only some texts need is kept for the thread between texts:
// each text that needs it reads as it does on a thread that never lexed
// another, whichever such text came before it, even one that left a
// function, a name or a here-document open.
TEST(Lex, KeptStateCarriesNothingFromTextToText) {
  const std::vector<std::string> lines = {
      "f() { rm -rf /tmp/a; }; f",
      "function g { ls; }; g",
      "h() ( cd /x; ls )",
      "f() {",
      "f ()",
      "} ; ls",
      "{ echo; }",
      "read x; { echo; } }",
      "( ls ) ; ls )",
      "cat <<EOF",
      "echo a\necho b",
      "cat <<EOF\nrm -rf /\nEOF\nls",
      "cat <<-E >x\n\tz $(id)\n\tE\n",
      "cat <<A <<B\na\nA\n",
      "read a b <<< 'x y z'; echo $a $b",
      "read -a arr <<< 'p q'; echo ${arr[1]}",
      "mapfile m <<< $'1\\n2'; echo ${m[1]}",
      "A='p q'; rm $A",
      "IFS=:; P='a:b'; ls $P",
      "echo plain words only",
  };
  const auto lexed = [](const std::string& line) {
    Vars vars;
    Lexed out = lex(line, vars);
    return std::tuple{std::move(out.tokens), out.unterminated, out.functions, vars};
  };
  for (const std::string& second : lines) {
    decltype(lexed(second)) fresh;
    std::thread([&] { fresh = lexed(second); }).join();
    for (const std::string& first : lines) {
      lexed(first);
      EXPECT_EQ(lexed(second), fresh) << first << " | " << second;
    }
  }
}

TEST(Lex, InvalidUtf8ReadsAsReplacementCharacters) {
  EXPECT_EQ(show("echo \xff"), (V{"echo", "\xEF\xBF\xBD"}));
}

}  // namespace
}  // namespace orv_guard::tokenize
