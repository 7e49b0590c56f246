/*
 * Checks the file readers against real files, pipes, links, FIFOs and sockets made in a temporary
 * directory. ReadFile is first pinned to a table of expected bytes and messages, and then serves
 * as the reference that Holds, LetCacheGo and ReadUnlessHolds must agree with. Sizes and changed
 * bytes are chosen around 65536, the buffer size of the piecewise comparisons, because that is
 * where their bookkeeping could slip.
 */
#include "files/files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "atomic/test_util.h"
#include "gtest/gtest.h"

namespace zorvil::files {
namespace {

TEST(ReadAllTest, ReadsFilesAndPipesWhole) {
  atomic::testing::TempDir tmp;
  std::string big(300000, 'x');
  // The pattern repeats every 1792 bytes, which does not divide 4096, so a 4096-byte chunk put one
  // place off compares unequal.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i);
  for (const std::string& text : {std::string(), std::string("a\n"), big}) {
    const std::string path = tmp.path() + "/f";
    atomic::testing::WriteFile(path, text);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Old content in the buffer must be gone afterwards, even for the empty file.
    std::string out = "stale";
    EXPECT_TRUE(ReadAll(fd, &out));
    close(fd);
    EXPECT_EQ(out, text);
  }
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // A pipe reports no size to reserve, so ReadAll has to grow its buffer as it goes. The writer is
  // a separate process because 300000 bytes exceed a pipe's usual capacity: writing them all
  // before reading would block.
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
    // _exit leaves the child without running the exit handlers or flushing the stdio buffers it
    // inherited from the test process.
    _exit(0);
  }
  // While the parent still holds a write end, the pipe never reaches end of file and ReadAll would
  // wait forever.
  close(pipe_fds[1]);
  std::string out;
  EXPECT_TRUE(ReadAll(pipe_fds[0], &out));
  // Closed before waiting, so a child still writing after a failed read gets an error instead of
  // blocking waitpid.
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
  // The address starts zeroed and one byte is left uncopied, so the path stays terminated.
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const ReadOptions here{.NoFollow = true};
  // MaxBytes is inclusive: the ten-byte file passes at 10 and fails at 9. A Head past the end
  // gives the whole file. With NoFollow the link is itself what gets examined, so it is refused as
  // not regular, not as a failed open.
  const struct {
    std::string Path;
    ReadOptions Options;
    absl::StatusCode Code;
    std::string Text;  // the bytes, or the message
  } cases[] = {
      {file, {}, absl::StatusCode::kOk, "0123456789"},
      {link, {}, absl::StatusCode::kOk, "0123456789"},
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
      {tmp.path() + "/none", here, absl::StatusCode::kNotFound,
       "open " + tmp.path() + "/none: No such file or directory"},
      {tmp.path(),
       {},
       absl::StatusCode::kFailedPrecondition,
       "read " + tmp.path() + ": not a regular file"},
      {fifo,
       {},
       absl::StatusCode::kFailedPrecondition,
       "read " + fifo + ": not a regular file"},
      {"/dev/zero",
       {},
       absl::StatusCode::kFailedPrecondition,
       "read /dev/zero: not a regular file"},
      {link, here, absl::StatusCode::kFailedPrecondition,
       "read " + link + ": not a regular file"},
      {sock,
       {},
       absl::StatusCode::kFailedPrecondition,
       "read " + sock + ": not a regular file"},
  };
  for (const auto& c : cases) {
    const absl::StatusOr<std::string> got = ReadFile(c.Path, c.Options);
    EXPECT_EQ(got.status().code(), c.Code) << c.Path << " " << got.status();
    EXPECT_EQ(got.ok() ? *got : std::string(got.status().message()), c.Text)
        << c.Path;
  }
  close(s);
}

// Files in tmp: "big", several reads' worth of bytes not all alike, and
// "empty".
struct written {
  // Big is the content; File and Empty are paths.
  std::string Big, File, Empty;
};
// 200000 bytes make three full pieces of 65536 and a last one of 3392.
written writeBigAndEmpty(const atomic::testing::TempDir& tmp) {
  written w{std::string(200000, 'x'), tmp.path() + "/big",
            tmp.path() + "/empty"};
  for (size_t i = 0; i < w.Big.size(); i += 7) {
    w.Big[i] = static_cast<char>(i);
  }
  atomic::testing::WriteFile(w.File, w.Big);
  atomic::testing::WriteFile(w.Empty, "");
  return w;
}

// Holds answers what comparing ReadFile's bytes would, for files that read
// and files that do not, with the text equal or off by a byte anywhere.
TEST(HoldsTest, AgreesWithReadFile) {
  atomic::testing::TempDir tmp;
  const written w = writeBigAndEmpty(tmp);
  const std::string &big = w.Big, &file = w.File, &empty = w.Empty;
  const std::string link = tmp.path() + "/link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // The texts one byte shorter and longer than the file probe its end. The four-byte prefix is
  // held by the big file only when Head is 4, and "" only by the empty file.
  std::vector<std::string> texts = {
      "", big, big.substr(0, big.size() - 1), big + "x", big.substr(0, 4), "x"};
  // Changes the first byte, the last byte of the first 65536-byte piece, the first of the second,
  // and the very last.
  for (size_t at : {size_t{0}, size_t{65535}, size_t{65536}, big.size() - 1}) {
    std::string changed = big;
    changed[at] = static_cast<char>(changed[at] + 1);
    texts.push_back(changed);
  }
  // MaxBytes of 10 refuses the big file but admits the empty one. Head of 70000 ends inside the
  // second piece, so even the file's full text must not count as held.
  const ReadOptions options[] = {
      {}, {.NoFollow = true}, {.MaxBytes = 10}, {.Head = 4}, {.Head = 70000}};
  for (const std::string& path :
       {file, empty, link, fifo, tmp.path(), tmp.path() + "/none"}) {
    for (const ReadOptions& o : options) {
      const absl::StatusOr<std::string> read = ReadFile(path, o);
      for (size_t t = 0; t < texts.size(); ++t) {
        // A failed read expects false whatever the text, including "".
        EXPECT_EQ(Holds(path, texts[t], o), read.ok() && *read == texts[t])
            << path << " text " << t << " head " << o.Head << " max "
            << o.MaxBytes << " nofollow " << o.NoFollow;
      }
    }
  }
}

// Letting a file's cache go changes nothing a read sees, and neither waits
// on a FIFO nor follows a link it is told not to.
TEST(LetCacheGoTest, LeavesWhatReadsSeeAsItWas) {
  atomic::testing::TempDir tmp;
  const written w = writeBigAndEmpty(tmp);
  const std::string link = tmp.path() + "/link";
  ASSERT_EQ(symlink(w.File.c_str(), link.c_str()), 0);
  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path :
       {w.File, w.Empty, link, fifo, tmp.path(), tmp.path() + "/none"}) {
    for (const ReadOptions& o :
         {ReadOptions{}, ReadOptions{.NoFollow = true}}) {
      // The FIFO is among the paths, so an open that waited for a writer would hang here.
      const absl::StatusOr<std::string> before = ReadFile(path, o);
      LetCacheGo(path, o);
      const absl::StatusOr<std::string> after = ReadFile(path, o);
      EXPECT_EQ(after.status().code(), before.status().code()) << path;
      if (before.ok() && after.ok()) {
        EXPECT_EQ(*after, *before) << path;
      }
    }
  }
}

