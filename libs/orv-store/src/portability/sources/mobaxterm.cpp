// MobaXterm session lines into servers: one pass over the lines, then the SSH
// gateways, which may name a server imported from the same file.
#include "orv_store/portability/sources/mobaxterm.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "decimal.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/portability/sources/chain.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::sources::mobaxterm {

namespace {

constexpr std::string_view kTool = "MobaXterm";

using orv_core::utf8::trim_white_space;

enum class Type { Ssh, Sftp, Rdp, Vnc, Serial, Skipped };

struct TypeRow {
  std::string_view field;
  Type type;
  std::string_view label;  // of a skipped type
};

constexpr TypeRow kTypes[] = {
    {"0", Type::Ssh, ""},          {"7", Type::Sftp, ""},         {"4", Type::Rdp, ""},
    {"5", Type::Vnc, ""},          {"8", Type::Serial, ""},       {"1", Type::Skipped, "Telnet"},
    {"2", Type::Skipped, "Rsh"},   {"3", Type::Skipped, "Xdmcp"}, {"6", Type::Skipped, "FTP"},
    {"9", Type::Skipped, "File"},  {"10", Type::Skipped, "Shell"}, {"11", Type::Skipped, "Browser"},
    {"12", Type::Skipped, "Cygwin"}, {"13", Type::Skipped, "Mosh"}, {"14", Type::Skipped, "AWS S3"},
    {"15", Type::Skipped, "WSL"},
};

// An optional sign and digits within the signed 64-bit range, such as the
// "-1" MobaXterm writes for "none".
bool whole_number(std::string_view s) {
  bool negative = false;
  if (s.starts_with('+') || s.starts_with('-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    const auto d = static_cast<unsigned>(c - '0');
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

std::optional<std::string> user_of(std::string_view field) {
  if (field.empty() || field == "<default>") return std::nullopt;
  return std::string(field);
}

// Leading byte-order marks and white space, trailing white space.
std::string_view clean_line(std::string_view line) {
  for (;;) {
    std::size_t next = 0;
    if (line.empty()) return line;
    const char32_t c = orv_store::text::decode_next(line, next);
    if (c != U'\uFEFF' && !orv_store::text::is_unicode_ws(c)) break;
    line.remove_prefix(next);
  }
  return trim_white_space(line);
}

struct Gateway {
  std::string session;
  std::string server_id;
  std::string host;
  std::uint16_t port = 22;
  std::optional<std::string> user;
};

class Reader {
 public:
  void line(std::string_view line);
  ParsedSource finish() &&;

 private:
  Builder b_;
  bool in_bookmarks_ = false;
  bool seen_bookmarks_ = false;
  std::vector<std::string> folder_;
  std::uint64_t sftp_ = 0, rdp_ = 0, vnc_ = 0, serial_ = 0;
  std::map<std::string, std::uint64_t> skipped_;
  std::vector<Gateway> gateways_;

  void session(const std::string& name, std::string_view value);
  void add_serial(const std::string& name, const std::vector<std::string_view>& fields);
  void add_remote(const std::string& name, Type type, const std::vector<std::string_view>& fields);
};

void Reader::line(std::string_view raw) {
  const std::string_view line = clean_line(raw);
  if (line.empty() || line.front() == ';') return;
  if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
    const std::string_view name = line.substr(1, line.size() - 2);
    in_bookmarks_ = name == "Bookmarks" || name.starts_with("Bookmarks_");
    seen_bookmarks_ = seen_bookmarks_ || in_bookmarks_;
    folder_.clear();
    return;
  }
  if (!in_bookmarks_) return;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string key(trim_white_space(line.substr(0, eq)));
  const std::string_view value = line.substr(eq + 1);
  if (key == "SubRep") {
    folder_.clear();
    std::string_view rest = value;
    for (;;) {
      const std::size_t cut = rest.find('\\');
      const std::string_view piece = trim_white_space(rest.substr(0, cut));
      if (!piece.empty()) folder_.emplace_back(piece);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    return;
  }
  if (key == "ImgNum") return;
  session(key, value);
}

void Reader::session(const std::string& name, std::string_view raw) {
  const std::string_view value = trim_white_space(raw);
  if (!value.starts_with('#')) return;
  const std::size_t second = value.find('#', 1);
  if (second == std::string_view::npos) return;
  std::vector<std::string_view> fields;
  std::string_view rest = value.substr(second + 1);
  for (;;) {
    const std::size_t cut = rest.find('%');
    fields.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  // Every field but the type is trimmed; positions past the end read as empty.
  for (std::size_t i = 1; i < fields.size(); ++i) fields[i] = trim_white_space(fields[i]);
  const TypeRow* row = nullptr;
  for (const TypeRow& t : kTypes) {
    if (t.field == fields[0]) row = &t;
  }
  if (!row) {
    ++skipped_[orv_i18n::Msg("be.store.import.unknownType").render()];
    return;
  }
  if (row->type == Type::Skipped) {
    ++skipped_[std::string(row->label)];
    return;
  }
  fields.resize(std::max<std::size_t>(fields.size(), 31));
  if (row->type == Type::Serial) return add_serial(name, fields);
  add_remote(name, row->type, fields);
}

void Reader::add_serial(const std::string& name, const std::vector<std::string_view>& fields) {
  if (fields[1].empty()) {
    b_.warnings.push_back(orv_i18n::Msg("be.store.import.mobaSerialEmpty").arg("key", name).render());
    return;
  }
  Json settings = Json::object();
  settings["port"] = std::string(fields[1]);
  if (const auto baud = decimal_u32(fields[2])) settings["baud"] = *baud;
  NewServer s;
  s.name = name;
  s.group = folder_;
  s.notes = note_with_tag(kTool, "be.store.import.noteMobaPortsOnly");
  s.serial = std::move(settings);
  s.protocol = "serial";
  if (b_.add_server(s)) ++serial_;
}

void Reader::add_remote(const std::string& name, Type type, const std::vector<std::string_view>& fields) {
  if (fields[1].empty()) {
    b_.warnings.push_back(orv_i18n::Msg("be.store.import.hostEmptyKey").arg("key", name).render());
    return;
  }
  const std::uint16_t fallback = type == Type::Rdp ? 3389 : type == Type::Vnc ? 5900 : 22;
  const PortText port = parse_port(fields[2]);
  if (port.kind == PortText::Kind::Invalid) {
    b_.warnings.push_back(orv_i18n::Msg("be.store.import.badPortDefaultKey").arg("key", name).render());
  }
  const std::optional<std::string> user = user_of(fields[3]);
  const bool ssh = type == Type::Ssh || type == Type::Sftp;
  std::optional<std::string> key_file;
  std::optional<Gateway> gateway;
  if (ssh) {
    if (!fields[14].empty() && !whole_number(fields[14])) key_file = std::string(fields[14]);
    const std::string_view host = fields[28];
    if (!host.empty() && !orv_store::text::has_unicode_ws(host) && !whole_number(host)) {
      const PortText gp = parse_port(fields[29]);
      gateway = Gateway{name, {}, std::string(host), gp.kind == PortText::Kind::Port ? gp.port : std::uint16_t{22},
                        user_of(fields[30])};
    }
  }
  NewServer s;
  s.name = name;
  s.host = std::string(fields[1]);
  s.group = folder_;
  s.username = user;
  if (type == Type::Sftp) s.notes = note_with_tag(kTool, "be.store.import.noteSftpSession");
  if (key_file) s.auth_method = "key";
  if (type == Type::Rdp) s.protocol = "rdp";
  if (type == Type::Vnc) s.protocol = "vnc";
  s.port = port.kind == PortText::Kind::Port ? port.port : fallback;
  const auto ref = b_.add_server(s);
  if (!ref) return;
  if (type == Type::Sftp) ++sftp_;
  if (type == Type::Rdp) ++rdp_;
  if (type == Type::Vnc) ++vnc_;
  if (key_file) b_.add_key_account(*ref, user.value_or(""), *key_file);
  if (gateway) {
    gateway->server_id = ref->id;
    gateways_.push_back(std::move(*gateway));
  }
}

ParsedSource Reader::finish() && {
  for (const Gateway& g : gateways_) {
    const std::optional<std::string_view> user = g.user ? std::optional<std::string_view>(*g.user) : std::nullopt;
    if (const auto found = b_.find_server(g.host, g.port, user)) {
      chain::set_via(b_, g.server_id, *found, g.session);
      continue;
    }
    NewServer s;
    s.name = g.host;
    s.host = g.host;
    s.port = g.port;
    s.username = g.user;
    s.notes = note_with_tag(kTool, "be.store.import.noteGatewayServer");
    if (const auto added = b_.add_server(s)) {
      chain::set_via(b_, g.server_id, added->id, g.session);
    } else {
      b_.warnings.push_back(orv_i18n::Msg("be.store.import.mobaGatewayFailed").arg("name", g.session).render());
    }
  }
  chain::drop_bad_chains(b_);
  if (!seen_bookmarks_) b_.warnings.push_back(orv_i18n::Msg("be.store.import.mobaNotSessions").render());
  if (sftp_ > 0) b_.warnings.push_back(orv_i18n::Msg("be.store.import.mobaSftpAsSsh").arg("sftp", sftp_).render());
  if (rdp_ + vnc_ + serial_ > 0) {
    b_.warnings.push_back(
        orv_i18n::Msg("be.store.import.mobaOtherKinds").arg("rdp", rdp_).arg("vnc", vnc_).arg("serial", serial_).render());
  }
  for (const auto& [label, count] : skipped_) {
    b_.skip(label, count);
    b_.warnings.push_back(orv_i18n::Msg("be.store.import.mobaSkippedKind").arg("name", label).arg("n", count).render());
  }
  b_.warnings.push_back(orv_i18n::Msg("be.store.import.mobaNoPasswords").render());
  return std::move(b_).finish();
}

}  // namespace

ParsedSource parse(std::string_view text) {
  Reader reader;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    reader.line(line);
  }
  return std::move(reader).finish();
}

}  // namespace orv_store::portability::sources::mobaxterm
