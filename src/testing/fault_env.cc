// Fault injection: every counted operation asks Admit whether it may reach the target.
#include "testing/fault_env.h"

#include <utility>

namespace testsupport {

using platform::IoError;
using platform::IoStatus;

// A file that exists only on the far side of a silent power cut has no target file; every call
// on it is cut off before it would need one.
class FaultEnv::FaultReadableFile : public platform::ReadableFile {
 public:
  // A null target is given by Open alone, and only for a file opened after a silent power cut.
  FaultReadableFile(FaultEnv& env, std::unique_ptr<platform::ReadableFile> target)
      : env_(env), target_(std::move(target)) {}

  IoStatus Size(std::uint64_t* size) override {
    // Sizes are not counted, so a file opened before the cut still gets its real size from the
    // target afterwards. Without a target the size is 0, which agrees with ReadAt delivering
    // nothing.
    if (target_) return target_->Size(size);
    *size = 0;
    return IoStatus::Ok();
  }

  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> dst,
                  std::size_t* delivered) override {
    IoStatus status;
    // Admit sets only the status, so the count of delivered bytes has to be cleared here. After a
    // silent cut the status is OK and the caller sees a successful read of 0 bytes. A file without
    // a target never gets past this test as long as the cut that produced it stays in force.
    if (!env_.Admit(OpKind::kReadAt, &status)) {
      *delivered = 0;
      return status;
    }
    return target_->ReadAt(offset, dst, delivered);
  }

  IoStatus ModificationStamp(std::uint64_t* stamp) override {
    if (target_) return target_->ModificationStamp(stamp);
    *stamp = 0;
    return IoStatus::Ok();
  }

 private:
  FaultEnv& env_;
  std::unique_ptr<platform::ReadableFile> target_;
};

// Both calls go through Admit before target_ is touched, and the conditional evaluates the
// target's call only when admitted. That is what lets a file opened after a silent cut hold a null
// target and still report success.
class FaultEnv::FaultWritableFile : public platform::WritableFile {
 public:
  FaultWritableFile(FaultEnv& env, std::unique_ptr<platform::WritableFile> target)
      : env_(env), target_(std::move(target)) {}

  IoStatus Append(std::string_view data) override {
    IoStatus status;
    return env_.Admit(OpKind::kAppend, &status) ? target_->Append(data) : status;
  }

  IoStatus Close() override {
    IoStatus status;
    return env_.Admit(OpKind::kClose, &status) ? target_->Close() : status;
  }

 private:
  FaultEnv& env_;
  std::unique_ptr<platform::WritableFile> target_;
};

void FaultEnv::FailAt(int n, IoError error, bool persistent) {
  // The kind stored here is a filler: with by_kind false, Admit never compares it and matches n
  // against the count of all operations.
  rules_.push_back(Rule{false, OpKind::kOpenForReading, n, error, persistent});
}

void FaultEnv::FailKind(OpKind kind, int nth, IoError error, bool persistent) {
  rules_.push_back(Rule{true, kind, nth, error, persistent});
}

void FaultEnv::PowerCutAt(int n) {
  // There is one cut at a time: a later call of PowerCutAt or PowerCutSilently replaces both its
  // place and its manner. An n of 0 or less means no cut, since PowerIsCut requires cut_at_ to be
  // above 0.
  cut_at_ = n;
  cut_exits_ = true;
}

void FaultEnv::PowerCutSilently(int n) {
  cut_at_ = n;
  cut_exits_ = false;
}

// The status is written only on refusal. A refusal with an OK status marks a silent cut, and Open
// and LockCurrentDirectory rely on that to tell it from an injected error.
bool FaultEnv::Admit(OpKind kind, IoStatus* status) {
  // Counting comes before every check, so numbers start at 1 and refused operations use up numbers
  // too. With a cut at 3, operations 1 and 2 pass and the third call finds operations_ at 3 and is
  // stopped.
  ++operations_;
  const int of_kind = ++kind_counts_[static_cast<std::size_t>(kind)];
  // The cut is tested before the rules: with a cut at 3, a rule for operation 5 no longer has any
  // effect.
  if (PowerIsCut()) {
    ++injected_;
    if (cut_exits_) Exit(kPowerCutExitCode);
    *status = IoStatus::Ok();
    return false;
  }
  // Rules are tried in the order they were added and the first match decides the error, so an
  // operation that several rules match adds just one to injected_.
  for (const Rule& rule : rules_) {
    if (rule.by_kind && rule.kind != kind) continue;
    const int count = rule.by_kind ? of_kind : operations_;
    // For FailKind with kAppend and nth 2, the second Append fails even if it is operation 7
    // overall; a persistent rule also fails the third and later ones. A persistent rule with nth 0
    // fails from the first operation on, as counts start at 1.
    if (count == rule.nth || (rule.persistent && count > rule.nth)) {
      ++injected_;
      *status = IoStatus::Error(rule.error);
      return false;
    }
  }
  return true;
}