// ReadUnlessHolds says a file holds a text exactly when ReadFile's bytes
// are that text, and otherwise answers what ReadFile does, byte for byte,
// whether the text differs from the first read's worth, past it, or at
// the end, is longer or shorter, or the file is not there or not regular.
TEST(ReadUnlessHoldsTest, AnswersWhatReadFileDoesUnlessTheTextIsHeld) {
  atomic::testing::TempDir tmp;
  const written w = writeBigAndEmpty(tmp);
  const std::string &big = w.Big, &file = w.File, &empty = w.Empty;
  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  std::vector<std::string> texts = {
      "", big, big.substr(0, big.size() - 1), big + "x", big.substr(0, 4), "x"};
  // 131073 lies one byte into the third piece: two pieces have matched by then, and the answer
  // must join 131072 bytes taken from the text to the piece as read.
  for (size_t at : {size_t{0}, size_t{65535}, size_t{65536}, size_t{131073},
                    big.size() - 1}) {
    std::string changed = big;
    changed[at] = static_cast<char>(changed[at] + 1);
    texts.push_back(changed);
  }
  for (const std::string& path :
       {file, empty, fifo, tmp.path(), tmp.path() + "/none"}) {
    const absl::StatusOr<std::string> read = ReadFile(path);
    for (size_t t = 0; t < texts.size(); ++t) {
      // Starts true so that a call which fails without clearing it is noticed.
      bool holds = true;
      const absl::StatusOr<std::string> got =
          ReadUnlessHolds(path, texts[t], &holds);
      const bool same = read.ok() && *read == texts[t];
      EXPECT_EQ(holds, same) << path << " text " << t;
      // Compares whole statuses, so the messages must match as well as the codes.
      EXPECT_EQ(got.status(), read.status()) << path << " text " << t;
      if (!got.ok() || !read.ok()) continue;
      if (same) {
        EXPECT_TRUE(got->empty()) << path << " text " << t;
      } else {
        // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings.
        EXPECT_TRUE(*got == *read) << path << " text " << t;
      }
    }
  }
}

