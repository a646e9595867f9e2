// Xshell .xsh files into servers: each file is read into its own section map
// and dropped; only the jump references and the two lookup tables that
// resolve them live across files.
#include "orv_store/portability/sources/xshell.hpp"

#include <algorithm>
#include <vector>

#include "decimal.hpp"
#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/portability/sources/chain.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::sources::xshell {

namespace {

constexpr std::string_view kTool = "Xshell";

using orv_core::ascii::iequal;
using orv_core::utf8::trim_white_space;

// Renders text that is saved inside a record, such as notes and key names, in the stored language.
// Warnings go through `warn`, which renders without naming a language, so the two must not be
// swapped.
std::string stored(orv_i18n::Msg msg) { return msg.render_in(orv_i18n::stored_language()); }

std::string warn(std::string_view key, std::string_view label) {
  return orv_i18n::Msg(key).arg("label", label).render();
}

// Whether a jump value names something: an empty value and "none" in any letter case both mean
// that no jump is set.
bool usable_jump(std::string_view v) { return !v.empty() && !iequal(v, "none"); }

// The first usable jump value wins, with the direct keys of [CONNECTION] tried before its two
// subsections. With Proxy=none and JumpHost=bastion in [CONNECTION], "none" is passed over and
// "bastion" is returned. An empty result means no jump.
std::string jump_reference(const IniFile& f) {
  for (const char* key : {"Proxy", "JumpHost", "FireWall"}) {
    if (std::string v = get(f, "CONNECTION", key); usable_jump(v)) return v;
  }
  for (const char* section : {"CONNECTION:PROXY", "CONNECTION:JUMPHOST"}) {
    for (const char* key : {"Proxy", "Name", "JumpHost"}) {
      if (std::string v = get(f, section, key); usable_jump(v)) return v;
    }
  }
  return {};
}

// Section names arrive in upper case from `read_ini`, so the search for "LOGIN" matches whatever
// case the file used. Keys keep their case: "Script" must match exactly inside a login section,
// while "scriptpath" counts in every section and in any case.
bool has_script(const IniFile& f) {
  for (const auto& [section, keys] : f) {
    const bool login = section.find("LOGIN") != std::string::npos;
    for (const auto& [key, value] : keys) {
      // A key that is present but empty does not configure a script.
      if (value.empty()) continue;
      if ((login && key.find("Script") != std::string::npos) || iequal(key, "scriptpath")) return true;
    }
  }
  return false;
}

// [SERIAL], else [CONNECTION:SERIAL] when that is empty or missing.
std::string serial_value(const IniFile& f, std::string_view key) {
  std::string v = get(f, "SERIAL", key);
  return v.empty() ? get(f, "CONNECTION:SERIAL", key) : v;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : std::string()) + parts[i];
  return out;
}

// A jump reference waiting for `finish`. It can't be resolved while files are being read, because
// the session it names may come from a later file. `path` serves as the label in warnings.
struct Pending {
  std::string server_id;
  std::string path;
  std::string jump;
};

// Collects servers over two phases: `read` once per file, then `finish` once. `finish` moves the
// builder out, so the reader must not be used after it.
class Reader {
 public:
  explicit Reader(const SourceFiles& files) { b_.warnings = files.warnings; }

  void read(const SourceFile& file);
  ParsedSource finish() &&;

 private:
  Builder b_;
  std::vector<Pending> pending_;
  std::map<std::string, std::string> by_path_;
  std::map<std::string, std::optional<std::string>> by_label_;  // nothing: ambiguous
  // Counts files with a [CONNECTION] section, including those later skipped or refused, so that
  // "no sessions found" is reported only when there was nothing to look at.
  std::size_t sessions_ = 0;

  // Makes a server reachable as a jump target. A second session with the same label empties the
  // label's entry for good, since a further `emplace` finds the key taken and resets it again.
  // With "a/web" and "b/web", both paths resolve but "web" alone does not.
  void enter(const std::string& path, const std::string& label, const std::string& id) {
    by_path_[path] = id;
    const auto [it, fresh] = by_label_.emplace(label, id);
    if (!fresh) it->second.reset();
  }
  void ssh(const IniFile& f, const std::string& label, const std::string& path,
           const std::vector<std::string>& folders, std::vector<std::string> notes);
  void serial(const IniFile& f, const std::string& label, const std::string& path,
              const std::vector<std::string>& folders, std::vector<std::string> notes);
  std::optional<std::string> resolve(std::string_view jump) const;
};

