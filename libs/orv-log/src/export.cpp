/*
 * Exports the audit events that match a query as JSON, CSV or JSON lines. render scans the date
 * range oldest first and builds the whole output in memory, and export_to then writes that text to
 * the target path and returns a summary. The cell helpers turn JSON values into CSV fields, with
 * missing members becoming empty cells.
 */
#include "orv_log/export.hpp"

#include "orv_core/fsjson.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_log/query.hpp"
#include "scan.hpp"

namespace orv_log::exporter {
namespace {

using orv_core::Json;

std::string cell_text(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  // Integers are written directly and not through double, which would round values above 2^53,
  // such as 9007199254740993.
  if (v.is_number_integer()) return v.dump();
  if (v.is_number()) return orv_core::jsjson::js_number(v.get<double>());
  return orv_core::jsjson::to_js_compact(v);
}

void csv_cell(std::string& out, std::string text) {
  // Spreadsheet programs may read a cell with such a start as a formula; the apostrophe makes it
  // text, so "=1+1" becomes "'=1+1". Negative numbers get it too, as "'-5".
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                        text[0] == '\t' || text[0] == '\r')) {
    text.insert(text.begin(), '\'');
  }
  // Decided after the apostrophe went in, so that it ends up inside the quotes. Inner quotes are
  // doubled: a"b is written "a""b".
  bool quote = text.find_first_of(",\"\r\n") != std::string::npos;
  if (!quote) {
    out += text;
    return;
  }
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

Json member(const Json& obj, const char* key) {
  // Null for a non-object lets lookups be chained: an event without "server" still gives null for
  // the server's name, host and port.
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

}  // namespace

std::optional<Format> parse_format(std::string_view text) {
  if (text == "json") return Format::Json;
  if (text == "csv") return Format::Csv;
  if (text == "jsonl") return Format::Jsonl;
  return std::nullopt;
}

std::string_view extension(Format format) {
  switch (format) {
    case Format::Json:
      return "json";
    case Format::Csv:
      return "csv";
    case Format::Jsonl:
      break;
  }
  return "jsonl";
}

std::string file_name(const types::LogQuery& q, Format format, std::string_view today) {
  std::string name = "varnhelm-audit-";
  // Two different days give "from_to"; a single bound, or two equal ones, gives one day; without
  // bounds `today` is used. The other filters do not show in the name.
  if (q.from && q.to && *q.from != *q.to) {
    name += *q.from + "_" + *q.to;
  } else if (q.from || q.to) {
    name += q.from ? *q.from : *q.to;
  } else {
    name += today;
  }
  name += ".";
  name += extension(format);
  return name;
}

Json to_json(const ExportSummary& s) {
  Json j = Json::object();
  j["path"] = s.path.string();
  j["format"] = extension(s.format);
  j["count"] = s.count;
  j["bytes"] = s.bytes;
  return j;
}

// The cap here is kMaxExport; `q.limit` is not read by this function. `count` may be null.
std::string render(const std::filesystem::path& dir, const types::LogQuery& q, Format format, std::size_t* count) {
  std::string out;
  std::size_t n = 0;
  // The column order must stay the same as that of `cells` below.
  if (format == Format::Csv) out += "ts,level,event,server,host,port,user,connId,detail\r\n";
  if (format == Format::Json) out += "[";
  scan::oldest_first(dir, q.from, q.to, [&](const Json& event, std::string_view line) {
    if (!query::matches(event, line, q)) return true;
    // Tested before anything is appended, so `n` never passes kMaxExport.
    if (n >= kMaxExport) return false;
    switch (format) {
      case Format::Jsonl:
        // The stored line is copied byte for byte, so its chain value still fits its text; writing
        // the parsed event again could change it.
        out.append(line);
        out.push_back('\n');
        break;
      case Format::Json:
        // The comma goes before later events, so none is left hanging after the last one.
        out += n == 0 ? "\n  " : ",\n  ";
        orv_core::jsjson::write_value(out, event, 1);
        break;
      case Format::Csv: {
        Json server = member(event, "server");
        Json user = member(event, "user");
        const Json cells[] = {member(event, "ts"),     member(event, "level"),  member(event, "event"),
                              member(server, "name"),  member(server, "host"),  member(server, "port"),
                              member(user, "username"), member(event, "connId"), member(event, "detail")};
        bool first = true;
        for (const auto& c : cells) {
          if (!first) out.push_back(',');
          first = false;
          csv_cell(out, cell_text(c));
        }
        out += "\r\n";
        break;
      }
    }
    ++n;
    return true;
  }, q.text);
  // Without events the brackets close on the same line, giving "[]".
  if (format == Format::Json) out += n == 0 ? "]" : "\n]";
  if (count) *count = n;
  return out;
}

std::expected<ExportSummary, std::string> export_to(const std::filesystem::path& dir, const types::LogQuery& q,
                                                    Format format, const std::filesystem::path& path) {
  ExportSummary s;
  s.path = path;
  s.format = format;
  std::string text = render(dir, q, format, &s.count);
  // The size of the rendered text, including the CSV header or the JSON brackets.
  s.bytes = text.size();
  auto written = orv_core::fsjson::write_bytes_atomic(path, text, orv_core::fsjson::kPrivate);
  // On failure the caller gets the display text of the error and no summary.
  if (!written) return std::unexpected(written.error().display());
  return s;
}

}  // namespace orv_log::exporter
