// The simulated board's RAM and console streams.
#include "zephyr-host/board.h"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "zephyr-host/host.h"

namespace {
size_t ram_size = VELMORA_FREE_RAM_SIZE;
std::function<void(const char *, size_t)> console_sink;
uint8_t *ram = nullptr;

// write may take only part of the data, so the loop sends the rest: if 4 of 10 bytes go out, 6
// remain. An error or a zero result drops what is left, and callers are not told.
void write_all(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n <= 0) {
            return;
        }
        data += n;
        len -= n;
    }
}
}  // namespace

// Must come before the first z_host_free_ram call, which allocates the buffer from this size.
void zhost::set_free_ram_size(size_t bytes) { ram_size = bytes; }
size_t zhost::free_ram_size() { return ram_size; }

void zhost::set_console_sink(std::function<void(const char *, size_t)> sink) { console_sink = std::move(sink); }

extern "C" {

void z_host_free_ram(uint8_t **start, size_t *size) {
    // The allocation is rounded up to a multiple of 16: 1000 bytes take 1008, while *size still
    // reports 1000.
    if (ram == nullptr) {
        // Allocated once per process, like the board's RAM; 16-byte aligned.
        ram = static_cast<uint8_t *>(aligned_alloc(16, (ram_size + 15) & ~size_t(15)));
        if (ram == nullptr) {
            abort();
        }
    }
    *start = ram;
    *size = ram_size;
}

void z_host_console_write(const char *data, size_t len) {
    if (console_sink) {
        console_sink(data, len);
    } else {
        write_all(STDOUT_FILENO, data, len);
    }
}

// Bypasses console_sink, so a captured console never contains this text.
void z_host_error_write(const char *data, size_t len) { write_all(STDERR_FILENO, data, len); }
}
