// `velmora run`: runs one program in a fresh interpreter without the supervisor.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct RunOptions {
    std::string root = ".";  // the host directory that is "/"
    std::string file;        // the program, relative to root
    std::string code;        // with -c: the program text
    bool code_given = false;
    bool disassemble = false;  // print the compiled code instead of running it
    std::vector<std::string> args;
    size_t heap_size = 4 * 1024 * 1024;
    size_t pystack_size = 64 * 1024;
    size_t stack_size = 1024 * 1024;
};

// Runs the program and returns the process exit status.
int run_command(const RunOptions &options);
