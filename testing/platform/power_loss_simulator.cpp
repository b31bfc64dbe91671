// PowerLossSimulator; see power_loss_simulator.h.
#include "testing/platform/power_loss_simulator.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/os/file_handle.h"
#include "platform/os/os_error.h"

namespace platform {
namespace {

// Takes a byte-for-byte snapshot of a file, which becomes its durable content.
std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Rewrites a file from scratch; CutPower uses it to put durable content back.
void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Passes every call on; a flush also tells the simulator what became durable.
class TrackingHandle : public IFileHandle {
 public:
  // Takes ownership of the real handle and keeps a reference to the simulator, which must outlive
  // the handle.
  TrackingHandle(std::unique_ptr<IFileHandle> inner, PowerLossSimulator& simulator)
      : inner_(std::move(inner)), simulator_(simulator) {}
  const std::string& Path() const override { return inner_->Path(); }
  FileAccess Access() const override { return inner_->Access(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  size_t ReadAt(int64_t o, void* b, size_t c) override { return inner_->ReadAt(o, b, c); }
  size_t WriteAt(int64_t o, const void* b, size_t c) override { return inner_->WriteAt(o, b, c); }
  int64_t Size() override { return inner_->Size(); }
  void Truncate(int64_t s) override { inner_->Truncate(s); }
  void Flush() override {
    // A frozen simulator refuses the flush before the file is touched.
    if (simulator_.Frozen()) throw OsError(EIO, "flush", Path(), "the power is off");
    inner_->Flush();
    // The file is reported only after the real flush succeeds, so a failing flush records nothing.
    simulator_.Flushed(Path());
  }
  bool TryLock(int64_t o, int64_t l) override { return inner_->TryLock(o, l); }
  bool Unlock(int64_t o, int64_t l) override { return inner_->Unlock(o, l); }
  bool IsLockedByOther(int64_t o, int64_t l) override { return inner_->IsLockedByOther(o, l); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<IFileHandle> inner_;
  PowerLossSimulator& simulator_;
};

}  // namespace

PowerLossSimulator::PowerLossSimulator(std::string directory) : directory_(std::move(directory)) {
  // The trailing slash keeps the prefix test in InDirectory from matching a sibling: "/tmp/db"
  // becomes "/tmp/db/", which "/tmp/db2/x" does not start with.
  if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
  opener_ = std::make_unique<ScopedFileOpener>(
      [this](const std::string& path, FileAccess access, FileShare share, FileCreation creation,
             bool hint) -> std::unique_ptr<IFileHandle> {
        // Files outside the directory are opened directly and never tracked.
        if (!InDirectory(path)) return OpenPosixFile(path, access, share, creation, hint);
        // Tracking comes before the open, so the snapshot is taken before an open that may create
        // or change the file.
        Track(path);
        auto real = OpenPosixFile(path, access, share, creation, hint);
        {
          std::lock_guard<std::mutex> guard(mutex_);
          // An open file exists now, but durable_exists stays as it was until a directory sync.
          files_[path].exists_now = true;
        }
        return std::make_unique<TrackingHandle>(std::move(real), *this);
      });
  // File removal and directory syncs are routed through the simulator, which records the removals
  // for CutPower and counts the syncs.
  directory_ops_ = std::make_unique<ScopedDirectoryOps>(DirectoryOps{
      [this](const std::string& path) { return Remove(path); },
      [this](const std::string& file_path) { SyncDirectory(file_path); }});
}

PowerLossSimulator::~PowerLossSimulator() = default;

// Only direct children count: "/tmp/db/a" is in the directory, "/tmp/db/sub/a" is not.
bool PowerLossSimulator::InDirectory(const std::string& path) const {
  return path.compare(0, directory_.size(), directory_) == 0 &&
         path.find('/', directory_.size()) == std::string::npos;
}

// A file seen for the first time is durable as it is now.
void PowerLossSimulator::Track(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Only the first sighting takes a snapshot; later opens keep the durable state already recorded.
  if (files_.count(path) > 0) return;
  FileState state;
  state.durable_exists = state.exists_now = FileExists(path);
  if (state.durable_exists) state.durable_content = ReadWhole(path);
  files_[path] = std::move(state);
}

bool PowerLossSimulator::Frozen() {
  std::lock_guard<std::mutex> guard(mutex_);
  // A negative freeze_after_ never freezes. After FreezeAfterSyncs(2), the first two syncs succeed
  // and the third one throws.
  return freeze_after_ >= 0 && syncs_ >= freeze_after_;
}

void PowerLossSimulator::Flushed(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Each flush re-reads the whole file, so its entire current content becomes durable.
  files_[path].durable_content = ReadWhole(path);
  ++syncs_;
}

bool PowerLossSimulator::Remove(const std::string& path) {
  if (InDirectory(path)) {
    Track(path);
    std::lock_guard<std::mutex> guard(mutex_);
    // The removal stays pending: durable_exists is unchanged until the next directory sync.
    files_[path].exists_now = false;
  }
  return RemovePosixFile(path);
}

void PowerLossSimulator::SyncDirectory(const std::string& file_path) {
  // Files outside the directory are synced for real and not counted.
  if (!InDirectory(file_path)) return SyncPosixDirectoryOf(file_path);
  if (Frozen()) throw OsError(EIO, "sync directory", file_path, "the power is off");
  SyncPosixDirectoryOf(file_path);
  std::lock_guard<std::mutex> guard(mutex_);
  // One sync commits the current existence of every tracked file, not only of file_path.
  for (auto& [path, state] : files_) state.durable_exists = state.exists_now;
  // Directory syncs and flushes share one counter, and FreezeAfterSyncs counts both.
  ++syncs_;
}

void PowerLossSimulator::FreezeAfterSyncs(int64_t syncs) {
  std::lock_guard<std::mutex> guard(mutex_);
  freeze_after_ = syncs;
}

int64_t PowerLossSimulator::Syncs() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return syncs_;
}

void PowerLossSimulator::CutPower() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Each tracked file goes back to its durable state: it is rewritten with its last flushed bytes,
  // or deleted if it never durably existed. Untracked files are left alone.
  for (auto& [path, state] : files_) {
    if (state.durable_exists) {
      WriteWhole(path, state.durable_content);
    } else {
      RemovePosixFile(path);
    }
    state.exists_now = state.durable_exists;
  }
}

}  // namespace platform
