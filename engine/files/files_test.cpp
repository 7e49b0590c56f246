#include "files/files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "absl/status/status.h"
#include "atomic/test_util.h"
#include "gtest/gtest.h"

namespace zorvil::files {
namespace {

TEST(ReadAllTest, ReadsFilesAndPipesWhole) {
  atomic::testing::TempDir tmp;
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i);
  for (const std::string& text : {std::string(), std::string("a\n"), big}) {
    const std::string path = tmp.path() + "/f";
    atomic::testing::WriteFile(path, text);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string out = "stale";
    EXPECT_TRUE(ReadAll(fd, &out));
    close(fd);
    EXPECT_EQ(out, text);
  }
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    size_t done = 0;
    while (done < big.size()) {
      const ssize_t n =
          write(pipe_fds[1], big.data() + done, big.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string out;
  EXPECT_TRUE(ReadAll(pipe_fds[0], &out));
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(out, big);
}

TEST(ReadFileTest, TellsMissingFilesFromOtherFailures) {
  atomic::testing::TempDir tmp;
  const std::string file = tmp.path() + "/file";
  atomic::testing::WriteFile(file, "0123456789");
  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = tmp.path() + "/link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // Opening a socket fails with ENXIO, which is not a missing file.
  const std::string sock = tmp.path() + "/sock";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const ReadOptions regular{.RegularOnly = true};
  const ReadOptions regular_here{.RegularOnly = true, .NoFollow = true};
  const struct {
    std::string path;
    ReadOptions options;
    absl::StatusCode code;
    std::string text;  // the bytes, or the message
  } cases[] = {
      {file, {}, absl::StatusCode::kOk, "0123456789"},
      {link, {}, absl::StatusCode::kOk, "0123456789"},
      {link, regular, absl::StatusCode::kOk, "0123456789"},
      {file, {.Head = 4}, absl::StatusCode::kOk, "0123"},
      {file, {.Head = 40}, absl::StatusCode::kOk, "0123456789"},
      {file, {.MaxBytes = 10}, absl::StatusCode::kOk, "0123456789"},
      {file,
       {.MaxBytes = 9},
       absl::StatusCode::kOutOfRange,
       file + " is larger than 9 bytes"},
      {tmp.path() + "/none",
       {},
       absl::StatusCode::kNotFound,
       "open " + tmp.path() + "/none: No such file or directory"},
      {tmp.path() + "/none", regular, absl::StatusCode::kNotFound,
       "open " + tmp.path() + "/none: No such file or directory"},
      {tmp.path(),
       {},
       absl::StatusCode::kFailedPrecondition,
       "read " + tmp.path() + ": Is a directory"},
      {tmp.path(), regular, absl::StatusCode::kFailedPrecondition,
       tmp.path() + " is not a regular file"},
      {fifo, regular, absl::StatusCode::kFailedPrecondition,
       fifo + " is not a regular file"},
      {link, regular_here, absl::StatusCode::kFailedPrecondition,
       link + " is not a regular file"},
      {sock,
       {},
       absl::StatusCode::kFailedPrecondition,
       "open " + sock + ": No such device or address"},
  };
  for (const auto& c : cases) {
    const absl::StatusOr<std::string> got = ReadFile(c.path, c.options);
    EXPECT_EQ(got.status().code(), c.code) << c.path << " " << got.status();
    EXPECT_EQ(got.ok() ? *got : std::string(got.status().message()), c.text)
        << c.path;
  }
  close(s);
}

}  // namespace
}  // namespace zorvil::files
