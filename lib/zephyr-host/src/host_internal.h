// Shared between the files of lib/zephyr-host.
#pragma once

#include <zephyr/kernel.h>

namespace zhost {
void set_current_thread(k_thread *t);
}
