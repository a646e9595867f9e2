#include "powershell_commands.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "orv_core/ascii.hpp"
#include "orv_core/shell_quote.hpp"

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;
using orv_core::ascii::lowered;

// ---- The text's words ---------------------------------------------------------

struct Word {
  std::string text;
  bool dynamic = false;  // a variable, a subexpression or an expandable string with either
  bool block = false;    // a script block or a parenthesised expression, read on its own
};
using Command = std::vector<Word>;
using Pipeline = std::vector<Command>;

// The statements of a text as pipelines of commands, and the texts of the
// script blocks and subexpressions it holds, each read as a text of its own.
class Splitter {
 public:
  explicit Splitter(std::string_view s) : s_(s) {}

  std::vector<Pipeline> run(std::vector<std::string>& inner) {
    std::vector<Pipeline> out(1);
    out.back().emplace_back();
    const auto end_command = [&] {
      if (!out.back().back().empty()) out.back().emplace_back();
    };
    const auto end_statement = [&] {
      if (!out.back().back().empty() || out.back().size() > 1) {
        if (out.back().back().empty()) out.back().pop_back();
        out.emplace_back();
        out.back().emplace_back();
      }
    };
    for (std::size_t k = 0; k < s_.size();) {
      const char c = s_[k];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++k;
      } else if (c == '#') {
        k = std::min(s_.find('\n', k), s_.size());
      } else if (c == ';' || c == '\n') {
        end_statement();
        ++k;
      } else if (s_.substr(k).starts_with("&&") || s_.substr(k).starts_with("||")) {
        end_statement();
        k += 2;
      } else if (c == '|') {
        end_command();
        ++k;
      } else {
        Word w;
        k = word(k, w, inner);
        out.back().back().push_back(std::move(w));
      }
    }
    if (out.back().back().empty()) out.back().pop_back();
    if (out.back().empty()) out.pop_back();
    return out;
  }

 private:
  // A balanced group from its opening byte at k: its text inside, and where it ends.
  std::size_t group(std::size_t k, char open, char close, std::string& inside) const {
    int depth = 0;
    char quote = 0;
    for (std::size_t j = k; j < s_.size(); ++j) {
      const char c = s_[j];
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '\'' || c == '"') quote = c;
      if (c == open) ++depth;
      if (c == close && --depth == 0) {
        inside.assign(s_.substr(k + 1, j - k - 1));
        return j + 1;
      }
    }
    inside.assign(s_.substr(k + 1));
    return s_.size();
  }

  std::size_t word(std::size_t k, Word& w, std::vector<std::string>& inner) const {
    while (k < s_.size()) {
      const char c = s_[k];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == '|' ||
          (c == '&' && !w.text.empty())) {
        break;
      }
      if (c == '{' || c == '(' || (c == '$' && k + 1 < s_.size() && s_[k + 1] == '(')) {
        std::string inside;
        const std::size_t from = c == '$' ? k + 1 : k;
        k = group(from, s_[from], s_[from] == '{' ? '}' : ')', inside);
        inner.push_back(std::move(inside));
        w.block = true;
        w.dynamic = true;
      } else if (c == '\'') {
        // Literal; '' is a quote.
        for (++k; k < s_.size(); ++k) {
          if (s_[k] == '\'' && k + 1 < s_.size() && s_[k + 1] == '\'') {
            w.text.push_back('\'');
            ++k;
          } else if (s_[k] == '\'') {
            break;
          } else {
            w.text.push_back(s_[k]);
          }
        }
        ++k;
      } else if (c == '"') {
        for (++k; k < s_.size() && s_[k] != '"'; ++k) {
          if (s_[k] == '$' || s_[k] == '`') w.dynamic = true;
          w.text.push_back(s_[k]);
        }
        ++k;
      } else if (c == '`' && k + 1 < s_.size()) {
        w.text.push_back(s_[k + 1]);
        k += 2;
      } else {
        if (c == '$') w.dynamic = true;
        w.text.push_back(c);
        ++k;
      }
    }
    return k;
  }

  std::string_view s_;
};