// Random files against random damaged copies of their bytes (a byte
// changed, cut short, run on, the file grown or shrunk behind the text):
// ReadUnlessHolds always agrees with ReadFile.
TEST(ReadUnlessHoldsTest, AgreesWithReadFileOnDamagedTexts) {
  atomic::testing::TempDir tmp;
  const std::string path = tmp.path() + "/file";
  // The fixed seed repeats the same rounds on each run with the same standard library.
  std::mt19937 random(56);
  // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap at 0; callers add one or check
  // for empty first.
  const auto below = [&random](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 200; ++round) {
    // Up to a few reads' worth, often on a read's edge.
    const size_t edges[] = {0, 1, 65535, 65536, 65537, 131072};
    const size_t size =
        round % 3 == 0 ? edges[below(std::size(edges))] : below(200000);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(below(256));
    atomic::testing::WriteFile(path, bytes);
    std::string text = bytes;
    // Only a text of the file's own size reaches the piecewise comparison, as in cases 0 and 1. A
    // changed length makes ReadUnlessHolds read the file whole.
    switch (below(5)) {
      case 0:
        break;
      case 1:
        // XOR with 1 to 255 always alters the byte.
        if (!text.empty()) text[below(text.size())] ^= 1 + below(255);
        break;
      case 2:
        // The new length may equal the old one, leaving the text intact.
        text.resize(below(text.size() + 1));
        break;
      case 3:
        text.append(1 + below(70000), 'x');
        break;
      case 4:
        if (!text.empty()) text.erase(below(text.size()), 1);
        break;
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << " size " << size
                                      << " text " << text.size());
    const absl::StatusOr<std::string> read = ReadFile(path);
    ASSERT_TRUE(read.ok());
    bool holds = false;
    const absl::StatusOr<std::string> got = ReadUnlessHolds(path, text, &holds);
    ASSERT_TRUE(got.ok());
    // Expects what the bytes say, not what the case number suggests, as some damage leaves the
    // text equal.
    EXPECT_EQ(holds, *read == text);
    if (!holds) {
      EXPECT_TRUE(*got == *read);
    }
  }
}

// The size alone must trigger the refusal, before a buffer is allocated for it.
TEST(ReadFileTest, AFileTooLargeToHoldIsAnErrorNotAnAbort) {
  atomic::testing::TempDir tmp;
  const std::string path = tmp.path() + "/sparse";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Sparse: no disk is used, yet the size is beyond any machine's memory.
  const bool grown = ftruncate(fd, off_t{1} << 40) == 0;
  // Closed ahead of the skip, so both ways out release the descriptor.
  close(fd);
  if (!grown) GTEST_SKIP() << "this file system holds no 1 TiB sparse file";
  const absl::StatusOr<std::string> got = ReadFile(path);
  EXPECT_EQ(got.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(got.status().message(),
            "read " + path + ": too large to hold in memory");
}

}  // namespace
}  // namespace zorvil::files