// Wraps what the target opens in File, so that later reads, writes and closes on it are counted by
// this same FaultEnv.
template <typename File, typename Target, typename OpenTarget>
IoStatus FaultEnv::Open(OpKind kind, std::unique_ptr<Target>* file, OpenTarget open_target) {
  IoStatus status;
  if (!Admit(kind, &status)) {
    // After a silent cut the caller gets a usable file with no target behind it. After an injected
    // error *file is left as it was.
    if (status.ok()) *file = std::make_unique<File>(*this, nullptr);
    return status;
  }
  std::unique_ptr<Target> inner;
  status = open_target(&inner);
  // When the target's own open fails, its status is passed on and *file stays untouched.
  if (status.ok()) *file = std::make_unique<File>(*this, std::move(inner));
  return status;
}

IoStatus FaultEnv::OpenForReading(std::string_view name,
                                  std::unique_ptr<platform::ReadableFile>* file) {
  return Open<FaultReadableFile>(OpKind::kOpenForReading, file,
                                 [&](auto* inner) { return target().OpenForReading(name, inner); });
}

IoStatus FaultEnv::Create(std::string_view name, std::unique_ptr<platform::WritableFile>* file) {
  return Open<FaultWritableFile>(OpKind::kCreate, file,
                                 [&](auto* inner) { return target().Create(name, inner); });
}

IoStatus FaultEnv::OpenForAppending(std::string_view name,
                                    std::unique_ptr<platform::WritableFile>* file) {
  return Open<FaultWritableFile>(OpKind::kOpenForAppending, file, [&](auto* inner) {
    return target().OpenForAppending(name, inner);
  });
}

IoStatus FaultEnv::OpenForWriting(std::string_view name,
                                  std::unique_ptr<platform::WritableFile>* file) {
  return Open<FaultWritableFile>(OpKind::kOpenForWriting, file,
                                 [&](auto* inner) { return target().OpenForWriting(name, inner); });
}

IoStatus FaultEnv::Truncate(std::string_view name, std::uint64_t size) {
  IoStatus status;
  // Here and in the calls below, a refusal returns Admit's status: the rule's error, or OK after a
  // silent cut, so the caller goes on as if the change had been made.
  return Admit(OpKind::kTruncate, &status) ? target().Truncate(name, size) : status;
}

IoStatus FaultEnv::Remove(std::string_view name) {
  IoStatus status;
  return Admit(OpKind::kRemove, &status) ? target().Remove(name) : status;
}

IoStatus FaultEnv::Rename(std::string_view from, std::string_view to) {
  IoStatus status;
  return Admit(OpKind::kRename, &status) ? target().Rename(from, to) : status;
}

IoStatus FaultEnv::Exchange(std::string_view first, std::string_view second) {
  IoStatus status;
  return Admit(OpKind::kExchange, &status) ? target().Exchange(first, second) : status;
}

IoStatus FaultEnv::SyncFileSystem(std::string_view dir) {
  IoStatus status;
  return Admit(OpKind::kSyncFileSystem, &status) ? target().SyncFileSystem(dir) : status;
}

IoStatus FaultEnv::LockCurrentDirectory(std::unique_ptr<platform::DirectoryLock>* lock) {
  IoStatus status;
  if (!Admit(OpKind::kLockDirectory, &status)) {
    // A caller that was told OK expects a lock object, so it gets a default one instead of a null
    // pointer. The target's own lock is handed on unwrapped below, which leaves its release
    // uncounted.
    if (status.ok()) *lock = std::make_unique<platform::DirectoryLock>();
    return status;
  }
  return target().LockCurrentDirectory(lock);
}

IoStatus FaultEnv::MakeDirectory(std::string_view name) {
  // Not counted and not subject to the rules, but it obeys the cut. With a silent cut at 5, a
  // directory made after operation 4 still reaches the target; one made after operation 5 does
  // not.
  return PowerIsCut() ? IoStatus::Ok() : target().MakeDirectory(name);
}

}  // namespace testsupport
