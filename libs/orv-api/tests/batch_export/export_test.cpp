/*
 * Checks the four export formats of a finished batch job (CSV, JSON, ZIP and XLSX) and the rules
 * for cells and names they build on. Most tests start from sample(), whose four rows gather the
 * awkward cases, pass it through an exporter and compare the outcome with literal values. Written
 * files are mostly read back by independent programs: a Python script through read_back, and
 * xmllint, zipinfo or Gnumeric where they are installed. A missing tool skips the checks that
 * depend on it. Expected texts are in English, except in the one test that switches the language.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "orv_api/batch_export/export.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace orv_api::batch_export;
using orv_api::batch::SkipReason;
using orv_api::batch::Status;
using orv_core::Json;
namespace fs = std::filesystem;

Row row(std::string id, std::string name, Status status) {
  Row r;
  r.server_id = std::move(id);
  r.name = std::move(name);
  // The host follows from the id, so "s1" becomes s1.example in the expected addresses.
  r.host = r.server_id + ".example";
  r.status = status;
  return r;
}

JobData sample() {
  JobData j;
  j.job_id = "3f2a9c1e-0000-4000-8000-000000000001";
  j.started_at = "2026-03-04T05:06:07.890Z";
  j.finished_at = "2026-03-04T05:07:00.000Z";
  j.request.server_ids = {"s1", "s2", "s3", "s4"};
  j.request.command = "uptime";
  j.request.cwd = "/srv";
  // Five servers at a time, stopping after more than two failures; the command sheet spells this
  // out.
  j.request.rolling = orv_api::batch::Rolling{5, 2};
  j.done = true;
  // A name that a spreadsheet would take for a formula, and output whose first three lines are
  // blank, so the fourth is the one shown.
  Row a = row("s1", "=SUM(A1)", Status::Ok);
  a.exit_code = 0;
  a.duration_ms = 12;
  a.stdout_text = "\n  \n\t\n  ok  \r\nmore";
  // Comma and quotes test CSV quoting, the colour codes test how each format treats escape
  // characters, and the line break in the error must survive. The duration stays unset.
  Row b = row("s2", "a,b \"q\"", Status::Failed);
  b.exit_code = 2;
  b.signal = "TERM";
  b.stdout_text = "\x1b[31mred\x1b[0m\nline2";
  b.stderr_text = "boom";
  b.error = "bad\nthing";
  // The colon and the closing space cannot stay in a folder name. There is no output, yet the
  // truncation flag is set.
  Row c = row("s3", "web:01 ", Status::Skipped);
  c.skip = SkipReason::HostKeyUnknown;
  c.stdout_truncated = true;
  // White space alone must not count as error output. The hash makes the result.json of this row
  // differ from the others.
  Row d = row("s4", "-web", Status::Timeout);
  d.stderr_text = " \n\t";
  d.output_hash = std::string(64, 'a');
  j.results = {a, b, c, d};
  return j;
}

// Labels and groups are separate columns. s1 has both, s2 only a label, s3 only a group and s4
// neither, so each may be missing without the other.
const Labels kLabels = {{"s1", "A"}, {"s2", "B"}};
const ServerGroups kGroups = {{"s1", "asia/prod"}, {"s3", "eu"}};

// The system's interpreter, whose packages (openpyxl) the bootstrap installs.
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool have(const char* program) {
  return test_support::run({"sh", "-c", std::string("command -v ") + program + " >/dev/null"});
}

class BatchExport : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  // A test may switch the language, and the setting outlives the fixture.
  void TearDown() override { orv_i18n::set_language("en"); }

  fs::path write(std::string_view name, std::string_view bytes) {
    const fs::path p = dir / name;
    test_support::write_file(p, bytes);
    return p;
  }

  // What the independent reader found, as JSON.
  Json read_back(std::string_view mode, const fs::path& file) {
    // Both paths are reused: a second call in the same test overwrites what the first one read.
    const fs::path out = dir / "read.json";
    const std::string script = std::string(VARNHELM_SOURCE_DIR) + "/libs/orv-api/tests/batch_export/readers.py";
    const fs::path log = dir / "reader.log";
    // The shell gets the interpreter as $0 and the script, mode, input and output as $1 to $4.
    // Quoted like this, paths with spaces or special characters stay whole. The shell is there for
    // the redirection into read.json.
    EXPECT_TRUE(test_support::run({"sh", "-c", "\"$0\" \"$1\" \"$2\" \"$3\" > \"$4\"", python(), script, std::string(mode),
                                   file.string(), out.string()},
                                  &log))
        << test_support::read_file(log);
    // Output that does not parse becomes a null value, so the comparisons in the test fail instead
    // of this helper.
    return orv_core::json::parse(test_support::read_file(out)).value_or(Json());
  }

  test_support::ScratchDir dir;
};

TEST_F(BatchExport, CellRulesByTable) {
  // The first line with more than white space is taken, and its own spaces are kept.
  EXPECT_EQ(first_line("\n\n   \n  ok  \n"), "  ok  ");
  EXPECT_EQ(first_line(" \n\t\r\n"), "");
  EXPECT_EQ(first_line("last"), "last");
  // One very long line is cut to 32000 characters.
  EXPECT_EQ(first_line(std::string(40000, 'x')).size(), 32000u);
  // Only the very first character decides: " =x" starts with a space and stays as it is.
  for (auto [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
           {"=SUM(A1)", "'=SUM(A1)"}, {"-web", "'-web"}, {"+1", "'+1"}, {"@x", "'@x"}, {"\tx", "'\tx"},
           {"\rx", "'\rx"}, {" =x", " =x"}, {"web", "web"}}) {
    EXPECT_EQ(guard_formula(in), out) << in;
  }
  for (auto [in, out] : std::initializer_list<std::pair<const char*, const char*>>{
           {"...", "server"}, {"   ", "server"}, {"???", "server"}, {"web:01 ", "web_01"}, {"a/b\\c", "a_b_c"},
           {"db. .", "db"}, {"\x01x", "_x"}}) {
    EXPECT_EQ(safe_name(in), out) << in;
  }
  EXPECT_EQ(safe_name(std::string(70, 'n')).size(), 60u);
  // The number is padded to three digits but not cut, so 1000 takes four.
  EXPECT_EQ(zip_folder(1, "..."), "001_server");
  EXPECT_EQ(zip_folder(9, "a"), "009_a");
  EXPECT_EQ(zip_folder(1000, "a"), "1000_a");
}

TEST_F(BatchExport, FileNamesFormatsAndLabels) {
  JobData j = sample();
  EXPECT_EQ(file_name(j, Format::Xlsx), "varnhelm-batch-20260304-050607.xlsx");
  // Without a time of day the start cannot give the usual date and time, so the first eight
  // characters of the job id name the file instead.
  j.started_at = "2026-03-04";
  EXPECT_EQ(file_name(j, Format::Zip), "varnhelm-batch-3f2a9c1e.zip");
  EXPECT_EQ(read_format(Json("json")), Format::Json);
  // Format names are matched with their case, and a value that is not text is no format.
  EXPECT_FALSE(read_format(Json("CSV")));
  EXPECT_FALSE(read_format(Json(1)));
  const Json labels = *orv_core::json::parse(R"({"a":"x","b":5})");
  // The entry with a number as its value is dropped and the rest is kept. An array or a null
  // pointer gives no labels at all.
  EXPECT_EQ(read_labels(&labels), (Labels{{"a", "x"}}));
  const Json array = *orv_core::json::parse(R"(["a"])");
  EXPECT_TRUE(read_labels(&array).empty());
  EXPECT_TRUE(read_labels(nullptr).empty());
}

TEST_F(BatchExport, CsvReadByPythonsCsv) {
  const JobData j = sample();
  const std::string bytes = csv(j, kLabels, kGroups);
  const Json got = read_back("csv", write("r.csv", bytes));
  EXPECT_TRUE(got["bom"].get<bool>());
  // The reader reports line ends and the byte order mark separately, because they are lost once
  // the text is split into rows.
  EXPECT_TRUE(got["crlf"].get<bool>());
  EXPECT_TRUE(bytes.ends_with("\r\n"));
  const Json& rows = got["rows"];
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][0], "Name");
  EXPECT_EQ(rows[0][11], "Error or skip reason");
  // An exit code of 0 is written as "0", while the missing signal leaves an empty field.
  EXPECT_EQ(rows[1], Json({"'=SUM(A1)", "s1.example", "asia/prod", "Succeeded", "0", "", "12", "A", "  ok  ", "No",
                           "No", ""}));
  // The CSV keeps the escape characters that the workbook drops. The output stops at its first
  // line, but the error keeps its line break inside the quotes.
  EXPECT_EQ(rows[2], Json({"a,b \"q\"", "s2.example", "", "Failed", "2", "TERM", "", "B", "\x1b[31mred\x1b[0m", "Yes",
                           "No", "bad\nthing"}));
  EXPECT_EQ(rows[3][3], "Skipped");
  EXPECT_EQ(rows[3][10], "Yes");
  EXPECT_EQ(rows[3][11], "Host key not verified");
  EXPECT_EQ(rows[4][0], "'-web");
  EXPECT_EQ(rows[4][9], "No");  // white space only

  JobData none = j;
  none.results.clear();
  // A job without results still gets its header row.
  EXPECT_EQ(read_back("csv", write("e.csv", csv(none, {}, {})))["rows"].size(), 1u);
}

TEST_F(BatchExport, TheAddressCarriesThePortWhileTheCatalogueKeepsTheHost) {
  JobData j = sample();
  j.results[2].host = "fe80::1";
  // s1 as it was; s2 moved to another host since the run; s3 on IPv6; s4 deleted.
  const orv_api::batch::ServerEndpoints endpoints = {
      {"s1", {"s1.example", 2222}}, {"s2", {"elsewhere", 22}}, {"s3", {"fe80::1", 22}}};
  const auto rows = table(j, kGroups, kLabels, endpoints);
  std::vector<std::string> addresses;
  for (const auto& r : rows) addresses.push_back(std::get<std::string>(r[1]));
  // The port is added only while the endpoint still names the host the run recorded; otherwise the
  // old host would stand beside the port of the new one. Brackets keep the colons of an IPv6
  // address apart from the port.
  EXPECT_EQ(addresses, (std::vector<std::string>{"s1.example:2222", "s2.example", "[fe80::1]:22", "s4.example"}));
  EXPECT_EQ(read_back("csv", write("a.csv", csv(j, kLabels, kGroups, endpoints)))["rows"][1][1], "s1.example:2222");
}

TEST_F(BatchExport, HeadersAndLabelsFollowTheLanguage) {
  // Set before table() and columns() are called, since their texts are made in the language of
  // that moment.
  orv_i18n::set_language("ko");
  const auto rows = table(sample(), kGroups, kLabels);
  EXPECT_EQ(columns()[6], "소요 ms");
  EXPECT_EQ(std::get<std::string>(rows[0][3]), "성공");
  EXPECT_EQ(std::get<std::string>(rows[2][11]), "호스트 키 미확인");
  EXPECT_EQ(std::get<std::string>(rows[0][9]), "아니요");
  EXPECT_EQ(std::get<std::string>(command_rows(sample())[8][1]), "한 번에 5대, 실패 2대 넘으면 멈춤");
}

TEST_F(BatchExport, JsonIsPrettyWithSortedGroups) {
  JobData j = sample();
  j.results.resize(1);
  // Given out of order on purpose: the file sorts the ids as text, so "10" comes before "a" and
  // "z".
  const std::string text = json_file(j, {{"z", "1"}, {"10", "2"}, {"a", "3"}});
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"job\": {\n    \"jobId\""));
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_NE(text.find("\"groups\": {\n    \"10\": \"2\",\n    \"a\": \"3\",\n    \"z\": \"1\"\n  }"), std::string::npos);
  // In a raw string \n is a backslash and a letter, so this matches the escaped form. The JSON
  // holds the whole output, not just its first line.
  EXPECT_NE(text.find(R"("stdout": "\n  \n\t\n  ok  \r\nmore")"), std::string::npos);
  JobData none = j;
  none.results.clear();
  // Empty lists and objects stay on one line, without the line breaks of filled ones.
  EXPECT_NE(json_file(none, {}).find("\"results\": [],"), std::string::npos);
  EXPECT_NE(json_file(none, {}).find("\"groups\": {}"), std::string::npos);
  const std::string esc = json_file([] { JobData k; k.job_id = "x\x01y"; return k; }(), {});
  EXPECT_NE(esc.find(R"("x\u0001y")"), std::string::npos);
}

TEST_F(BatchExport, ZipReadByZipfileAndZipinfo) {
  const JobData j = sample();
  const auto bytes = zip_archive(j, kLabels, kGroups);
  ASSERT_TRUE(bytes) << bytes.error();
  const fs::path file = write("r.zip", *bytes);
  const Json entries = read_back("zip", file);
  // One summary and three files for each of the four servers: 1 + 4 * 3. Server n (from 1) starts
  // at index 3n - 2, so its result.json is at 3n.
  ASSERT_EQ(entries.size(), 13u);
  std::vector<std::string> names;
  for (const auto& e : entries) {
    names.push_back(e["name"]);
    EXPECT_EQ(e["method"], 8);  // Deflate
    // 1980-01-01 is the earliest date a ZIP entry can hold; with it fixed, the time of the export
    // does not show in the archive.
    EXPECT_EQ(e["date"], Json({1980, 1, 1, 0, 0, 0}));
  }
  EXPECT_EQ(names[0], "summary.csv");
  // Takes the three bytes of the byte order mark off and puts them back, so the entry must equal
  // csv() and start with exactly that mark.
  EXPECT_EQ(entries[0]["text"], csv(j, kLabels, kGroups).substr(3).insert(0, "\xEF\xBB\xBF"));
  EXPECT_EQ(names[1], "001_=SUM(A1)/stdout.txt");
  EXPECT_EQ(names[4], "002_a,b _q_/stdout.txt");
  EXPECT_EQ(names[9], "003_web_01/result.json");
  EXPECT_EQ(names[12], "004_-web/result.json");
  EXPECT_EQ(entries[4]["text"], j.results[1].stdout_text);
  const auto result = orv_core::json::parse(entries[3]["text"].get<std::string>());
  ASSERT_TRUE(result);
  std::vector<std::string> keys;
  for (const auto& [k, v] : result->items()) keys.push_back(k);
  // The order of the keys is part of the check. In the row with a hash further down, outputHash
  // follows durationMs and error moves behind the truncation flags.
  EXPECT_EQ(keys, (std::vector<std::string>{"serverId", "name", "host", "status", "exitCode", "signal", "durationMs",
                                            "skip", "error", "stdoutTruncated", "stderrTruncated", "group"}));
  // The label, not the group path asia/prod.
  EXPECT_EQ((*result)["group"], "A");
  const auto hashed = orv_core::json::parse(entries[12]["text"].get<std::string>());
  keys.clear();
  for (const auto& [k, v] : hashed->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"serverId", "name", "host", "status", "exitCode", "signal", "durationMs",
                                            "outputHash", "skip", "stdoutTruncated", "stderrTruncated", "error",
                                            "group"}));
  if (have("zipinfo")) {
    const fs::path log = dir / "zipinfo.log";
    EXPECT_TRUE(test_support::run({"zipinfo", "-v", file.string()}, &log));
    EXPECT_NE(test_support::read_file(log).find("compression method:                             deflated"),
              std::string::npos);
  }
  JobData none = j;
  none.results.clear();
  EXPECT_EQ(read_back("zip", write("e.zip", *zip_archive(none, {}, {}))).size(), 1u);
}

TEST_F(BatchExport, XlsxPartsAreExactAndWellFormed) {
  const auto bytes = xlsx(sample(), kLabels, kGroups);
  ASSERT_TRUE(bytes) << bytes.error();
  const Json parts = read_back("zip", write("r.xlsx", *bytes));
  ASSERT_EQ(parts.size(), 6u);
  // These four parts do not depend on the results, so their sizes are pinned; a change in length
  // shows up here without a copy of the XML in the test.
  const std::pair<const char*, std::uint64_t> fixed[] = {{"[Content_Types].xml", 694},
                                                         {"_rels/.rels", 296},
                                                         {"xl/workbook.xml", 318 + 7 + 7},
                                                         {"xl/_rels/workbook.xml.rels", 438}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(parts[i]["name"], fixed[i].first);
    EXPECT_EQ(parts[i]["size"], fixed[i].second) << fixed[i].first;
  }
  EXPECT_EQ(parts[4]["name"], "xl/worksheets/sheet1.xml");
  EXPECT_EQ(parts[5]["name"], "xl/worksheets/sheet2.xml");
  for (const auto& p : parts) EXPECT_EQ(p["date"], Json({1980, 1, 1, 0, 0, 0}));
  // Placed after the checks on names, sizes and dates, which therefore run without xmllint too.
  if (!have("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  for (const auto& p : parts) {
    const fs::path file = write("part.xml", p["text"].get<std::string>());
    const fs::path log = dir / "xmllint.log";
    EXPECT_TRUE(test_support::run({"xmllint", "--noout", file.string()}, &log))
        << p["name"] << test_support::read_file(log);
  }
}

TEST_F(BatchExport, SheetXmlCellsAndEscapes) {
  // The row covers the three kinds of cell. ESC and \x01 are not allowed in XML 1.0 and disappear,
  // the tab stays, and each carriage return becomes &#13;. The Empty cell writes nothing, so C1 is
  // absent, while the empty string still gets a D1.
  const std::string xml = sheet_xml({{std::string("a&<>\"'\x1b\x01\tb\r\nc\r"), std::uint64_t{7}, Empty{},
                                      std::string("")}});
  EXPECT_NE(xml.find(R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">a&amp;&lt;&gt;&quot;')"
                     "\tb&#13;\nc&#13;</t></is></c><c r=\"B1\"><v>7</v></c><c r=\"D1\" t=\"inlineStr\">"),
            std::string::npos)
      << xml;
  // 28 columns run past the alphabet: the 26th is Z, the 27th AA and the 28th AB.
  std::vector<Cell> wide(28, Cell(std::uint64_t{1}));
  const std::string many = sheet_xml({wide});
  EXPECT_NE(many.find(R"(<c r="Z1">)"), std::string::npos);
  EXPECT_NE(many.find(R"(<c r="AA1">)"), std::string::npos);
  EXPECT_NE(many.find(R"(<c r="AB1">)"), std::string::npos);
  // Rows without cells are written too, so the rows after them keep their numbers.
  EXPECT_NE(sheet_xml({{}, {}}).find(R"(<row r="1"></row><row r="2"></row>)"), std::string::npos);
}

TEST_F(BatchExport, XlsxReadByOpenpyxl) {
  if (!test_support::run({python(), "-c", "import openpyxl"})) GTEST_SKIP() << "openpyxl is not installed";
  JobData j = sample();
  // Makes the job look as if it were still running, which the last row of the command sheet must
  // show as empty text.
  j.finished_at.reset();
  const Json got = read_back("xlsx", write("r.xlsx", *xlsx(j, kLabels, kGroups)));
  EXPECT_EQ(got["sheets"], Json({"Results", "Command"}));
  const Json& results = got["cells"]["Results"];
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0][0], Json({"A1", "Name", "str"}));
  EXPECT_EQ(results[1][0][1], "=SUM(A1)");  // no guard: inline strings are never formulas
  // Numbers must arrive as numbers, and an exit code of 0 must not be taken for a missing one.
  EXPECT_EQ(results[1][4], Json({"E2", 0, "int"}));
  EXPECT_EQ(results[1][6], Json({"G2", 12, "int"}));
  // No exit code and no duration: nothing at E and G; the signal is there, empty.
  EXPECT_EQ(results[3][4][1], nullptr);
  EXPECT_EQ(results[3][6][1], nullptr);
  EXPECT_EQ(results[3][5], Json({"F4", "", "str"}));
  EXPECT_EQ(results[2][8][1], "[31mred[0m");  // the escape characters are dropped
  EXPECT_EQ(results[2][11][1], "bad\nthing");
  const Json& command = got["cells"]["Command"];
  ASSERT_EQ(command.size(), 11u);
  EXPECT_EQ(command[5][1], Json({"B6", 10, "int"}));
  EXPECT_EQ(command[7][0][1], "PTY");
  EXPECT_EQ(command[8][1][1], "5 servers at a time; stops after more than 2 failures");
  EXPECT_EQ(command[10][1], Json({"B11", "", "str"}));  // a running job has no end yet

  // Without a rolling setting the same row stays in place and says so.
  j.request.rolling.reset();
  EXPECT_EQ(std::get<std::string>(command_rows(j)[8][1]), "Off");
}

TEST_F(BatchExport, XlsxConvertedByGnumericEqualsOurCsv) {
  if (!have("ssconvert")) GTEST_SKIP() << "gnumeric's ssconvert is not installed";
  JobData j = sample();
  j.results[1].stdout_text = "red\nline2";  // escapes differ on purpose between the two
  const fs::path book = write("r.xlsx", *xlsx(j, kLabels, kGroups));
  const fs::path converted = dir / "converted.csv";
  const fs::path log = dir / "ssconvert.log";
  ASSERT_TRUE(test_support::run({"ssconvert", "--export-type=Gnumeric_stf:stf_csv", book.string(),
                                 converted.string()},
                                &log))
      << test_support::read_file(log);
  // The same reader parses both files, so differences in quoting between the two writers do not
  // matter.
  Json ours = read_back("csv", write("ours.csv", csv(j, kLabels, kGroups)))["rows"];
  const Json theirs = read_back("csv", converted)["rows"];
  for (auto& r : ours) {
    for (auto& cell : r) {
      const std::string s = cell;
      // The workbook has no guard, so "'-web" on our side has to match "-web" on theirs.
      if (s.starts_with("'")) cell = s.substr(1);  // the CSV's formula guard
    }
  }
  EXPECT_EQ(theirs, ours);
}

// Every cell as a reader should give it back: numbers as numbers or as their
// digits, empty cells as nothing or as empty text.
Json cells_of(const CellRows& rows, bool as_text) {
  Json out = Json::array();
  for (const auto& row : rows) {
    Json r = Json::array();
    for (const Cell& c : row) {
      // A cell is text, a number or Empty, and the last branch takes Empty. as_text is for readers
      // of CSV, where a number and a missing value both arrive as text.
      if (const auto* t = std::get_if<std::string>(&c)) {
        r.push_back(*t);
      } else if (const auto* n = std::get_if<std::uint64_t>(&c)) {
        r.push_back(as_text ? Json(std::to_string(*n)) : Json(*n));
      } else {
        r.push_back(as_text ? Json("") : Json());
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// XML readers turn a raw carriage return, alone or before a line feed, into
// a line feed; the workbook must give every one back.
TEST_F(BatchExport, XlsxKeepsCarriageReturnsForEveryReader) {
  JobData j;
  j.job_id = "3f2a9c1e-0000-4000-8000-000000000002";
  j.started_at = "2026-03-04T05:06:07.890Z";
  j.finished_at = "2026-03-04T05:07:00.000Z";
  j.request.server_ids = {"s1", "s2"};
  // The command fills its cell exactly, line breaks of both kinds included.
  j.request.command = "echo a\r\necho b\rdone\n";
  // The text so far has 20 characters and the final line break 2, so kMaxCellChars - 22 times 'x'
  // fills the cell to the last character. "cut off" lies beyond the limit and must vanish.
  j.request.command += std::string(kMaxCellChars - j.request.command.size() - 2, 'x') + "\r\n" + "cut off";
  j.request.cwd = "/srv\r";
  Row a = row("s1", "web\r\n1", Status::Ok);
  a.exit_code = 0;
  a.duration_ms = 5;
  // Lines end at the line feed: the first two are blank, and the third loses its closing carriage
  // return but keeps the one in the middle, giving "up\rdate".
  a.stdout_text = "\r\n\nup\rdate\r\nmore";
  Row b = row("s2", "\rdb", Status::Failed);
  b.error = "line\r\nbreak\r";
  j.results = {a, b};
  // The expected sheet is the header plus the rows of table(), so the readers are compared with
  // the same cells the exporter is built from.
  CellRows results;
  const std::vector<std::string> header = columns();
  results.emplace_back(header.begin(), header.end());
  for (auto& r : table(j, kGroups, kLabels)) results.push_back(std::move(r));
  const CellRows command = command_rows(j);
  // Confirms the sizes worked out above first; otherwise the comparisons below could pass without
  // testing a full cell or a carriage return.
  ASSERT_EQ(std::get<std::string>(command[2][1]).size(), kMaxCellChars);
  ASSERT_EQ(std::get<std::string>(results[1][8]), "up\rdate");
  const fs::path book = write("cr.xlsx", *xlsx(j, kLabels, kGroups));

  if (!test_support::run({python(), "-c", "import openpyxl"})) GTEST_SKIP() << "openpyxl is not installed";
  const Json got = read_back("xlsx-values", book);
  // openpyxl loads a workbook in two ways, and both have to give the carriage returns back.
  for (const char* mode : {"normal", "readOnly"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(got[mode]["Results"], cells_of(results, false));
    EXPECT_EQ(got[mode]["Command"], cells_of(command, false));
  }

  if (!have("ssconvert")) GTEST_SKIP() << "gnumeric's ssconvert is not installed";
  const fs::path log = dir / "ssconvert.log";
  // Every field quoted: its plain CSV writer leaves a lone CR bare, which
  // would end the row.
  ASSERT_TRUE(test_support::run({"ssconvert", "-S", "--export-type=Gnumeric_stf:stf_assistant", "-O",
                                 "quoting-mode=always separator=,", book.string(), (dir / "sheet%n.csv").string()},
                                &log))
      << test_support::read_file(log);
  // %n in the file name is the sheet number counted from 0: Results first, then Command.
  // Everything in a CSV is text, hence the text form of the cells.
  EXPECT_EQ(read_back("csv", dir / "sheet0.csv")["rows"], cells_of(results, true));
  EXPECT_EQ(read_back("csv", dir / "sheet1.csv")["rows"], cells_of(command, true));
}

}  // namespace
