// A fresh interpreter on the simulated board's main task, as a host-side run
// (`velmora run`, the terminal REPL) needs it: port heap, native stack limit,
// value stack, interpreter heap and state, sys.path and sys.argv as on the board,
// and the root directory mounted at "/" as the current directory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct HostSessionOptions {
    size_t heap_size = 4 * 1024 * 1024;
    size_t pystack_size = 64 * 1024;
    std::string root = ".";          // the host directory that is the drive's "/"; a relative
                                     // one is taken from the directory the process started in
    std::string argv0;               // sys.argv[0]; nothing when empty
    std::vector<std::string> args;  // the rest of sys.argv
};

// Starts the interpreter, runs body inside it and tears it down again. False
// (after a message on stderr) when the board's RAM cannot hold the heap and the
// value stack, or the interpreter or the root filesystem cannot be set up; body
// has not run then. Call on the main task. body runs in a frame below this one, so
// the collector's stack scan covers everything body keeps on the stack.
bool host_session_run(const HostSessionOptions &options, const std::function<void()> &body);
