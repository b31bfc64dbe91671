// TQELTemporaryStream: scratch bytes of unknown size (a BLOB value while it
// is edited or read) that stay in memory while small and move to a
// temporary file when they grow.
//
// The stream starts as a TQELMemoryStream. When a write or a size change
// would make it larger than kTemporaryStreamMemoryLimit (1 MiB) and
// temporary files are allowed, the content moves to a TQELFileStream on a
// new temporary file (prefix "QEL", in $TMPDIR, mode 0600) and every later
// call goes there. The file loses its name the moment it is made: the data
// may be patient notes, so nothing of it may stay in the directory after
// the stream, or the whole process, is gone, and no other process may find
// it by name meanwhile. With temporary files disallowed the stream stays in
// memory whatever its size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/codec/qel_stream.h"

namespace qel {

inline constexpr int64_t kTemporaryStreamMemoryLimit = 1048576;

class TQELTemporaryStream : public TQELStream {
 public:
  explicit TQELTemporaryStream(bool use_temporary_files = true);
  ~TQELTemporaryStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  // The move to a file happens before the write; a file that cannot be
  // made raises 10104 and leaves the stream as it was.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TQELSeekOrigin origin) override;
  int64_t Size() const override { return current_->Size(); }
  void SetSize(int64_t size) override;

  bool UsesTemporaryFiles() const { return use_temporary_files_; }
  bool OnFile() const { return on_file_; }
  // The name the temporary file had when it was made (it has none now);
  // empty while the stream is in memory.
  const std::string& FileName() const { return file_name_; }

 private:
  // Moves to a file when growing to `size` bytes passes the memory limit.
  void MakeRoomFor(int64_t size);

  bool use_temporary_files_;
  bool on_file_ = false;
  std::string file_name_;
  std::unique_ptr<TQELStream> current_;
};

}  // namespace qel
