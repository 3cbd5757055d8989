// What the console editor asks of the interpreter: whether a statement typed so
// far needs more lines, and which names complete the word before the cursor.
#pragma once

#include <cstddef>

struct tav_print_t;

// True when the statement in the NUL-terminated input (its lines joined by LF)
// is not complete yet: a triple-quoted string or a bracket is still open, the
// text ends with a backslash, or it is a compound statement whose block has not
// been ended by an empty line.
bool tav_repl_continue_with_input(const char *input);

// Completes the word that ends the first len bytes of str (names joined by
// dots, resolved from __main__; module names after "import "). Returns the
// number of bytes to add, with *compl_str pointing at them; 0 when there is
// nothing to add; or -1 when several names match and nothing can be added:
// then they were printed to print in columns, ending with a newline.
int tav_repl_autocomplete(const char *str, size_t len, const tav_print_t *print, const char **compl_str);