void Reader::read(const SourceFile& file) {
  if (!orv_store::text::to_lower(file.path).ends_with(".xsh")) return;
  const IniFile f = read_ini(decode_text(file.bytes));
  if (!f.contains("CONNECTION")) return;
  ++sessions_;
  // The path ends in ".xsh" in some letter case: four ASCII characters.
  const std::string_view name = file.name();
  // The label is the file name without its extension, so "web.XSH" becomes "web". The `min` keeps
  // the unsigned subtraction from wrapping if the name is shorter than four characters.
  const std::string label(name.substr(0, name.size() - std::min<std::size_t>(name.size(), 4)));
  std::vector<std::string> folders = file.dirs();
  // Only a leading "Sessions" folder is dropped, so groups and paths start below it:
  // "Sessions/prod/web.xsh" gets the group "prod" and the path "prod/web". A folder of that name
  // further down stays.
  if (!folders.empty() && iequal(folders.front(), "Sessions")) folders.erase(folders.begin());
  std::vector<std::string> parts = folders;
  parts.push_back(label);
  const std::string path = join(parts, "/");
  std::vector<std::string> notes{imported_tag(kTool)};

  const std::string protocol = orv_store::text::to_upper(get(f, "CONNECTION", "Protocol"));
  // A session without a Protocol value is read as SSH.
  if (protocol.empty() || protocol == "SSH") return ssh(f, label, path, folders, std::move(notes));
  if (protocol == "SERIAL") return serial(f, label, path, folders, std::move(notes));
  // Other protocols create no server; they are handed to the builder as skipped, one at a time. A
  // protocol not listed here is its own reason, in upper case.
  const std::string reason = protocol == "TELNET"       ? orv_i18n::Msg("be.store.import.typeTelnet").render()
                             : protocol == "LOCALSHELL" ? orv_i18n::Msg("be.store.import.typeLocalShell").render()
                             : protocol == "RLOGIN"     ? "rlogin"
                                                        : protocol;
  b_.skip(reason, 1);
}

// Adds an SSH server. A session without a host gives a warning and returns before `enter`, so a
// jump that names it stays unresolved.
void Reader::ssh(const IniFile& f, const std::string& label, const std::string& path,
                 const std::vector<std::string>& folders, std::vector<std::string> notes) {
  const std::string host = get(f, "CONNECTION", "Host");
  if (host.empty()) {
    b_.warnings.push_back(warn("be.store.import.hostMissingLabel", path));
    return;
  }
  const PortText port = parse_port(get(f, "CONNECTION", "Port"));
  const std::string user = get(f, "CONNECTION:AUTHENTICATION", "UserName");
  const std::string method = get(f, "CONNECTION:AUTHENTICATION", "Method");
  const std::string user_key = get(f, "CONNECTION:AUTHENTICATION", "UserKey");
  // Method "1" selects the key. A UserKey on its own counts only when Method is missing or empty:
  // Method=0 with a UserKey set is not a key login.
  const bool public_key = method == "1" || (method.empty() && !user_key.empty());
  const std::string jump = jump_reference(f);
  if (has_script(f)) {
    notes.push_back(stored_tr("be.store.import.noteScriptNotRun"));
    b_.warnings.push_back(warn("be.store.import.scriptSkipped", path));
  }
  if (public_key) notes.push_back(stored(orv_i18n::Msg("be.store.import.noteXshellKey").arg("user_key", user_key)));

  NewServer s;
  s.name = label;
  s.host = host;
  s.group = folders;
  if (!user.empty()) s.username = user;
  s.notes = join(notes, "\n");
  if (public_key) s.auth_method = "key";
  // Set only when the text parsed to a port; otherwise the field keeps the default of `NewServer`.
  if (port.kind == PortText::Kind::Port) s.port = port.port;
  const auto ref = b_.add_server(s);
  // Without a server there is no id, so the key account, the pending jump and the lookup entries
  // are all left out.
  if (!ref) return;
  if (public_key) {
    b_.add_key_account_unplaced(*ref, user,
                                stored(orv_i18n::Msg("be.store.import.noteXshellKeyName").arg("user_key", user_key)));
    b_.warnings.push_back(warn("be.store.import.xshellPublicKey", path));
  }
  if (!jump.empty()) pending_.push_back(Pending{ref->id, path, jump});
  enter(path, label, ref->id);
}

