// A temporary stream's file leaves nothing in the temporary directory even
// when its process is killed: the probe process moves a stream to a file,
// the test sees the file open in the process but not in the directory,
// kills the process with SIGKILL and looks again.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/platform/scratch_directory.h"

extern char** environ;

namespace {

// The targets of the process's descriptors that lie in `directory`.
std::vector<std::string> OpenFilesIn(pid_t pid, const std::string& directory) {
  std::vector<std::string> found;
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fd_dir, error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind(directory + "/", 0) == 0) found.push_back(target);
  }
  return found;
}

TEST(TemporaryStreamProcessTest, AKilledProcessLeavesNoTemporaryFile) {
  platform::ScratchDirectory dir;
  int out[2];
  int in[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(in), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  std::vector<std::string> env_text{"TMPDIR=" + dir.Path()};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("TMPDIR=", 0) != 0) env_text.emplace_back(*e);
  }
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = TEMPORARY_STREAM_PROBE;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(in[0]);
  ASSERT_EQ(spawned, 0);

  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  ASSERT_EQ(line.rfind("on-file " + dir.Path() + "/QEL", 0), 0u) << line;
  const std::string name = line.substr(8);
  // The file is held open by the process under the name it was made with,
  // which the directory no longer has.
  const auto open_files = OpenFilesIn(pid, dir.Path());
  ASSERT_EQ(open_files.size(), 1u);
  EXPECT_EQ(open_files[0], name + " (deleted)");
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(in[1]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