// ---- Cmdlets ------------------------------------------------------------------

struct Alias {
  std::string_view alias;
  std::string_view cmdlet;
};
constexpr std::array kAliases = {
    Alias{"ri", "remove-item"},       Alias{"del", "remove-item"},      Alias{"erase", "remove-item"},
    Alias{"rd", "remove-item"},       Alias{"rmdir", "remove-item"},    Alias{"gci", "get-childitem"},
    Alias{"dir", "get-childitem"},    Alias{"gi", "get-item"},          Alias{"spps", "stop-process"},
    Alias{"gps", "get-process"},      Alias{"iex", "invoke-expression"}, Alias{"?", "where-object"},
    Alias{"where", "where-object"},   Alias{"%", "foreach-object"},     Alias{"foreach", "foreach-object"},
    Alias{"write", "write-output"},   Alias{"gc", "get-content"},       Alias{"select", "select-object"},
    Alias{"sort", "sort-object"},     Alias{"measure", "measure-object"},
};
// Names that are programs on Linux and aliases elsewhere: read as the
// cmdlet when every option given is one of the cmdlet's parameters.
constexpr std::array kNativeAliases = {
    Alias{"rm", "remove-item"}, Alias{"ls", "get-childitem"}, Alias{"ps", "get-process"},
    Alias{"kill", "stop-process"},
};

// The verbs of cmdlets that only read, test or print.
constexpr std::array kQuietVerbs = {"get-"sv,     "test-"sv,        "select-"sv,  "sort-"sv,  "measure-"sv,
                                    "format-"sv,  "write-"sv,       "convertto-"sv, "convertfrom-"sv,
                                    "compare-"sv, "group-"sv,       "resolve-"sv, "join-"sv,  "split-"sv};
constexpr std::array kQuiet = {"where-object"sv, "foreach-object"sv, "out-string"sv, "out-host"sv, "out-null"sv,
                               "start-sleep"sv,  "clear-host"sv,     "echo"sv};

// A cmdlet's parameters, those taking a value first.
struct Params {
  std::vector<std::string_view> valued;
  std::vector<std::string_view> switches;
};
const std::vector<std::string_view> kCommonValued = {"erroraction", "warningaction", "informationaction",
                                                     "progressaction", "errorvariable", "warningvariable",
                                                     "informationvariable", "outvariable", "outbuffer",
                                                     "pipelinevariable"};

Params params_of(std::string_view cmdlet) {
  Params p;
  if (cmdlet == "remove-item"sv) {
    p = {{"path", "literalpath", "filter", "include", "exclude", "credential", "stream"},
         {"recurse", "force", "whatif", "confirm", "verbose", "debug"}};
  } else if (cmdlet == "get-childitem"sv) {
    p = {{"path", "literalpath", "filter", "include", "exclude", "depth", "attributes"},
         {"recurse", "force", "name", "directory", "file", "hidden", "readonly", "system", "followsymlink"}};
  } else if (cmdlet == "get-item"sv) {
    p = {{"path", "literalpath", "filter", "include", "exclude", "stream"}, {"force"}};
  } else if (cmdlet == "stop-process"sv) {
    p = {{"id", "name", "inputobject"}, {"force", "passthru", "whatif", "confirm", "verbose", "debug"}};
  } else if (cmdlet == "get-process"sv) {
    p = {{"id", "name", "inputobject"}, {"module", "fileversioninfo", "includeusername"}};
  } else if (cmdlet == "restart-computer"sv || cmdlet == "stop-computer"sv) {
    p = {{"computername", "credential", "timeout", "for", "delay", "wsmanauthentication"},
         {"force", "wait", "whatif", "confirm", "verbose", "debug"}};
  }
  p.valued.insert(p.valued.end(), kCommonValued.begin(), kCommonValued.end());
  return p;
}

