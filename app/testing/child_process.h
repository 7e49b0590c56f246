#pragma once

#include <QStringList>
#include <chrono>
#include <cstdio>

// Tests that need a second process run a function of their own test program
// in it: ORVANTA_TEST_CHILD(name) { ... } defines it, runChild starts it.
namespace orvanta::testing {

using ChildMain = int (*)(const QStringList& args);

// Registers `child` under `name`; answers true (for static initialisers).
bool registerChild(const char* name, ChildMain child);

// Runs the child `name` with `args` in a new process of this test program and
// answers its exit status; -1 when it crashed or outlived `timeout`.
[[nodiscard]] int runChild(
    const char* name, const QStringList& args,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// As runChild, started through `launcher`: a program and its first
// arguments, which runs the rest of its command line (with-keyring).
[[nodiscard]] int runChildThrough(
    const QStringList& launcher, const char* name, const QStringList& args,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// As runChild, on a private session bus of its own that offers and
// activates no service (with-keyring --no-secret-service).
[[nodiscard]] int runChildOnPrivateBus(
    const char* name, const QStringList& args,
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// As runChild, inside a session of its own with an unlocked keyring that
// offers the Secret Service (with-keyring).
[[nodiscard]] int runChildInKeyring(
    const char* name, const QStringList& args,
    std::chrono::milliseconds timeout = std::chrono::seconds(90));

// Points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME at new folders below `root`
// for this process and the children it starts; false when one could not be
// made.
[[nodiscard]] bool usePrivateHome(const QString& root);

// For the test main: whether argv asks for a child, and running it (its exit
// status; 127 for an unknown name). A child inherits the parent's environment.
[[nodiscard]] bool childRequested(int argc, char** argv);
int runRequestedChild(int argc, char** argv);

}  // namespace orvanta::testing

#define ORVANTA_TEST_CHILD(name)                               \
  static int name##_child(const QStringList& args);            \
  [[maybe_unused]] static const bool name##_registered =       \
      ::orvanta::testing::registerChild(#name, &name##_child); \
  static int name##_child(const QStringList& args)

// A child's check: the first that fails prints itself and ends the child
// with status 1.
#define CHILD_CHECK(condition)                                             \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      return 1;                                                            \
    }                                                                      \
  } while (false)
