// A second process for the temporary stream tests: fills a temporary stream
// past its memory limit, so that it moves to a temporary file, prints
// "on-file <name>" and then waits for its standard input to close (the test
// kills it long before). Temporary files go to $TMPDIR.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "engine/codec/temporary_stream.h"

int main() {
  qel::TQELTemporaryStream stream;
  std::vector<uint8_t> bytes(3 * qel::kTemporaryStreamMemoryLimit / 2, 0x5A);
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  std::printf("%s %s\n", stream.OnFile() ? "on-file" : "in-memory", stream.FileName().c_str());
  std::fflush(stdout);
  char c;
  while (read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}