// A command's words sorted as the cmdlet reads them.
struct Bound {
  std::vector<std::pair<std::string, Word>> named;  // parameter, value
  std::vector<std::string> switches;
  std::vector<Word> positional;
  bool unknown_parameter = false;
};

Bound bind(std::string_view cmdlet, const Command& cmd) {
  const Params p = params_of(cmdlet);
  Bound b;
  for (std::size_t k = 1; k < cmd.size(); ++k) {
    const Word& w = cmd[k];
    if (w.dynamic || w.text.size() < 2 || w.text[0] != '-') {
      b.positional.push_back(w);
      continue;
    }
    std::string name = lowered(std::string_view(w.text).substr(1));
    std::optional<std::string> attached;
    if (const std::size_t colon = name.find(':'); colon != std::string::npos) {
      attached = name.substr(colon + 1);
      name.resize(colon);
    }
    // The one parameter the prefix names, or the one it is whole.
    std::optional<std::string_view> found;
    bool valued = false;
    int matches = 0;
    for (const bool v : {true, false}) {
      for (const std::string_view candidate : v ? p.valued : p.switches) {
        if (candidate == name) {
          found = candidate;
          valued = v;
          matches = 1;
          break;
        }
        if (candidate.starts_with(name)) {
          found = candidate;
          valued = v;
          ++matches;
        }
      }
      if (matches == 1 && found == name) break;
    }
    if (matches != 1) {
      b.unknown_parameter = true;
      continue;
    }
    if (valued) {
      Word value;
      if (attached) {
        value.text = *attached;
        value.dynamic = attached->find('$') != std::string::npos;
      } else if (k + 1 < cmd.size()) {
        value = cmd[++k];
      }
      b.named.emplace_back(std::string(*found), std::move(value));
    } else if (!attached || (*attached != "$false" && *attached != "0")) {
      b.switches.emplace_back(*found);
    }
  }
  return b;
}

bool has_switch(const Bound& b, std::string_view name) {
  return std::find(b.switches.begin(), b.switches.end(), name) != b.switches.end();
}

const Word* named_value(const Bound& b, std::string_view name) {
  for (const auto& [n, v] : b.named) {
    if (n == name) return &v;
  }
  return nullptr;
}

