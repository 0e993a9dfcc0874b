#include "storage/file_prefetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/default_env.h"
#include "platform/whole_file_io.h"
#include "testing/fake_env.h"
#include "testing/temp_dir.h"

namespace storage {
namespace {

using platform::MakeSystemEnv;

std::string Text(const FileBytes& bytes) { return std::string(bytes.view()); }

TEST(FilePrefetchOnDiskTest, EachFileIsTakenWithItsBytesOrLeftToTheProgram) {
  testsupport::TempDir dir;
  testsupport::ScopedCurrentDirectory in_dir(dir.path());
  const std::unique_ptr<Env> env = MakeSystemEnv();
  ASSERT_TRUE(env->MakeDirectory("D").ok());
  std::vector<std::string> entries;
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) {
    entries.push_back(std::to_string(10000 + i) + ".DDA");
    names.push_back("D/" + entries.back());
    ASSERT_TRUE(WriteWholeFile(*env, names.back(),
                               names.back() + std::string(static_cast<std::size_t>(i % 50), '+'))
                    .ok());
  }
  // Without a cap the program asks for the files from the last, so that it meets the tasks
  // midway; with a cap of a few files it follows the tasks, which end and start again all along.
  // It reads the files not taken itself, as a run does.
  std::vector<std::string> backwards(names.rbegin(), names.rend());
  const struct {
    std::uint64_t cap;
    const std::vector<std::string>& order;
  } cases[] = {{UINT64_MAX, backwards}, {200, names}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    FilePrefetch prefetch(*env, "D", entries, c.cap);
    // The tasks get a head start: they must have read some files by the time the program asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    FileBytes bytes;
    std::uint64_t stamp = 0;
    int taken = 0;
    for (auto name = c.order.begin(); name != c.order.end(); ++name) {
      if (!prefetch.Take(*name, &bytes, &stamp)) {
        std::string read;
        ASSERT_TRUE(ReadWholeFile(*env, *name, &read).ok());
        continue;
      }
      ++taken;
      std::string on_disk;
      ASSERT_TRUE(ReadWholeFile(*env, *name, &on_disk).ok());
      EXPECT_EQ(Text(bytes), on_disk) << *name;
      std::unique_ptr<ReadableFile> file;
      std::uint64_t disk_stamp = 0;
      ASSERT_TRUE(env->OpenForReading(*name, &file).ok());
      ASSERT_TRUE(file->ModificationStamp(&disk_stamp).ok());
      EXPECT_EQ(stamp, disk_stamp) << *name;
      // Taken once only.
      EXPECT_FALSE(prefetch.Take(*name, &bytes, &stamp)) << *name;
    }
    EXPECT_FALSE(prefetch.Take("D/other.DDA", &bytes, &stamp));
    EXPECT_GT(taken, 0);
  }
}

TEST(FilePrefetch, NoMoreThanTheCapWaitsAndTheWorksGoOnOnceHalfOfItIsTaken) {
  // The fake runs each work at once, in order: the first reads A and B, which fill the cap of 6
  // bytes, and gives C back; the second leaves D, larger than the cap, to the program.
  testsupport::FakeEnv fake;
  for (const char* name : {"A", "B", "C"}) fake.WriteFile(name, std::string(3, *name));
  fake.WriteFile("D", std::string(7, 'D'));
  FilePrefetch prefetch(fake, "", {"A", "B", "C", "D"}, 6);
  FileBytes bytes;
  std::uint64_t stamp = 0;
  EXPECT_EQ(fake.OpenCount("C"), 1);
  EXPECT_EQ(fake.ReadCount("C"), 0);
  EXPECT_EQ(fake.ReadCount("D"), 0);
  // B's 3 bytes still wait: no more than half the cap, so the tasks go on, from C.
  EXPECT_TRUE(prefetch.Take("A", &bytes, &stamp));
  EXPECT_EQ(Text(bytes), "AAA");
  EXPECT_EQ(fake.ReadCount("C"), 1);
  for (const char* name : {"B", "C"}) {
    EXPECT_TRUE(prefetch.Take(name, &bytes, &stamp));
    EXPECT_EQ(Text(bytes), std::string(3, *name));
  }
  EXPECT_FALSE(prefetch.Take("D", &bytes, &stamp));
  EXPECT_EQ(fake.ReadCount("D"), 0);
}

TEST(FilePrefetch, FilesSpentGoAndTheRestAreStillTakenOnceEach) {
  // A and B fill the cap and wait; C and D are given back for want of room. The program then
  // reads E to H itself: half of the files are spent, and they go.
  testsupport::FakeEnv fake;
  const std::string names = "ABCDEFGH";
  for (const char name : names) fake.WriteFile(std::string(1, name), std::string(3, name));
  FilePrefetch prefetch(fake, "", {"A", "B", "C", "D", "E", "F", "G", "H"}, 6);
  FileBytes bytes;
  std::uint64_t stamp = 0;
  for (const char* name : {"E", "F", "G", "H"}) EXPECT_FALSE(prefetch.Take(name, &bytes, &stamp));
  // The files waiting are still taken, and the tasks go on from the first given back.
  for (const char* name : {"A", "B", "C", "D"}) {
    ASSERT_TRUE(prefetch.Take(name, &bytes, &stamp)) << name;
    EXPECT_EQ(Text(bytes), std::string(3, *name));
  }
  for (const char name : names) {
    const std::string file(1, name);
    EXPECT_FALSE(prefetch.Take(file, &bytes, &stamp)) << file;
    EXPECT_EQ(fake.ReadCount(file), name <= 'D' ? 1 : 0) << file;
  }
}

TEST(FilePrefetch, ANameGivenTwiceIsReadOnceAndAllInByteOrder) {
  testsupport::FakeEnv fake;
  for (const char* name : {"A", "B"}) fake.WriteFile(name, std::string(3, *name));
  FilePrefetch prefetch(fake, "", {"B", "A", "A"}, UINT64_MAX);
  std::vector<std::string> opened;
  for (const auto& op : fake.Operations()) {
    if (op.kind == testsupport::FakeEnv::OpKind::kOpenForReading) opened.push_back(op.name);
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"A", "B"}));
  FileBytes bytes;
  std::uint64_t stamp = 0;
  EXPECT_TRUE(prefetch.Take("A", &bytes, &stamp));
  EXPECT_EQ(Text(bytes), "AAA");
  EXPECT_FALSE(prefetch.Take("A", &bytes, &stamp));
  EXPECT_TRUE(prefetch.Take("B", &bytes, &stamp));
  EXPECT_EQ(Text(bytes), "BBB");
  EXPECT_EQ(fake.OpenCount("A"), 1);
}

}  // namespace
}  // namespace storage
