// TQELFileStream: a TQELStream over a file, opened or created by name, or
// over a handle the caller already holds (the temporary stream hands it a
// temporary file).
//
// Reads and writes go to the file at the stream's position through the
// platform file handle. Like every engine stream, a transfer the file does
// not complete is reported by its count, not raised: the caller names the
// element that was cut short. The OS error behind the last such transfer is
// kept for diagnostics (LastError).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/codec/qel_stream.h"
#include "platform/os/file_handle.h"

namespace qel {

// How a file stream opens its file; the number is what 10105 shows.
enum class TQELFileMode : int32_t {
  kCreate = 1,         // create or empty, read and write, no other handle
  kOpenRead = 2,       // existing file, read only, others may read
  kOpenReadWrite = 3,  // existing file, read and write, no other handle
};

class TQELFileStream : public TQELStream {
 public:
  // 10104 "Cannot create file" for kCreate, 10105 "Cannot open file" for
  // the open modes.
  TQELFileStream(const std::string& file_name, TQELFileMode mode);
  // Takes over an open handle; the stream starts at position 0.
  explicit TQELFileStream(std::unique_ptr<platform::IFileHandle> handle);
  ~TQELFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() const override { return size_; }
  // Ends the file at `size`. When the file refuses, the size stays as it
  // was: callers that depend on the new size compare Size() with it.
  void SetSize(int64_t size) override;

  const std::string& FileName() const { return file_name_; }
  platform::IFileHandle& Handle() const { return *handle_; }
  // The OS error text of the last transfer or size change the file refused;
  // empty when there was none.
  const std::string& LastError() const { return last_error_; }

 private:
  std::string file_name_;
  std::unique_ptr<platform::IFileHandle> handle_;
  // Kept here rather than asked of the file: this stream is the file's only
  // writer, and Size() must not fail.
  int64_t size_ = 0;
  std::string last_error_;
};

}  // namespace qel