// A list value ("a,b") as its items.
std::vector<std::string> items(const Word& w) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= w.text.size();) {
    const std::size_t end = std::min(w.text.find(',', start), w.text.size());
    if (end > start) out.push_back(w.text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A path as a shell word: "~" stays the home folder.
std::string path_word(std::string_view path) {
  if (path == "~"sv) return "~";
  if (path.starts_with("~/")) return "~/" + orv_core::shell_quote(path.substr(2));
  return orv_core::shell_quote(path);
}

class Reader {
 public:
  explicit Reader(int depth) : depth_(depth) {}

  CodeCommands run(std::string_view code) {
    std::vector<std::string> inner;
    const std::vector<Pipeline> statements = Splitter(code).run(inner);
    for (const Pipeline& pipeline : statements) {
      for (std::size_t k = 0; k < pipeline.size(); ++k) command(pipeline, k);
    }
    for (const std::string& text : inner) nested(text);
    return std::move(out_);
  }

 private:
  void nested(std::string_view text) {
    if (depth_ >= 3) {
      out_.whole = false;
      return;
    }
    CodeCommands more = Reader(depth_ + 1).run(text);
    out_.whole = out_.whole && more.whole;
    for (std::string& line : more.lines) out_.lines.push_back(std::move(line));
  }

  static std::string cmdlet_of(const Command& cmd) {
    const std::string name = lowered(cmd[0].text);
    for (const Alias& a : kAliases) {
      if (name == a.alias) return std::string(a.cmdlet);
    }
    for (const Alias& a : kNativeAliases) {
      if (name != a.alias) continue;
      bool options = false;
      bool all_params = true;
      for (std::size_t k = 1; k < cmd.size(); ++k) {
        if (cmd[k].text.size() < 2 || cmd[k].text[0] != '-') continue;
        options = true;
        const std::string copy_name(a.cmdlet);
        Command one = {cmd[0], cmd[k]};
        all_params = all_params && !bind(copy_name, one).unknown_parameter;
      }
      return options && all_params ? std::string(a.cmdlet) : name;
    }
    return name;
  }

  void command(const Pipeline& pipeline, std::size_t k) {
    const Command& cmd = pipeline[k];
    if (cmd.empty()) return;
    if (cmd[0].dynamic || cmd[0].block) {
      out_.whole = false;
      return;
    }
    const std::string name = cmdlet_of(cmd);
    if (name == "&"sv || name == "."sv) {
      // The call operator: a program named by a literal is that program.
      if (cmd.size() < 2 || cmd[1].dynamic || cmd[1].block) {
        out_.whole = false;
        return;
      }
      native(Command(cmd.begin() + 1, cmd.end()));
      return;
    }
    if (name == "remove-item"sv) return remove_item(pipeline, k);
    if (name == "restart-computer"sv || name == "stop-computer"sv) {
      const Bound b = bind(name, cmd);
      if (!has_switch(b, "whatif")) out_.lines.emplace_back(name == "restart-computer"sv ? "reboot" : "poweroff");
      return;
    }
    if (name == "stop-process"sv) return stop_process(pipeline, k);
    if (name == "invoke-expression"sv) {
      if (cmd.size() == 2 && !cmd[1].dynamic && !cmd[1].block) return nested(cmd[1].text);
      out_.whole = false;
      return;
    }
    if (std::find(kQuiet.begin(), kQuiet.end(), name) != kQuiet.end() ||
        std::any_of(kQuietVerbs.begin(), kQuietVerbs.end(), [&](std::string_view v) { return name.starts_with(v); })) {
      return;
    }
    // Any other cmdlet may change what this does not read.
    if (name.find('-') != std::string::npos) {
      out_.whole = false;
      return;
    }
    native(cmd);
  }

  // A program the text names, with its words.
  void native(const Command& cmd) {
    std::string line;
    for (const Word& w : cmd) {
      if (w.dynamic || w.block) {
        out_.whole = false;
        return;
      }
      if (!line.empty()) line.push_back(' ');
      line += orv_core::shell_quote(w.text);
    }
    out_.lines.push_back(std::move(line));
  }

  // The items the command before a pipe hands on: a listing's children or
  // the items it names. Nothing when not known.
  std::optional<std::vector<std::string>> piped_items(const Pipeline& pipeline, std::size_t k) const {
    if (k == 0) return std::nullopt;
    const Command& from = pipeline[k - 1];
    if (from.empty() || from[0].dynamic) return std::nullopt;
    const std::string name = cmdlet_of(from);
    if (name != "get-childitem"sv && name != "get-item"sv) return std::nullopt;
    const Bound b = bind(name, from);
    if (b.unknown_parameter || named_value(b, "include") || named_value(b, "exclude") ||
        named_value(b, "attributes") || has_switch(b, "file") || has_switch(b, "directory") ||
        has_switch(b, "hidden") || has_switch(b, "readonly") || has_switch(b, "system")) {
      return std::nullopt;
    }
    std::vector<Word> paths;
    for (const std::string_view p : {"path"sv, "literalpath"sv}) {
      if (const Word* w = named_value(b, p)) paths.push_back(*w);
    }
    std::size_t positional = 0;
    if (paths.empty() && !b.positional.empty()) paths.push_back(b.positional[positional++]);
    if (paths.empty()) paths.push_back(Word{"."});
    std::string filter = "*";
    if (const Word* f = named_value(b, "filter")) {
      filter = f->text;
      if (f->dynamic) return std::nullopt;
    } else if (name == "get-childitem"sv && positional < b.positional.size()) {
      filter = b.positional[positional].text;
      if (b.positional[positional].dynamic) return std::nullopt;
    }
    std::vector<std::string> out;
    for (const Word& w : paths) {
      if (w.dynamic || w.block) return std::nullopt;
      for (const std::string& path : items(w)) {
        out.push_back(name == "get-childitem"sv ? (path.ends_with('/') ? path : path + "/") + filter : path);
      }
    }
    return out;
  }

  void remove_item(const Pipeline& pipeline, std::size_t k) {
    const Bound b = bind("remove-item", pipeline[k]);
    if (has_switch(b, "whatif")) return;
    std::vector<std::string> paths;
    bool unknown = b.unknown_parameter;
    for (const std::string_view p : {"path"sv, "literalpath"sv}) {
      if (const Word* w = named_value(b, p)) {
        unknown = unknown || w->dynamic || w->block;
        for (std::string& i : items(*w)) paths.push_back(std::move(i));
      }
    }
    for (const Word& w : b.positional) {
      unknown = unknown || w.dynamic || w.block;
      for (std::string& i : items(w)) paths.push_back(std::move(i));
    }
    if (paths.empty()) {
      const std::optional<std::vector<std::string>> piped = piped_items(pipeline, k);
      if (!piped) {
        out_.whole = false;
        return;
      }
      paths = *piped;
    }
    if (unknown || named_value(b, "include") || named_value(b, "exclude") || named_value(b, "filter")) {
      out_.whole = false;
      if (unknown) return;
    }
    std::string line = "rm";
    if (has_switch(b, "recurse")) line += " -r";
    if (has_switch(b, "force")) line += " -f";
    for (const std::string& p : paths) line += " " + path_word(p);
    out_.lines.push_back(std::move(line));
  }

  // Stop-Process ends what it is told at once, as SIGKILL does.
  void stop_process(const Pipeline& pipeline, std::size_t k) {
    const Bound b = bind("stop-process", pipeline[k]);
    if (has_switch(b, "whatif")) return;
    std::vector<std::string> lines;
    const auto by_name = [&](const Word& w) {
      for (const std::string& n : items(w)) {
        lines.push_back(n == "*" ? "kill -9 -1" : "pkill -9 -x " + orv_core::shell_quote(n));
      }
    };
    const auto by_id = [&](const Word& w) {
      for (const std::string& id : items(w)) lines.push_back("kill -9 " + orv_core::shell_quote(id));
    };
    bool unknown = b.unknown_parameter;
    if (const Word* w = named_value(b, "name")) {
      unknown = unknown || w->dynamic;
      by_name(*w);
    }
    if (const Word* w = named_value(b, "id")) {
      unknown = unknown || w->dynamic;
      by_id(*w);
    }
    for (const Word& w : b.positional) {
      unknown = unknown || w.dynamic || w.block;
      by_id(w);
    }
    if (lines.empty() && !unknown && k > 0 && !pipeline[k - 1].empty() && cmdlet_of(pipeline[k - 1]) == "get-process") {
      // What the listing before the pipe names.
      const Bound listed = bind("get-process", pipeline[k - 1]);
      unknown = listed.unknown_parameter;
      if (const Word* w = named_value(listed, "name")) {
        unknown = unknown || w->dynamic;
        by_name(*w);
      } else if (!listed.positional.empty()) {
        unknown = unknown || listed.positional.front().dynamic;
        by_name(listed.positional.front());
      } else {
        lines.emplace_back("kill -9 -1");
      }
    } else if (lines.empty()) {
      unknown = true;
    }
    if (unknown) {
      out_.whole = false;
      return;
    }
    for (std::string& line : lines) out_.lines.push_back(std::move(line));
  }

  int depth_;
  CodeCommands out_;
};

}  // namespace

CodeCommands powershell_commands(std::string_view code) { return Reader(0).run(code); }

}  // namespace orv_guard::detail
