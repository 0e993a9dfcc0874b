// The test doubles behind the platform seam: what they record, and where they differ from a
// plain pass-through.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_env.h"
#include "testing/fault_env.h"
#include "testing/json_schema.h"

namespace testsupport {
namespace {

using platform::IoError;
using platform::IoStatus;
using Op = FakeEnv::Operation;
using Kind = FakeEnv::OpKind;

// Size sets the length of the string, one ReadAt fills it, and the string is then cut to the count
// delivered, so a short read shows as a shorter text and not as trailing zero bytes. The checks
// are EXPECT because ASSERT works only in a function that returns void.
std::string ReadAll(platform::ReadableFile& file) {
  std::uint64_t size = 0;
  EXPECT_TRUE(file.Size(&size).ok());
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t delivered = 0;
  // The span points into the string's own buffer, so the string must keep its size until ReadAt
  // has returned.
  const std::span<std::uint8_t> dst(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  EXPECT_TRUE(file.ReadAt(0, dst, &delivered).ok());
  bytes.resize(delivered);
  return bytes;
}

// Each call through the seam is held against one entry of the log, and the log is compared as a
// whole, so an extra, missing or swapped entry fails the test. WriteFile is a helper of the fake
// and leaves no entry, which is why the list starts with the open.
TEST(FakeEnv, RecordsEveryCallInOrder) {
  FakeEnv env;
  env.WriteFile("IN.TXT", "abc");
  std::unique_ptr<platform::ReadableFile> in;
  ASSERT_TRUE(env.OpenForReading("IN.TXT", &in).ok());
  std::uint8_t buffer[8];
  std::size_t delivered = 0;
  // Three bytes read from offset 1 into a buffer of 8 leave "bc", so 2 are delivered. Running into
  // the end of the file is a success with a smaller count, not an error.
  ASSERT_TRUE(in->ReadAt(1, buffer, &delivered).ok());
  EXPECT_EQ(delivered, 2u);
  std::unique_ptr<platform::WritableFile> out;
  ASSERT_TRUE(env.Create("OUT.TXT", &out).ok());
  ASSERT_TRUE(out->Append("xy").ok());
  ASSERT_TRUE(out->Close().ok());
  EXPECT_EQ(env.Rename("OUT.TXT", "NEW.TXT").code, IoError::kOk);
  // A call that fails is logged too, with its error code in the entry.
  EXPECT_EQ(env.Remove("GONE.TXT").code, IoError::kNotFound);
  ASSERT_TRUE(env.GetConsole().Write("hello\n").ok());
  ASSERT_TRUE(env.WriteStandardOutput("out").ok());
  env.SleepForMilliseconds(2000);

  // The third member holds what the call was given besides the name: the offset of a read, the
  // bytes of a write, the new name of a rename, or the milliseconds of a sleep, with numbers
  // written as text. A read logs its offset 1, but neither the size of the buffer nor the count
  // delivered.
  const std::vector<Op> expected = {
      {Kind::kOpenForReading, "IN.TXT", "", IoError::kOk},
      {Kind::kReadAt, "IN.TXT", "1", IoError::kOk},
      {Kind::kCreate, "OUT.TXT", "", IoError::kOk},
      {Kind::kAppend, "OUT.TXT", "xy", IoError::kOk},
      {Kind::kClose, "OUT.TXT", "", IoError::kOk},
      {Kind::kRename, "OUT.TXT", "NEW.TXT", IoError::kOk},
      {Kind::kRemove, "GONE.TXT", "", IoError::kNotFound},
      {Kind::kConsoleWrite, "", "hello\n", IoError::kOk},
      {Kind::kStandardOutput, "", "out", IoError::kOk},
      {Kind::kSleep, "", "2000", IoError::kOk},
  };
  EXPECT_EQ(env.Operations(), expected);
  EXPECT_EQ(env.FileNames(), (std::vector<std::string>{"IN.TXT", "NEW.TXT"}));
  EXPECT_EQ(env.ReadFile("NEW.TXT"), "xy");
  EXPECT_EQ(env.OpenCount("IN.TXT"), 1);
  EXPECT_EQ(env.ReadCount("IN.TXT"), 1);
  EXPECT_EQ(env.Sleeps(), std::vector<int>{2000});
  EXPECT_EQ(env.StandardOutput(), "out");
}

// The tree is set up so that each refusal has one cause. Writing DDA/A.DDA or SHUT/F also brings
// the directory into being, and SetReadOnly takes a directory as well as a file, so SHUT must hold
// its file before it is closed to writing.
TEST(FakeEnv, ReportsTheErrorsOfTheFileTree) {
  FakeEnv env;
  env.WriteFile("DDA/A.DDA", "a");
  env.WriteFile("LOCKED", "x");
  env.SetReadOnly("LOCKED");
  env.WriteFile("SHUT/F", "");
  env.SetReadOnly("SHUT");
  std::unique_ptr<platform::ReadableFile> in;
  std::unique_ptr<platform::WritableFile> out;
  // A case holds a status already obtained, not a call still to be made.
  struct Case {
    const char* name;
    IoStatus status;
    IoError expected;
  };
  // The calls run while this array is being built, from top to bottom, and the loop below only
  // compares. The order therefore matters: the rows that expect NEW to be missing stand before the
  // row that makes it, and "create in new dir" stands after that one. A row put in between sees
  // the tree as the rows above it left it.
  const Case cases[] = {
      {"open missing file", env.OpenForReading("dda/A.DDA", &in), IoError::kPathNotFound},
      {"open is case-sensitive", env.OpenForReading("DDA/a.dda", &in), IoError::kNotFound},
      {"open a directory", env.OpenForReading("DDA", &in), IoError::kAccessDenied},
      {"create under missing dir", env.Create("NEW/X", &out), IoError::kPathNotFound},
      {"create read-only", env.Create("LOCKED", &out), IoError::kAccessDenied},
      {"append read-only", env.OpenForAppending("LOCKED", &out), IoError::kAccessDenied},
      {"append missing", env.OpenForAppending("NONE", &out), IoError::kNotFound},
      {"truncate read-only", env.Truncate("LOCKED", 0), IoError::kAccessDenied},
      {"remove read-only", env.Remove("LOCKED"), IoError::kAccessDenied},
      {"rename onto read-only", env.Rename("DDA/A.DDA", "LOCKED"), IoError::kAccessDenied},
      {"rename missing", env.Rename("NONE", "X"), IoError::kNotFound},
      {"rename into missing dir", env.Rename("DDA/A.DDA", "NEW/A"), IoError::kPathNotFound},
      {"make existing dir", env.MakeDirectory("DDA"), IoError::kAccessDenied},
      {"make dir under missing", env.MakeDirectory("NEW/SUB"), IoError::kPathNotFound},
      {"make dir", env.MakeDirectory("NEW"), IoError::kOk},
      {"create in new dir", env.Create("NEW/X", &out), IoError::kOk},
      {"writable dir", env.CheckDirectoryWritable("DDA"), IoError::kOk},
      {"read-only dir", env.CheckDirectoryWritable("SHUT"), IoError::kAccessDenied},
      {"writable missing dir", env.CheckDirectoryWritable("NONE"), IoError::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status.code, c.expected);
  }
  // A refused create, truncate or rename must leave the target as it was, and a refused rename
  // must leave its source in place.
  EXPECT_EQ(env.ReadFile("LOCKED"), "x");
  EXPECT_EQ(env.ReadFile("DDA/A.DDA"), "a");
}

// An open file is tied to the contents it was opened on, not to the name. Changes made to those
// contents show through it, while a rename that puts other contents under the name does not.
TEST(FakeEnv, OpenFileSeesLaterChangesButKeepsReplacedBytes) {
  FakeEnv env;
  env.WriteFile("F", "old");
  std::unique_ptr<platform::ReadableFile> in;
  ASSERT_TRUE(env.OpenForReading("F", &in).ok());
  std::uint64_t stamp_before = 0;
  ASSERT_TRUE(in->ModificationStamp(&stamp_before).ok());

  std::unique_ptr<platform::WritableFile> out;
  ASSERT_TRUE(env.OpenForAppending("F", &out).ok());
  ASSERT_TRUE(out->Append("er").ok());
  // The bytes are "old" plus "er", read through a handle opened before the append and while the
  // writer is still open, so an append takes effect without a Close.
  EXPECT_EQ(ReadAll(*in), "older");
  std::uint64_t stamp_after = 0;
  ASSERT_TRUE(in->ModificationStamp(&stamp_after).ok());
  EXPECT_NE(stamp_after, stamp_before);

  // A rename over the open file puts new bytes under the name; the open file keeps the old ones.
  env.WriteFile("G", "new");
  ASSERT_TRUE(env.Rename("G", "F").ok());
  EXPECT_EQ(ReadAll(*in), "older");
  EXPECT_EQ(env.ReadFile("F"), "new");
  EXPECT_FALSE(env.Exists("G"));
}

// After Close both another Append and another Close report an error, and the refused byte does not
// reach the file.
TEST(FakeEnv, AppendAfterCloseFails) {
  FakeEnv env;
  std::unique_ptr<platform::WritableFile> out;
  ASSERT_TRUE(env.Create("F", &out).ok());
  ASSERT_TRUE(out->Close().ok());
  EXPECT_FALSE(out->Append("x").ok());
  EXPECT_FALSE(out->Close().ok());
  EXPECT_EQ(env.ReadFile("F"), "");
}

// Truncating ten digits to 4 keeps "0123". Create on an existing file empties it at once, before
// anything is appended or closed.
TEST(FakeEnv, CreateEmptiesAndTruncateCuts) {
  FakeEnv env;
  env.WriteFile("F", "0123456789");
  ASSERT_TRUE(env.Truncate("F", 4).ok());
  EXPECT_EQ(env.ReadFile("F"), "0123");
  std::unique_ptr<platform::WritableFile> out;
  ASSERT_TRUE(env.Create("F", &out).ok());
  EXPECT_EQ(env.ReadFile("F"), "");
}

// A subdirectory is listed as one entry, without what lies in it. The second listing goes into the
// same vector and must replace the first, or "1.DDA" would not stand alone there.
TEST(FakeEnv, ListsDirectoriesAndStampsTheirChanges) {
  FakeEnv env;
  env.WriteFile("A.DBF", "");
  env.WriteFile("DDA/1.DDA", "");
  std::vector<std::string> names;
  ASSERT_TRUE(env.ListDirectory("", &names).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"A.DBF", "DDA"}));
  ASSERT_TRUE(env.ListDirectory("DDA", &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"1.DDA"});
  EXPECT_EQ(env.ListDirectory("NONE", &names).code, IoError::kPathNotFound);

