// The port's roots: this board keeps no heap object outside the interpreter
// state and the main task's stack, so there is nothing to add.
#include "ports/zephyr-vel/supervisor/port_gc.h"

void port_gc_collect() {}
