#include "orv_api/batch_export/export.hpp"

#include <array>

#include <fmt/format.h>

#include "orv_core/utf8.hpp"
#include "orv_diag/archive.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::batch_export {

namespace {

using orv_core::Json;
namespace utf8 = orv_core::utf8;

std::string render(std::string_view key) { return orv_i18n::Msg(key).render(); }

std::string cut(std::string_view text) { return std::string(utf8::first_chars(text, kMaxCellChars)); }

std::string lookup(const auto& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// JSON as the export documents carry it: two-space indentation, UTF-8 as it
// is, members in insertion order (the ECMAScript writer would move numeric
// server ids to the front).
std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

// Removes a member the way a swap-remove does: the last member takes its place.
void swap_remove(Json& object, std::string_view key) {
  std::vector<std::pair<std::string, Json>> members;
  for (auto& [k, v] : object.items()) members.emplace_back(k, v);
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].first != key) continue;
    if (i + 1 != members.size()) members[i] = std::move(members.back());
    members.pop_back();
    break;
  }
  object = Json::object();
  for (auto& [k, v] : members) object[k] = std::move(v);
}

std::string file_failed(std::string_view error) {
  return orv_i18n::Msg("be.api.batchExport.fileFailed").arg("error", error).render();
}

}  // namespace

std::string_view name_of(Format f) {
  static constexpr std::array<std::string_view, 4> kNames = {"csv", "xlsx", "json", "zip"};
  return kNames[static_cast<std::size_t>(f)];
}

std::optional<Format> read_format(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  for (Format f : {Format::Csv, Format::Xlsx, Format::Json, Format::Zip}) {
    if (value.get_ref<const std::string&>() == name_of(f)) return f;
  }
  return std::nullopt;
}

Labels read_labels(const Json* value) {
  Labels labels;
  if (value == nullptr || !value->is_object()) return labels;
  for (const auto& [k, v] : value->items()) {
    if (v.is_string()) labels[k] = v.get<std::string>();
  }
  return labels;
}

std::vector<std::string> columns() {
  static constexpr std::array<std::string_view, 12> kKeys = {
      "be.api.batchExport.colName",        "be.api.batchExport.colAddress",  "be.api.batchExport.colGroupPath",
      "be.api.batchExport.colStatus",      "be.api.batchExport.colExitCode", "be.api.batchExport.colSignal",
      "be.api.batchExport.colDuration",    "be.api.batchExport.colResultGroup", "be.api.batchExport.colStdout",
      "be.api.batchExport.colStderr",      "be.api.batchExport.colTruncated", "be.api.batchExport.colReason"};
  std::vector<std::string> out;
  for (auto k : kKeys) out.push_back(render(k));
  return out;
}

std::string status_label(batch::Status s) {
  static constexpr std::array<std::string_view, 8> kKeys = {
      "be.api.batchExport.statusWaiting", "be.api.batchExport.statusConnecting", "be.api.batchExport.statusRunning",
      "be.api.batchExport.statusOk",      "be.api.batchExport.statusFailed",     "be.api.batchExport.statusTimeout",
      "be.api.batchExport.statusCancelled", "be.api.batchExport.statusSkipped"};
  return render(kKeys[static_cast<std::size_t>(s)]);
}

std::string skip_label(batch::SkipReason r) {
  static constexpr std::array<std::string_view, 14> kKeys = {
      "be.api.batchExport.skipNotFound",          "be.api.batchExport.skipNotSsh",
      "be.api.batchExport.skipNoUser",            "be.api.batchExport.skipNoPassword",
      "be.api.batchExport.skipNeedsPassphrase",   "be.api.batchExport.skipNeedsSecondFactor",
      "be.api.batchExport.skipHostKeyUnknown",    "be.api.batchExport.skipHostKeyChanged",
      "be.api.batchExport.skipExternalLocked",    "be.api.batchExport.skipPolicy",
      "be.api.batchExport.skipRollingStopped",    "be.api.batchExport.skipJumpHostKeyUnknown",
      "be.api.batchExport.skipJumpNeedsInput",    "be.api.batchExport.skipJumpFailed"};
  return render(kKeys[static_cast<std::size_t>(r)]);
}

std::string yes_no(bool yes) { return render(yes ? "be.api.batchExport.yes" : "be.api.batchExport.no"); }

std::string first_line(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!orv_core::utf8::is_blank(line)) return cut(line);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return {};
}

std::string guard_formula(std::string_view text) {
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    return "'" + std::string(text);
  }
  return std::string(text);
}

std::string safe_name(std::string_view name) {
  std::string replaced;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < 60; ++chars) {
    const char32_t c = utf8::next(name, i);
    const bool bad = c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
                     (c < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos);
    if (bad) {
      replaced += '_';
    } else {
      utf8::append(replaced, c);
    }
  }
  std::string_view out = utf8::trim_white_space(replaced);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.remove_suffix(1);
  if (out.find_first_not_of('_') == std::string_view::npos) return "server";
  return std::string(out);
}