  std::uint64_t before = 0;
  std::uint64_t after = 0;
  ASSERT_TRUE(env.DirectoryStamp("DDA", &before).ok());
  std::unique_ptr<platform::WritableFile> out;
  ASSERT_TRUE(env.Create("DDA/1.DDA", &out).ok());  // no new entry
  ASSERT_TRUE(env.DirectoryStamp("DDA", &after).ok());
  // The stamp follows the entries of the directory, not the contents of its files: creating over
  // an existing name leaves it alone, while the rename below changes a name and so must change the
  // stamp.
  EXPECT_EQ(after, before);
  ASSERT_TRUE(env.Rename("DDA/1.DDA", "DDA/2.DDA").ok());
  ASSERT_TRUE(env.DirectoryStamp("DDA", &after).ok());
  EXPECT_NE(after, before);
}

TEST(FakeEnv, ConsoleKeepsEachWriteAndCanFail) {
  FakeEnv env;
  EXPECT_FALSE(env.GetConsole().IsTerminal());
  env.SetTerminal(true);
  EXPECT_TRUE(env.GetConsole().IsTerminal());
  ASSERT_TRUE(env.GetConsole().Write("a").ok());
  ASSERT_TRUE(env.GetConsole().Write("bc").ok());
  // From here a write returns the set error and its text is dropped: "lost" is missing both from
  // the list of writes and from the joined text.
  env.SetConsoleError(IoError::kWriteFault);
  EXPECT_EQ(env.GetConsole().Write("lost").code, IoError::kWriteFault);
  EXPECT_EQ(env.ConsoleWrites(), (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(env.ConsoleText(), "abc");
  EXPECT_FALSE(env.BreakRequested());
  env.RequestBreak();
  EXPECT_TRUE(env.BreakRequested());
}

TEST(FakeEnv, FreeSpaceIsSettable) {
  FakeEnv env;
  EXPECT_EQ(env.FreeSpaceOfCurrentDirectory(), FakeEnv::kDefaultFreeSpace);
  // The fake hands back the value as it was set, negative ones included.
  env.SetFreeSpace(-1);
  EXPECT_EQ(env.FreeSpaceOfCurrentDirectory(), -1);
}

// EXPECT_EXIT runs the block in a child process, and the parent sees no more of it than the exit
// code and standard error. That is why Exit copies the console text and the standard output there.
// The anchored pattern allows nothing before, between or after the two.
TEST(FakeEnvDeathTest, ExitEchoesConsoleAndOutputToStandardError) {
  EXPECT_EXIT(
      {
        FakeEnv env;
        (void)env.GetConsole().Write("screen ");
        (void)env.WriteStandardOutput("Runtime error 002");
        env.Exit(2);
      },
      ::testing::ExitedWithCode(2), "^screen Runtime error 002$");
}

// Nine counted operations on two files, plus uncounted directory calls; the results in order.
std::vector<IoError> RunSequence(platform::Env& env) {
  // The positions count for the cases below, as FailAt and the power cuts take them: 1 open, 2
  // create, 3 read, 4 append, 5 read, 6 close, 7 rename, 8 truncate, 9 remove. Adding or moving a
  // counted call shifts the expectations of every case that names a position.
  std::vector<IoError> results;
  std::vector<std::string> names;
  (void)env.ListDirectory("", &names);
  std::unique_ptr<platform::ReadableFile> in;
  std::unique_ptr<platform::WritableFile> out;
  results.push_back(env.OpenForReading("IN", &in).code);
  results.push_back(env.Create("OUT", &out).code);
  std::uint8_t buffer[4];
  std::size_t delivered = 0;
  // Both files are used without a check for null, so a case must not make operation 1 or 2 return
  // an error.
  results.push_back(in->ReadAt(0, buffer, &delivered).code);
  results.push_back(out->Append("x").code);
  results.push_back(in->ReadAt(1, buffer, &delivered).code);
  results.push_back(out->Close().code);
  results.push_back(env.Rename("OUT", "NEW").code);
  results.push_back(env.Truncate("IN", 1).code);
  (void)env.MakeDirectory("DIR");
  results.push_back(env.Remove("NEW").code);
  return results;
}

// Each case arms one fault and runs the same sequence. Three things are compared: the codes the
// caller saw, the wrapper's counters, and the files that really ended up in the fake underneath.
TEST(FaultEnv, FailsTheChosenOperations) {
  constexpr IoError k = IoError::kOk;
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::function<void(FaultEnv&)> arm;
    std::vector<IoError> results;
    int injected;
    Files files;
    bool directory_made = true;
  };
  // Without a fault, OUT becomes NEW and is removed, and IN is cut to "i". An append failing at 4
  // changes no more than its own result. From 7 on, rename, truncate and remove are refused, so
  // OUT keeps "x" and IN keeps "in", with 3 faults injected. A silent cut at 5 reports success for
  // operations 5 to 9 but passes none on: the "x" appended at 4 is there, the later changes are
  // not, and 5 are counted as injected. It also swallows MakeDirectory, though that call has no
  // number.
  const Case cases[] = {
      {"nothing armed", [](FaultEnv&) {}, {k, k, k, k, k, k, k, k, k}, 0, {{"IN", "i"}}},
      {"transient at 4",
       [](FaultEnv& env) { env.FailAt(4, IoError::kDiskFull, false); },
       {k, k, k, IoError::kDiskFull, k, k, k, k, k},
       1,
       {{"IN", "i"}}},
      {"persistent from 7",
       [](FaultEnv& env) { env.FailAt(7, IoError::kAccessDenied, true); },
       {k, k, k, k, k, k, IoError::kAccessDenied, IoError::kAccessDenied, IoError::kAccessDenied},
       3,
       {{"IN", "in"}, {"OUT", "x"}}},
      {"second read",
       [](FaultEnv& env) {
         // FailKind counts within one kind: the reads are operations 3 and 5, so the second read
         // is the fifth result.
         env.FailKind(FaultEnv::OpKind::kReadAt, 2, IoError::kReadFault, false);
       },
       {k, k, k, k, IoError::kReadFault, k, k, k, k},
       1,
       {{"IN", "i"}}},
      {"every read",
       [](FaultEnv& env) { env.FailKind(FaultEnv::OpKind::kReadAt, 1, IoError::kReadFault, true); },
       {k, k, IoError::kReadFault, k, IoError::kReadFault, k, k, k, k},
       2,
       {{"IN", "i"}}},
      {"silent power cut at 5",
       [](FaultEnv& env) { env.PowerCutSilently(5); },
       {k, k, k, k, k, k, k, k, k},
       5,
       {{"IN", "in"}, {"OUT", "x"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv target;
    target.WriteFile("IN", "in");
    FaultEnv env(target);
    c.arm(env);
    EXPECT_EQ(RunSequence(env), c.results);
    // Failed and swallowed operations are counted like the others, so the total is 9 in each case.
    EXPECT_EQ(env.Operations(), 9);
    EXPECT_EQ(env.Injected(), c.injected);
    Files files;
    for (const std::string& name : target.FileNames()) files[name] = *target.ReadFile(name);
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(target.DirectoryExists("DIR"), c.directory_made);
  }
}

// Four operations are counted: the refused open, the open that succeeds, the append and the close.
// Stat passes through without a number.
TEST(FaultEnv, CountsOpenForWritingButNotStat) {
  FakeEnv target;
  target.WriteFile("IN", "in");
  FaultEnv env(target);
  env.FailKind(FaultEnv::OpKind::kOpenForWriting, 1, IoError::kDiskFull, false);
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;
  EXPECT_TRUE(env.Stat("IN", &size, &stamp).ok());
  EXPECT_EQ(size, 2u);
  std::unique_ptr<platform::WritableFile> file;
  EXPECT_EQ(env.OpenForWriting("IN", &file).code, IoError::kDiskFull);
  ASSERT_TRUE(env.OpenForWriting("IN", &file).ok());
  ASSERT_TRUE(file->Append("I").ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(env.Operations(), 4);
  EXPECT_EQ(env.Injected(), 1);
  // OpenForWriting keeps the bytes of the file and starts at its beginning: "I" over "in" gives
  // "In". Create would have left "I", and appending "inI".
  EXPECT_EQ(target.ReadFile("IN"), "In");
}

TEST(FaultEnv, CountsTheDirectoryLockAndCanFailIt) {
  FakeEnv target;
  FaultEnv env(target);
  env.FailKind(FaultEnv::OpKind::kLockDirectory, 1, IoError::kOther, false);
  std::unique_ptr<platform::DirectoryLock> lock;
  EXPECT_EQ(env.LockCurrentDirectory(&lock).code, IoError::kOther);
  // An injected failure stops in the wrapper, so the fake was not asked and holds no lock.
  EXPECT_FALSE(target.DirectoryLocked());
  ASSERT_TRUE(env.LockCurrentDirectory(&lock).ok());
  EXPECT_TRUE(target.DirectoryLocked());
  EXPECT_EQ(env.Operations(), 2);
  // The fake's own hold, and one from elsewhere, are refused alike.
  std::unique_ptr<platform::DirectoryLock> second;
  EXPECT_EQ(env.LockCurrentDirectory(&second).code, IoError::kInUse);
  // Destroying the lock object is what releases the directory.
  lock.reset();
  EXPECT_FALSE(target.DirectoryLocked());
  target.SetHeldElsewhere(true);
  EXPECT_EQ(env.LockCurrentDirectory(&second).code, IoError::kInUse);
  // A refused attempt that reaches the fake is logged there too.
  EXPECT_EQ(target.Operations().back().kind, FakeEnv::OpKind::kLockDirectory);

  // After a silent power cut the lock holds nothing.
  FakeEnv cut_target;
  FaultEnv cut(cut_target);
  cut.PowerCutSilently(1);
  ASSERT_TRUE(cut.LockCurrentDirectory(&lock).ok());
  EXPECT_NE(lock, nullptr);
  EXPECT_FALSE(cut_target.DirectoryLocked());
}

TEST(FaultEnv, SilentPowerCutGivesFilesThatReadEmpty) {
  FakeEnv target;
  target.WriteFile("IN", "in");
  FaultEnv env(target);
  env.PowerCutSilently(1);
  std::unique_ptr<platform::ReadableFile> in;
  ASSERT_TRUE(env.OpenForReading("IN", &in).ok());
  // The size and the delivered count below start at 1, so that the zeros prove the calls wrote
  // them.
  std::uint64_t size = 1;
  ASSERT_TRUE(in->Size(&size).ok());
  EXPECT_EQ(size, 0u);
  std::uint8_t buffer[4];
  std::size_t delivered = 1;
  EXPECT_TRUE(in->ReadAt(0, buffer, &delivered).ok());
  EXPECT_EQ(delivered, 0u);
  EXPECT_TRUE(env.MakeDirectory("DIR").ok());
  EXPECT_FALSE(target.DirectoryExists("DIR"));
  // The open reported success, yet the fake has not seen one.
  EXPECT_EQ(target.OpenCount("IN"), 0);
}

TEST(FaultEnvDeathTest, PowerCutEndsTheRunWhenItIsReached) {
  // The lambda must end the process on both paths, as EXPECT_EXIT requires. With 4 the cut ends it
  // inside the sequence, with its own exit code; 10 lies past the nine operations, so the sequence
  // finishes and Exit(0) is reached.
  const auto run_cut_at = [](int n) {
    FakeEnv target;
    target.WriteFile("IN", "in");
    FaultEnv env(target);
    env.PowerCutAt(n);
    (void)RunSequence(env);
    target.Exit(0);
  };
  EXPECT_EXIT(run_cut_at(4), ::testing::ExitedWithCode(FaultEnv::kPowerCutExitCode), "");
  EXPECT_EXIT(run_cut_at(10), ::testing::ExitedWithCode(0), "");
}

// The schema check finds what a report breaks: a missing member, one the schema does not know,
// a wrong type, an unlisted value, a number below its minimum, a choice matched by none.
TEST(SchemaViolations, FindsWhatAValueBreaks) {
  // The single choice of oneOf makes a failing value report twice: first that no choice matched,
  // then what that choice objects to. The count goes through a $ref, so its type and minimum are
  // found only if references are followed.
  const char* schema_text = R"({
    "$defs": {"n": {"type": "integer", "minimum": 0}},
    "oneOf": [{"type": "object", "additionalProperties": false, "required": ["kind", "count"],
               "properties": {"kind": {"enum": ["a", "b"]}, "count": {"$ref": "#/$defs/n"},
                              "list": {"type": "array", "items": {"type": "string"}}}}]
  })";
  std::string error;
  const std::optional<JsonValue> schema = ParseJson(schema_text, &error);
  ASSERT_TRUE(schema.has_value()) << error;
  // A violation is the path of the value, a colon and the reason. The path of the top value is
  // empty, so its messages begin with the colon, while an array item is named by its index, as in
  // "/list/0".
  const std::string none = ": matches 0 of the schema's choices, not one";
  struct Case {
    const char* value;
    std::vector<std::string> violations;  // after `none`, what the choice breaks
  };
  const Case cases[] = {
      {R"({"kind": "a", "count": 2, "list": ["x"]})", {}},
      {R"({"kind": "a"})", {none, ": no count"}},
      {R"({"kind": "c", "count": 1})", {none, "/kind: a value the schema does not list"}},
      {R"({"kind": "a", "count": -1})", {none, "/count: below the minimum"}},
      {R"({"kind": "a", "count": 1.5})", {none, "/count: not of type integer"}},
      {R"({"kind": "a", "count": 1, "list": [3]})", {none, "/list/0: not of type string"}},
      {R"({"kind": "a", "count": 1, "more": true})", {none, ": more is not in the schema"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::optional<JsonValue> value = ParseJson(c.value, &error);
    ASSERT_TRUE(value.has_value()) << error;
    EXPECT_EQ(SchemaViolations(*schema, *value), c.violations);
  }
}

TEST(ParseJson, RefusesWhatIsNoJson) {
  // In order: no value, an unclosed object, a missing colon, a trailing comma, a bare control
  // character in a string, a cut-off literal, a repeated member, a second value after the first,
  // and an unknown escape.
  for (const char* text :
       {"", "{", "{\"a\" 1}", "[1,]", "\"\x01\"", "tru", "{\"a\":1,\"a\":2}", "1 2", "\"\\q\""}) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(ParseJson(text, &error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace testsupport
