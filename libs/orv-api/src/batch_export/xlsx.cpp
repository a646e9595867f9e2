// The workbook is the smallest SpreadsheetML package that spreadsheet
// programs open: no shared strings, styles or properties, every text an
// inline string.
#include <fmt/format.h>

#include "orv_api/batch_export/export.hpp"
#include "orv_core/utf8.hpp"
#include "orv_diag/archive.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::batch_export {

namespace {

namespace utf8 = orv_core::utf8;

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

constexpr std::string_view kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "</Types>";

constexpr std::string_view kRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";

constexpr std::string_view kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"@@RESULTS@@\" sheetId=\"1\" r:id=\"rId1\"/>"
    "<sheet name=\"@@COMMAND@@\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>";

constexpr std::string_view kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet2.xml\"/></Relationships>";

std::string part(std::string_view body) { return std::string(kDecl) + std::string(body); }

void replace_once(std::string& text, std::string_view what, std::string_view with) {
  if (const auto at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
}

std::string column_letters(std::size_t n) {
  std::string letters;
  for (;;) {
    letters.insert(letters.begin(), static_cast<char>('A' + n % 26));
    if (n < 26) break;
    n = n / 26 - 1;
  }
  return letters;
}

void escape(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = utf8::next(text, i);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // A reader turns a raw carriage return, alone or before a line feed,
      // into a line feed; only the reference reaches it as written.
      case '\r': out += "&#13;"; break;
      case '\t':
      case '\n': out += static_cast<char>(c); break;
      default:
        // XML 1.0 has no place for the other controls or these two.
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) break;
        utf8::append(out, c);
    }
  }
}

std::string render(std::string_view key) { return orv_i18n::Msg(key).render(); }

}  // namespace

std::string sheet_xml(const CellRows& rows) {
  std::string out(kDecl);
  out += "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::size_t number = r + 1;
    fmt::format_to(std::back_inserter(out), "<row r=\"{}\">", number);
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const Cell& cell = rows[r][c];
      const std::string ref = column_letters(c) + std::to_string(number);
      if (const auto* text = std::get_if<std::string>(&cell)) {
        fmt::format_to(std::back_inserter(out), "<c r=\"{}\" t=\"inlineStr\"><is><t xml:space=\"preserve\">", ref);
        escape(out, *text);
        out += "</t></is></c>";
      } else if (const auto* n = std::get_if<std::uint64_t>(&cell)) {
        fmt::format_to(std::back_inserter(out), "<c r=\"{}\"><v>{}</v></c>", ref, *n);
      }
    }
    out += "</row>";
  }
  out += "</sheetData></worksheet>";
  return out;
}

CellRows command_rows(const JobData& job) {
  const auto& q = job.request;
  const std::string rolling =
      q.rolling ? orv_i18n::Msg("be.api.batchExport.rollingText")
                      .arg("batch", q.rolling->batch_size)
                      .arg("failures", q.rolling->max_failures)
                      .render()
                : render("be.api.batchExport.rollingOff");
  return CellRows{
      {render("be.api.batchExport.cmdItem"), render("be.api.batchExport.cmdValue")},
      {render("be.api.batchExport.cmdJobId"), job.job_id},
      {render("be.api.batchExport.cmdCommand"), std::string(utf8::first_chars(q.command, kMaxCellChars))},
      {render("be.api.batchExport.cmdScript"), yes_no(q.script)},
      {render("be.api.batchExport.cmdCwd"), q.cwd},
      {render("be.api.batchExport.cmdConcurrency"), std::uint64_t{q.concurrency}},
      {render("be.api.batchExport.cmdTimeout"), std::uint64_t{q.timeout_sec}},
      {std::string("PTY"), yes_no(q.pty)},
      {render("be.api.batchExport.cmdRolling"), rolling},
      {render("be.api.batchExport.cmdStart"), job.started_at},
      {render("be.api.batchExport.cmdEnd"), job.finished_at.value_or("")},
  };
}

std::expected<std::string, std::string> xlsx(const JobData& job, const Labels& labels, const ServerGroups& groups,
                                              const ServerEndpoints& endpoints) {
  CellRows results;
  std::vector<Cell> header;
  for (auto& c : columns()) header.emplace_back(std::move(c));
  results.push_back(std::move(header));
  for (auto& row : table(job, groups, labels, endpoints)) results.push_back(std::move(row));

  std::string workbook = part(kWorkbook);
  replace_once(workbook, "@@RESULTS@@", render("be.api.batchExport.sheetResults"));
  replace_once(workbook, "@@COMMAND@@", render("be.api.batchExport.sheetCommand"));
  const std::string content_types = part(kContentTypes);
  const std::string rels = part(kRels);
  const std::string workbook_rels = part(kWorkbookRels);
  const std::string sheet1 = sheet_xml(results);
  const std::string sheet2 = sheet_xml(command_rows(job));

  using orv_diag::archive::kEarliest;
  auto bytes = orv_diag::archive::build_archive({
      {"[Content_Types].xml", content_types, kEarliest},
      {"_rels/.rels", rels, kEarliest},
      {"xl/workbook.xml", workbook, kEarliest},
      {"xl/_rels/workbook.xml.rels", workbook_rels, kEarliest},
      {"xl/worksheets/sheet1.xml", sheet1, kEarliest},
      {"xl/worksheets/sheet2.xml", sheet2, kEarliest},
  });
  if (!bytes) {
    return std::unexpected(orv_i18n::Msg("be.api.batchExport.fileFailed").arg("error", bytes.error().message).render());
  }
  return std::move(*bytes);
}

}  // namespace orv_api::batch_export