std::string zip_folder(std::size_t number, std::string_view name) {
  return fmt::format("{:03}_{}", number, safe_name(name));
}

std::string file_name(const JobData& job, Format format) {
  std::string digits;
  for (char c : job.started_at) {
    if (c >= '0' && c <= '9' && digits.size() < 14) digits += c;
  }
  const std::string stamp = digits.size() == 14 ? digits.substr(0, 8) + "-" + digits.substr(8)
                                                : std::string(utf8::first_chars(job.job_id, 8));
  return fmt::format("varnhelm-batch-{}.{}", stamp, name_of(format));
}

std::string address_of(const Row& row, const ServerEndpoints& endpoints) {
  const auto it = endpoints.find(row.server_id);
  if (it == endpoints.end() || it->second.first != row.host || row.host.empty()) return row.host;
  const bool v6 = row.host.find(':') != std::string::npos;
  return (v6 ? "[" + row.host + "]" : row.host) + ":" + std::to_string(it->second.second);
}

CellRows table(const JobData& job, const ServerGroups& groups, const Labels& labels, const ServerEndpoints& endpoints) {
  CellRows rows;
  rows.reserve(job.results.size());
  for (const Row& r : job.results) {
    std::string reason = r.skip ? skip_label(*r.skip) : r.error.value_or("");
    rows.push_back({
        r.name,
        address_of(r, endpoints),
        lookup(groups, r.server_id),
        status_label(r.status),
        r.exit_code ? Cell(std::uint64_t{*r.exit_code}) : Cell(Empty{}),
        r.signal.value_or(""),
        r.duration_ms ? Cell(*r.duration_ms) : Cell(Empty{}),
        lookup(labels, r.server_id),
        first_line(r.stdout_text),
        yes_no(!orv_core::utf8::is_blank(r.stderr_text)),
        yes_no(r.stdout_truncated || r.stderr_truncated),
        cut(reason),
    });
  }
  return rows;
}

namespace {

void csv_field(std::string& out, const Cell& cell) {
  if (const auto* n = std::get_if<std::uint64_t>(&cell)) {
    out += std::to_string(*n);
    return;
  }
  const auto* text = std::get_if<std::string>(&cell);
  if (text == nullptr) return;
  const std::string guarded = guard_formula(*text);
  if (guarded.find_first_of("\",\n\r") == std::string::npos) {
    out += guarded;
    return;
  }
  out += '"';
  for (char c : guarded) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void csv_line(std::string& out, const std::vector<Cell>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    csv_field(out, cells[i]);
  }
  out += "\r\n";
}

}  // namespace

std::string csv(const JobData& job, const Labels& labels, const ServerGroups& groups, const ServerEndpoints& endpoints) {
  std::string out = "\xEF\xBB\xBF";
  std::vector<Cell> header;
  for (auto& c : columns()) header.emplace_back(std::move(c));
  csv_line(out, header);
  for (const auto& row : table(job, groups, labels, endpoints)) csv_line(out, row);
  return out;
}

std::string json_file(const JobData& job, const Labels& labels) {
  Json doc = Json::object();
  doc["version"] = 1;
  doc["job"] = job.to_json();
  Json g = Json::object();
  for (const auto& [k, v] : labels) g[k] = v;  // the map keeps byte order
  doc["groups"] = std::move(g);
  return pretty(doc);
}

std::expected<std::string, std::string> zip_archive(const JobData& job, const Labels& labels,
                                                    const ServerGroups& groups, const ServerEndpoints& endpoints) {
  // The members point into these texts until the archive is built.
  std::vector<std::string> names, contents;
  names.reserve(1 + job.results.size() * 3);
  contents.reserve(1 + job.results.size());
  names.push_back("summary.csv");
  contents.push_back(csv(job, labels, groups, endpoints));
  std::vector<orv_diag::archive::Member> members;
  members.push_back({names.back(), contents.back(), orv_diag::archive::kEarliest});
  std::size_t number = 0;
  for (const Row& r : job.results) {
    const std::string folder = zip_folder(++number, r.name);
    Json result = r.to_json();
    swap_remove(result, "stdout");
    swap_remove(result, "stderr");
    result["group"] = lookup(labels, r.server_id);
    contents.push_back(pretty(result));
    names.push_back(folder + "/stdout.txt");
    members.push_back({names.back(), r.stdout_text, orv_diag::archive::kEarliest});
    names.push_back(folder + "/stderr.txt");
    members.push_back({names.back(), r.stderr_text, orv_diag::archive::kEarliest});
    names.push_back(folder + "/result.json");
    members.push_back({names.back(), contents.back(), orv_diag::archive::kEarliest});
  }
  auto bytes = orv_diag::archive::build_archive(members);
  if (!bytes) return std::unexpected(file_failed(bytes.error().message));
  return std::move(*bytes);
}

}  // namespace orv_api::batch_export
