// `velmora run` without a program: the board's REPL on the terminal.
#pragma once

#include "run_command.h"

// Runs REPL sessions (friendly and raw, as the board's console offers them) in
// fresh interpreters until console input ends; returns the process exit status.
// The program fields of options are not used.
int repl_command(const RunOptions &options);