void Reader::serial(const IniFile& f, const std::string& label, const std::string& path,
                    const std::vector<std::string>& folders, std::vector<std::string> notes) {
  // ComPort is tried in both serial sections before Port is tried in either. A session with
  // neither gives a warning and no server.
  std::string port = serial_value(f, "ComPort");
  if (port.empty()) port = serial_value(f, "Port");
  if (port.empty()) {
    b_.warnings.push_back(warn("be.store.import.serialMissingLabel", path));
    return;
  }
  Json settings = Json::object();
  settings["port"] = port;
  // A number that does not parse leaves its setting out instead of storing a guess.
  if (const auto v = decimal_u32(serial_value(f, "BaudRate"))) settings["baud"] = *v;
  if (const auto v = decimal_u32(serial_value(f, "DataBits"))) settings["dataBits"] = *v;
  // The value indexes `kParity`, so "2" gives "even". The bound of 4 is the last index of the
  // table and must move with it.
  if (const auto v = decimal_u32(serial_value(f, "Parity")); v && *v <= 4) {
    static constexpr const char* kParity[] = {"none", "odd", "even", "mark", "space"};
    settings["parity"] = kParity[*v];
  }
  const std::string stop = serial_value(f, "StopBits");
  if (stop == "2") settings["stopBits"] = 2;
  if (stop == "0" || stop == "1") settings["stopBits"] = 1;
  // Xshell's "1" is 1.5 stop bits.
  if (stop == "1") b_.warnings.push_back(warn("be.store.import.stopBits15", path));
  // Values other than "0", "1" and "2" leave the flow setting out. Both kinds of flow control also
  // give a warning.
  const std::string flow = serial_value(f, "FlowControl");
  if (flow == "0") settings["flow"] = "none";
  if (flow == "1") {
    settings["flow"] = "rtscts";
    b_.warnings.push_back(warn("be.store.import.flowHardware", path));
  }
  if (flow == "2") {
    settings["flow"] = "xonxoff";
    b_.warnings.push_back(warn("be.store.import.flowSoftware", path));
  }
  notes.push_back(stored_tr("be.store.import.noteSerialSession"));

  NewServer s;
  s.name = label;
  s.group = folders;
  s.notes = join(notes, "\n");
  s.serial = std::move(settings);
  s.protocol = "serial";
  // A serial server can be named as a jump host; the chain check removes it.
  if (const auto ref = b_.add_server(s)) enter(path, label, ref->id);
}

// Turns a jump reference into the form of the keys in `by_path_`: backslashes become slashes,
// outer slashes and the extension go. "\prod\bastion.xsh" becomes "prod/bastion". The full path is
// tried before the bare label because it is more exact. An ambiguous label gives nothing, just as
// an unknown one does.
std::optional<std::string> Reader::resolve(std::string_view jump) const {
  std::string ref(trim_white_space(jump));
  for (char& c : ref) c = c == '\\' ? '/' : c;
  const std::size_t first = ref.find_first_not_of('/');
  ref = first == std::string::npos ? std::string() : ref.substr(first, ref.find_last_not_of('/') - first + 1);
  while (ref.ends_with(".xsh")) ref.resize(ref.size() - 4);
  if (const auto it = by_path_.find(ref); it != by_path_.end()) return it->second;
  if (const auto it = by_label_.find(ref); it != by_label_.end()) return it->second;
  return std::nullopt;
}

ParsedSource Reader::finish() && {
  if (sessions_ == 0) {
    b_.warnings.push_back(orv_i18n::Msg("be.store.import.xshellNone").render());
    return std::move(b_).finish();
  }
  // By now every file has been read, so a session can jump to one that came after it.
  for (const Pending& p : pending_) {
    if (const auto id = resolve(p.jump)) {
      chain::set_via(b_, p.server_id, *id, p.path);
      continue;
    }
    const std::string note = stored(orv_i18n::Msg("be.store.import.noteProxySkipped").arg("jump", p.jump));
    // The note is appended on a new line, so notes already in the record, such as the import tag,
    // are kept. If the record has no text there, the note stands alone.
    b_.patch_server(p.server_id, [&](Json& r) {
      const auto notes = r.find("notes");
      r["notes"] = notes != r.end() && notes->is_string() ? notes->get<std::string>() + "\n" + note : note;
    });
    b_.warnings.push_back(
        orv_i18n::Msg("be.store.import.xshellJumpNotInSource").arg("label", p.path).arg("jump", p.jump).render());
  }
  // Must come after the loop: a chain runs over several servers and can be judged only when all
  // links are set.
  chain::drop_bad_chains(b_);
  return std::move(b_).finish();
}

}  // namespace

// Section names are stored in upper case, keys as written. A repeated section continues the
// earlier one, and a repeated key keeps its last value. Lines without "=" and lines before the
// first section are ignored. Only the first "=" splits, so "Name=a=b" gives the value "a=b".
IniFile read_ini(std::string_view text) {
  IniFile out;
  std::map<std::string, std::string>* current = nullptr;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string name = orv_store::text::to_upper(line.substr(1, line.size() - 2));
      // After an empty "[]" header there is no current section, so its keys are dropped instead of
      // landing in the section before it.
      current = name.empty() ? nullptr : &out[std::move(name)];
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || !current) continue;
    (*current)[std::string(trim_white_space(line.substr(0, eq)))] = std::string(trim_white_space(line.substr(eq + 1)));
  }
  return out;
}

// The section must be given in upper case, as `read_ini` stores it, and the key in its exact case.
// A missing section, a missing key and an empty value all come back as an empty string, which
// callers treat alike.
std::string get(const IniFile& file, std::string_view section, std::string_view key) {
  const auto s = file.find(section);
  if (s == file.end()) return {};
  const auto k = s->second.find(std::string(key));
  return k == s->second.end() ? std::string() : k->second;
}

ParsedSource parse(const SourceFiles& files) {
  Reader reader(files);
  for (const SourceFile& f : files.files) reader.read(f);
  return std::move(reader).finish();
}

}  // namespace orv_store::portability::sources::xshell
