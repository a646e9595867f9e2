/*
 * Checks reading server lists from CSV and writing them back out. Each input is parsed and reduced
 * to one line per server, which is compared along with the warnings. A bad cell costs a warning
 * and a default value, and a row without a host is skipped, while the other rows still come in.
 * The export tests fix the exact bytes and then parse them again, so the quoting and the
 * apostrophe guards of both directions have to agree.
 */
#include "orv_store/portability/sources/csv.hpp"

#include <gtest/gtest.h>

#include "portability/sources/testing.hpp"

namespace orv_store::portability::sources::csv {
namespace {

using namespace sources_test;

// name host:port user [group path] env tags notes, one per server.
std::vector<std::string> summary(const ParsedSource& r) {
  // Maps each group id to its full path. This needs parents listed before their children: a parent
  // not yet seen would add only an empty path and a slash.
  std::map<std::string, std::string> group_path;
  for (const Json& g : groups(r)) {
    const auto parent = g["parentId"];
    const std::string prefix = parent.is_string() ? group_path[parent.get<std::string>()] + "/" : "";
    group_path[g["id"].get<std::string>()] = prefix + g["name"].get<std::string>();
  }
  std::vector<std::string> out;
  for (const Json& s : server_list(r)) {
    std::string line = s["name"].get<std::string>() + " " + s["host"].get<std::string>() + ":" +
                       std::to_string(s["port"].get<int>());
    // Optional fields are printed only when present, so a field set by mistake also breaks the
    // comparison.
    if (s.contains("username")) line += " u=" + s["username"].get<std::string>();
    if (s["groupId"].is_string()) line += " g=" + group_path[s["groupId"].get<std::string>()];
    if (s.contains("environment")) line += " env=" + s["environment"].get<std::string>();
    if (s.contains("tags")) line += " tags=" + compact(s["tags"]);
    // As JSON, line breaks and tabs in the notes show up as escapes and the summary stays on one
    // line.
    if (s.contains("notes")) line += " notes=" + compact(s["notes"]);
    out.push_back(line);
  }
  return out;
}

struct Row {
  const char* what;
  std::string text;
  std::vector<std::string> servers;
  std::vector<std::string> warnings;
};

TEST(CsvImport, ReadsListsByTable) {
  English en;
  // Line numbers in warnings count records, with the header as 1: in "quotes" the cell with a line
  // break is part of record 5, so the last one is 6, though it sits on the seventh line of text.
  // Ports may have blanks, a plus sign or leading zeros; an empty one means 22 without a warning.
  // An apostrophe is removed only before a character such as = - + or @, and only one of them, so
  // 'plain keeps its own and ''+y becomes '+y.
  const Row rows[] = {
      {"empty", "", {}, {"The CSV file is empty."}},
      {"only empty lines", "\n\r\n\r", {}, {"The CSV file is empty."}},
      {"only the mark", "\xEF\xBB\xBF", {}, {"The CSV file is empty."}},
      {"no host column", "name,hostname\nweb,10.0.0.1\n", {},
       {"The first row has no host column, so nothing can be imported. (Columns: name, host, port, username, group, environment, tags, notes)"}},
      {"header alone", " Name , HOST ,Port\n", {}, {}},
      {"columns in any order, first duplicate wins", "host,name,host\n10.0.0.1,web,ignored\n", {"web 10.0.0.1:22"}, {}},
      {"blank rows count for line numbers", "name,host\n,,\n   \n\"x\",\nweb,h1\n", {"web h1:22"},
       {"Line 4: skipped because host is empty."}},
      {"ports", "host,port\na, 22 \nb,+22\nc,0022\nd,0\ne,65536\nf,-1\ng,22a\nh,ssh\ni,\n",
       {"a a:22", "b b:22", "c c:22", "d d:22", "e e:22", "f f:22", "g g:22", "h h:22", "i i:22"},
       {"Line 5: the port is not valid, so 22 was used.", "Line 6: the port is not valid, so 22 was used.",
        "Line 7: the port is not valid, so 22 was used.", "Line 8: the port is not valid, so 22 was used.",
        "Line 9: the port is not valid, so 22 was used."}},
      {"environment", "host,environment,port\na,PROD,x\nb,production\nc,local\n", {"a a:22 env=prod", "b b:22", "c c:22"},
       {"Line 2: the port is not valid, so 22 was used.",
        "Line 3: environment \"production\" is not prod, stage, dev or test, so it was left empty.",
        "Line 4: environment \"local\" is not prod, stage, dev or test, so it was left empty."}},
      {"tags, groups, users and notes", "host,tags,group,username,notes\nh,\"a; b,,c\", Prod/Web ,  root ,\"  keep\nlines  \"\n",
       {"h h:22 u=root g=Prod/Web tags=[\"a\",\"b\",\"c\"] notes=\"  keep\\nlines\""}, {}},
      {"quotes", "name,host\n\"a \"\"q\"\" b\",h1\nmid\"dle,h2\n\"joined\"tail,h3\n\"multi\nline\",h4\nlast,\"",
       {"a \"q\" b h1:22", "mid\"dle h2:22", "joinedtail h3:22", "multi\nline h4:22"},
       {"Line 6: skipped because host is empty."}},
      {"unclosed quote", "host,notes\nh,\"runs to the end\nstill", {"h h:22 notes=\"runs to the end\\nstill\""}, {}},
      {"mixed line ends", "host\ra\r\nb\nc", {"a a:22", "b b:22", "c c:22"}, {}},
      {"spreadsheet text guards", "name,host,tags,notes\n'=SUM(A1),h1,'-t,'@x\n'plain,h2,,''+y\n",
       {"=SUM(A1) h1:22 tags=[\"-t\"] notes=\"@x\"", "'plain h2:22 notes=\"'+y\""}, {}},
      {"refused by the validator", "name,host\nbad,two words\n", {},
       {"Server \"bad\" skipped: The host can't contain spaces."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ParsedSource r = parse(row.text);
    EXPECT_EQ(summary(r), row.servers);
    EXPECT_EQ(r.warnings, row.warnings);
  }
}

TEST(CsvExport, WritesCellsThatReadBackAsThemselves) {
  const std::vector<Json> folders = {J(R"({"id":"p","name":"Prod","parentId":null})"),
                                     J(R"({"id":"w","name":"Web","parentId":"p"})")};
  // These cells need care on the way out: outer blanks, quotes, line breaks, and first characters
  // a spreadsheet would take for a formula. The second record needs its own raw string delimiter
  // because its text contains a bracket followed by a quote.
  const std::vector<Json> servers = {
      J(R"({"name":" lead","host":"h1","port":2222,"username":"root","groupId":"w","environment":"prod",
            "tags":["a",1,"b"],"notes":"two\nlines, \"quoted\""})"),
      J(R"j({"name":"=HYPERLINK(\"x\")","host":"h2","port":"22","tags":["@t","-x"],"notes":"\tx"})j"),
      J(R"({"name":"'=kept","host":"h3","port":-5,"username":"'plain","notes":"\rcr"})"),
  };
  const std::string text = export_csv(folders, servers);
  // The guard goes before the whole cell, so of the tags @t and -x only the first gets one. '=kept
  // gets a second apostrophe, since reading will take one away, but 'plain needs none. The tag 1
  // isn't text and is dropped, and the port given as text and the negative one both come out as
  // 22.
  EXPECT_EQ(text,
            "\xEF\xBB\xBFname,host,port,username,group,environment,tags,notes\r\n"
            "\" lead\",h1,2222,root,Prod/Web,prod,a;b,\"two\nlines, \"\"quoted\"\"\"\r\n"
            "\"'=HYPERLINK(\"\"x\"\")\",h2,22,,,,\"'@t;-x\",\"'\tx\"\r\n"
            "\"''=kept\",h3,22,'plain,,,,\"'\rcr\"\r\n");
  English en;
  const ParsedSource back = parse(text);
  // The one loss is the blank before "lead": the export keeps it, but names are trimmed on import.
  EXPECT_EQ(summary(back), (std::vector<std::string>{
                               "lead h1:2222 u=root g=Prod/Web env=prod tags=[\"a\",\"b\"] notes=\"two\\nlines, \\\"quoted\\\"\"",
                               "=HYPERLINK(\"x\") h2:22 tags=[\"@t\",\"-x\"] notes=\"\\tx\"",
                               "'=kept h3:22 u='plain notes=\"\\rcr\""}));
  EXPECT_EQ(back.warnings, std::vector<std::string>{});
}

TEST(CsvExport, WritesHeaderAloneAndStopsDeepFolderChains) {
  EXPECT_EQ(export_csv({}, {}), "\xEF\xBB\xBFname,host,port,username,group,environment,tags,notes\r\n");
  std::vector<Json> folders;
  // A chain of 70 folders, each inside the one before it, with f0 at the top.
  for (int i = 0; i < 70; ++i) {
    folders.push_back(Json{{"id", "f" + std::to_string(i)}, {"name", std::to_string(i)},
                           {"parentId", i ? Json("f" + std::to_string(i - 1)) : Json(nullptr)}});
  }
  const std::string text = export_csv(folders, {J(R"({"host":"h","groupId":"f69"})")});
  std::string expected;
  // The path stops after 65 names, the server's own folder and 64 above it, so it runs from 5 to
  // 69 and the top five are cut off.
  for (int i = 5; i < 70; ++i) expected += (i > 5 ? "/" : "") + std::to_string(i);
  EXPECT_NE(text.find(",h,22,," + expected + ",,,\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace orv_store::portability::sources::csv
