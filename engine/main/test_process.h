// Starting the zorvil-api program from a test, as a user would: arguments,
// environment, standard input from a file, standard output on a pipe and
// standard error in a file.
#ifndef ZORVIL_MAIN_TEST_PROCESS_H_
#define ZORVIL_MAIN_TEST_PROCESS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zorvil::main::testing {

// The program's pid (-1 when it could not start); `out_fd` receives the
// reading end of its standard output.
inline pid_t SpawnProgram(const std::vector<std::string>& args,
                          std::vector<std::string> env,
                          const std::string& stdin_path,
                          const std::string& stderr_path, int& out_fd) {
  std::vector<std::string> argv = {ZORVIL_API_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv, cenv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  int pipe_fds[2];
  EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY,
                                   0);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(),
                          cenv.data()),
            0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  out_fd = pipe_fds[0];
  return pid;
}

// The exit code, or 128 and the signal that ended it.
inline int WaitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A loopback port that was free a moment ago.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace zorvil::main::testing

#endif  // ZORVIL_MAIN_TEST_PROCESS_H_
