#include "orv_store/portability/sources/csv.hpp"

#include <array>
#include <map>

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::sources::csv {

namespace {

constexpr std::array<std::string_view, 8> kColumns{"name",        "host", "port",  "username",
                                                    "group", "environment", "tags", "notes"};
enum Column { Name, Host, Port, Username, Group, Environment, Tags, Notes };

using Record = std::vector<std::string>;

std::vector<Record> read_records(std::string_view t) {
  std::vector<Record> records;
  Record record;
  std::string field;
  bool quoted = false;
  bool something = false;  // a comma, an opening quote or content
  auto end_field = [&] {
    record.push_back(std::move(field));
    field.clear();
  };
  auto end_record = [&] {
    end_field();
    if (something) records.push_back(std::move(record));
    record.clear();
    something = false;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < t.size() && t[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == ',') {
      end_field();
      something = true;
    } else if (c == '\n') {
      end_record();
    } else if (c == '\r') {
      end_record();
      if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
    } else if (c == '"' && field.empty()) {
      quoted = true;
      something = true;
    } else {
      field += c;
      something = true;
    }
  }
  end_record();
  return records;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// Characters that make a spreadsheet read a cell as a formula.
bool formula_start(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

// Whether the cell, past any leading apostrophes, starts like a formula: such
// a cell is written with one apostrophe more, which reading removes.
bool guarded(std::string_view cell) {
  const std::size_t first = cell.find_first_not_of('\'');
  return first != std::string_view::npos && formula_start(cell[first]);
}

std::string unguard(std::string cell) {
  if (cell.starts_with('\'') && guarded(cell)) cell.erase(0, 1);
  return cell;
}

std::string trim_end(std::string_view s) {
  const std::string_view t = orv_core::utf8::trim_white_space(s);
  if (t.empty()) return {};
  return std::string(s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size()));
}

std::vector<std::string> split_any(std::string_view s, std::string_view separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find_first_of(separators, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::string escape(std::string_view cell) {
  const bool guard = guarded(cell);
  const bool plain = !guard && cell.find_first_of(",\"\r\n") == std::string_view::npos &&
                     orv_core::utf8::trim_white_space(cell).size() == cell.size();
  if (plain) return std::string(cell);
  std::string out = guard ? "\"'" : "\"";
  for (const char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string text_member(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

ParsedSource parse(std::string_view text) {
  Builder b;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::vector<Record> records = read_records(text);
  if (records.empty()) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.csvEmpty").render());
    return std::move(b).finish();
  }
  std::array<std::optional<std::size_t>, kColumns.size()> index{};
  for (std::size_t i = 0; i < records[0].size(); ++i) {
    const std::string name(orv_core::utf8::trim_white_space(records[0][i]));
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
      if (!index[c] && ascii_iequal(name, kColumns[c])) {
        index[c] = i;
        break;
      }
    }
  }
  if (!index[Host]) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.csvNoHost").render());
    return std::move(b).finish();
  }
  for (std::size_t r = 1; r < records.size(); ++r) {
    const Record& row = records[r];
    const std::size_t line = r + 1;
    auto cell = [&](Column c) -> std::string {
      if (!index[c] || *index[c] >= row.size()) return {};
      return unguard(row[*index[c]]);
    };
    bool blank = true;
    for (const std::string& f : row) blank = blank && orv_core::utf8::trim_white_space(unguard(f)).empty();
    if (blank) continue;
    NewServer s;
    s.host = std::string(orv_core::utf8::trim_white_space(cell(Host)));
    if (s.host.empty()) {
      b.warnings.push_back(orv_i18n::Msg("be.store.import.csvHostEmpty").arg("line", line).render());
      continue;
    }
    if (index[Port]) {
      const PortText p = parse_port(cell(Port));
      if (p.kind == PortText::Kind::Port) {
        s.port = p.port;
      } else if (p.kind == PortText::Kind::Invalid) {
        b.warnings.push_back(orv_i18n::Msg("be.store.import.csvBadPort").arg("line", line).render());
      }
    }
    if (const std::string env(orv_core::utf8::trim_white_space(cell(Environment))); !env.empty()) {
      std::string lower = env;
      for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      if (lower == "prod" || lower == "stage" || lower == "dev" || lower == "test") {
        s.environment = lower;
      } else {
        b.warnings.push_back(orv_i18n::Msg("be.store.import.csvBadEnvironment")
                                 .arg("line", line)
                                 .arg("value", env)
                                 .render());
      }
    }
    for (const std::string& tag : split_any(std::string(orv_core::utf8::trim_white_space(cell(Tags))), ";,")) {
      if (std::string t(orv_core::utf8::trim_white_space(tag)); !t.empty()) s.tags.push_back(std::move(t));
    }
    s.name = std::string(orv_core::utf8::trim_white_space(cell(Name)));
    if (s.name.empty()) s.name = s.host;
    if (std::string user(orv_core::utf8::trim_white_space(cell(Username))); !user.empty()) s.username = std::move(user);
    s.notes = trim_end(cell(Notes));
    if (const std::string group(orv_core::utf8::trim_white_space(cell(Group))); !group.empty()) s.group = split_any(group, "/");
    b.add_server(s);
  }
  return std::move(b).finish();
}

std::string export_csv(const std::vector<Json>& folders, const std::vector<Json>& servers) {
  std::map<std::string, const Json*> by_id;
  for (const Json& f : folders) {
    const auto id = f.find("id");
    if (id != f.end() && id->is_string()) by_id.emplace(id->get<std::string>(), &f);
  }
  std::string out = "\xEF\xBB\xBF";
  for (std::size_t c = 0; c < kColumns.size(); ++c) out += (c ? "," : "") + std::string(kColumns[c]);
  out += "\r\n";
  for (const Json& s : servers) {
    std::string port = "22";
    if (const auto p = s.find("port"); p != s.end() && p->is_number()) {
      if (p->is_number_unsigned()) port = std::to_string(p->get<std::uint64_t>());
      else if (p->is_number_integer() && p->get<std::int64_t>() >= 0) port = std::to_string(p->get<std::int64_t>());
      else if (p->is_number_float()) {
        const double d = p->get<double>();
        if (d >= 0 && d == static_cast<double>(static_cast<std::uint64_t>(d)) && d < 1e19) {
          port = std::to_string(static_cast<std::uint64_t>(d));
        }
      }
    }
    std::vector<std::string> names;
    if (const auto g = s.find("groupId"); g != s.end() && g->is_string()) {
      std::optional<std::string> id = g->get<std::string>();
      while (id && names.size() < 65) {
        const auto it = by_id.find(*id);
        if (it == by_id.end()) break;
        names.push_back(text_member(*it->second, "name"));
        const auto parent = it->second->find("parentId");
        id = parent != it->second->end() && parent->is_string()
                 ? std::optional<std::string>(parent->get<std::string>())
                 : std::nullopt;
      }
    }
    std::string group;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (it != names.rbegin()) group += '/';
      group += *it;
    }
    std::string tags;
    if (const auto t = s.find("tags"); t != s.end() && t->is_array()) {
      bool first = true;
      for (const Json& tag : *t) {
        if (!tag.is_string()) continue;
        tags += (first ? "" : ";") + tag.get<std::string>();
        first = false;
      }
    }
    const std::array<std::string, 8> cells{text_member(s, "name"),     text_member(s, "host"),
                                           port,                       text_member(s, "username"),
                                           group,                      text_member(s, "environment"),
                                           tags,                       text_member(s, "notes")};
    for (std::size_t c = 0; c < cells.size(); ++c) out += (c ? "," : "") + escape(cells[c]);
    out += "\r\n";
  }
  return out;
}

}  // namespace orv_store::portability::sources::csv
