// Long check: every value a float word can hold is printed in repr mode and read
// back, and every print stays inside its buffer.
//
// A value word keeps the upper 30 bits of a float, so there are 2^30 stored
// values (all NaNs being one). For each, repr must read back through the
// decimal parser to the same word, and the formatter must write nothing past
// the 33 bytes that printing gives it, in repr mode and in one of the other
// modes and precisions (rotating through them from one value to the next).
//
// Usage: velmora_float_sweep [STRIDE]   (STRIDE > 1 checks every STRIDE-th value)
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "py/floatparse.h"
#include "py/formatfloat.h"
#include "py/obj.h"

namespace {

constexpr uint32_t NUM_VALUES = 1u << 30;
constexpr size_t BUF_SIZE = 33;  // what printing hands the formatter
constexpr size_t GUARD = 16;

struct fmt_mode_t {
    char fmt;
    int prec;
    char sign;
};
// Modes and precisions that printing can ask for, with the three sign settings.
constexpr fmt_mode_t OTHER_MODES[] = {
    {'e', 0, 0}, {'e', 6, '+'}, {'E', 9, ' '}, {'e', 16, 0},  {'e', 30, '+'}, {'f', 0, 0},
    {'f', 2, ' '}, {'F', 6, '+'}, {'f', 9, 0}, {'f', 20, ' '}, {'f', 30, 0},  {'g', -1, 0},
    {'g', 0, '+'}, {'G', 6, ' '}, {'g', 12, 0}, {'g', 30, '+'}, {'e', -1, 0}, {'f', -1, '+'},
};
constexpr size_t NUM_MODES = sizeof(OTHER_MODES) / sizeof(OTHER_MODES[0]);

std::mutex report_lock;
std::atomic<uint64_t> failures{0};

void report(uint32_t bits, const char *what, const char *text) {
    uint64_t n = ++failures;
    if (n <= 20) {
        std::lock_guard<std::mutex> g(report_lock);
        fprintf(stderr, "0x%08" PRIx32 " (%.9g): %s: \"%s\"\n", bits, (double)std::bit_cast<float>(bits), what, text);
    }
}

// Formats f into a guarded buffer; false (reported) when the formatter wrote
// past the buffer or returned a length that is not the text's.
bool format_guarded(uint32_t bits, float f, char fmt, int prec, char sign, char *out) {
    char buf[BUF_SIZE + GUARD];
    memset(buf, 'Z', sizeof(buf));
    int n = tav_format_float(f, buf, BUF_SIZE, fmt, prec, sign);
    for (size_t i = BUF_SIZE; i < sizeof(buf); i++) {
        if (buf[i] != 'Z') {
            buf[BUF_SIZE - 1] = '\0';
            report(bits, "wrote past the buffer", buf);
            return false;
        }
    }
    if (n < 0 || (size_t)n >= BUF_SIZE || buf[n] != '\0' || strlen(buf) != (size_t)n) {
        buf[BUF_SIZE - 1] = '\0';
        report(bits, "length does not match the text", buf);
        return false;
    }
    memcpy(out, buf, (size_t)n + 1);
    return true;
}

void check_value(uint32_t index) {
    // The stored value whose upper 30 bits are index.
    tav_obj_t word = tav_obj_new_float(std::bit_cast<float>(index << 2));
    float f = tav_obj_float_get(word);
    uint32_t bits = std::bit_cast<uint32_t>(f);
    bool is_nan = std::isnan(f);
    if (is_nan && bits != TAV_FLOAT_CANONICAL_NAN_BITS) {
        return;  // a NaN payload: stored as the one canonical NaN, checked there
    }

    char text[BUF_SIZE];
    if (format_guarded(bits, f, 'g', TAV_FLOAT_REPR_PREC, 0, text)) {
        const char *s = text;
        bool neg = *s == '-';
        s += neg;
        if (is_nan || std::isinf(f)) {
            if (strcmp(s, is_nan ? "nan" : "inf") != 0 || neg != (!is_nan && f < 0)) {
                report(bits, "wrong text for a special value", text);
            }
        } else {
            float back = 0;
            size_t len = strlen(s);
            const char *end = tav_parse_float_internal(s, len, &back);
            if (end != s + len) {
                report(bits, "repr does not parse as a whole", text);
            } else if (tav_obj_new_float(neg ? -back : back) != word) {
                report(bits, "repr reads back to another value", text);
            }
        }
    }
    const fmt_mode_t &m = OTHER_MODES[index % NUM_MODES];
    format_guarded(bits, f, m.fmt, m.prec, m.sign, text);
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t stride = argc > 1 ? (uint32_t)strtoul(argv[1], nullptr, 10) : 1;
    if (stride == 0) {
        stride = 1;
    }
    unsigned n_threads = std::thread::hardware_concurrency();
    if (n_threads == 0) {
        n_threads = 2;
    }
    std::atomic<uint64_t> checked{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < n_threads; t++) {
        threads.emplace_back([&, t] {
            uint64_t count = 0;
            // Interleaved blocks keep the threads busy evenly across exponents.
            for (uint64_t block = (uint64_t)t * 4096 * stride; block < NUM_VALUES;
                 block += (uint64_t)n_threads * 4096 * stride) {
                for (uint64_t i = block; i < block + 4096ull * stride && i < NUM_VALUES; i += stride) {
                    check_value((uint32_t)i);
                    count++;
                }
            }
            checked += count;
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    uint64_t bad = failures.load();
    printf("float sweep: %" PRIu64 " values checked, %" PRIu64 " faults\n", checked.load(), bad);
    return bad == 0 ? 0 : 1;
}
