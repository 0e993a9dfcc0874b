/*
 * Checks the exact text of the report building blocks: tables in aligned and block form, grouped
 * numbers, JSON values and the progress line. Expected output is compared whole, so a change of
 * one space or comma fails a test. The report width and the progress line are driven through a
 * fake environment, whose column count and terminal state the tests set and whose console text
 * they read back.
 */
#include "convert/check/report_text.h"

#include <gtest/gtest.h>

#include "testing/fake_env.h"

namespace convert {
namespace {

TEST(TextTable, AlignsEveryColumnToItsWidestCell) {
  TextTable table({"name", "count", "note"}, {false, true, false});
  table.AddRow({"A.DBF", "12,345", "ok"});
  table.AddRow({"LONGER.DBF", "7", ""});
  // The empty last note checks that the gap before it is taken off: the line ends at the 7.
  EXPECT_EQ(table.Render("  "),
            "  name         count  note\n"
            "  A.DBF       12,345  ok\n"
            "  LONGER.DBF       7\n");
}

// Wider than the width: a block per row, each cell with its header, as many to a line as fit,
// a value longer than a line cut across lines.
TEST(TextTable, AWideTableBecomesABlockPerRow) {
  TextTable table({"line", "table", "records", "note"}, {true, false, true, false});
  table.AddRow({"2", "A.DBF", "12,345", "ok"});
  table.AddRow({"3", "B.DBF", "7", std::string(30, 'x')});
  // The natural width is 54 columns, so the limit of 100 leaves the table aligned.
  EXPECT_EQ(table.Render("  ", 100),
            "  line  table  records  note\n"
            "     2  A.DBF   12,345  ok\n"
            "     3  B.DBF        7  xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n");
  // The second line of the first block would take exactly 30 columns with a closing comma, so the
  // note stays on it. The long note fills 24 columns after the indent, "note " and 19 letters, and
  // the other 11 go below.
  EXPECT_EQ(table.Render("  ", 30),
            "  line 2  table A.DBF\n"
            "      records 12,345, note ok\n"
            "  line 3  table B.DBF\n"
            "      records 7,\n"
            "      note xxxxxxxxxxxxxxxxxxx\n"
            "      xxxxxxxxxxx\n");
}

TEST(TextTable, AReportIsAsWideAsItsTerminalOr80Columns) {
  testsupport::FakeEnv env;
  EXPECT_EQ(TextTable::ReportWidth(env), 80U);
  env.SetStandardOutputColumns(132);
  EXPECT_EQ(TextTable::ReportWidth(env), 132U);
}

TEST(Grouped, PutsCommasBetweenGroupsOfThree) {
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "0"},
                                                         {999, "999"},
                                                         {1000, "1,000"},
                                                         {2500000, "2,500,000"},
                                                         {123456789012, "123,456,789,012"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(Grouped(n), text);
}

TEST(JsonString, EscapesQuotesControlsAndHighBytes) {
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonString(std::string("\x14\x13\r\n", 4)), "\"\\u0014\\u0013\\u000d\\u000a\"");
  // Guards the conversion to unsigned char in JsonString.
  EXPECT_EQ(JsonString("\x81"), "\"\\u0081\"");
}

TEST(JsonObject, JoinsMembers) {
  EXPECT_EQ(JsonObject().AddString("a", "x").AddNumber("b", -2).AddBool("c", true).Close(),
            "{\"a\":\"x\",\"b\":-2,\"c\":true}");
  EXPECT_EQ(JsonArray({"1", "{}"}), "[1,{}]");
}

TEST(ProgressLine, UpdatesOneLineOnATerminalOnly) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    testsupport::FakeEnv env;
    env.SetTerminal(terminal);
    {
      // The inner scope ends before the console text is read, so the final erase in the expected
      // text comes from the destructor.
      ProgressLine progress(env);
      progress.Show("reading", 1, 10000);
      progress.Show("reading", 2, 10000);  // too soon after the first: not shown
      progress.Show("reading", 10000, 10000);
    }
    EXPECT_EQ(env.ConsoleText(), terminal ? "\rreading: 1 of 10,000 records\x1b[K"
                                            "\rreading: 10,000 of 10,000 records\x1b[K\r\x1b[K"
                                          : "");
  }
}

}  // namespace
}  // namespace convert
