// Console input through the simulated USB console: ordering and back-pressure
// from a host thread, the interrupt character, waking a waiting main task, end
// of input, polling, and newline translation of cooked output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "interp_fixture.h"
#include "py/runtime.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/serial.h"
#include "zephyr-host/host.h"

using velmora_test::catch_exception;
using velmora_test::exception_type;

namespace {

class ConsoleInputTest : public velmora_test::InterpTest {
  protected:
    void SetUp() override {
        InterpTest::SetUp();
        tav_hal_set_interrupt_char(-1);
        zhost::console_input_reset();
        zhost::set_console_input_end_handler(nullptr);
        drain();
        tav_handle_pending_internal(TAV_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    }
    void TearDown() override {
        tav_hal_set_interrupt_char(-1);
        zhost::console_input_reset();
        drain();
        zhost::set_console_input_end_handler(nullptr);
        InterpTest::TearDown();
    }
    static void push(const std::string &s) {
        zhost::console_input_push(s.data(), s.size());
        zhost::console_input_wait_delivered();
    }
    // Everything the firmware has received so far, read without waiting.
    static std::string drain() {
        std::string got;
        for (;;) {
            zhost::console_input_wait_delivered();
            if (serial_bytes_available() == 0) {
                return got;
            }
            while (serial_bytes_available() != 0) {
                got += serial_read();
            }
        }
    }
};

TEST_F(ConsoleInputTest, HostThreadBytesArriveInOrderThroughFullBuffers) {
    // Far more than the channel's FIFO and the firmware's queue hold together,
    // so the pushing thread is held back many times.
    std::string sent;
    for (int i = 0; i < 3000; i++) {
        sent += (char)(' ' + (i * 7) % 90);
    }
    std::thread host([&] {
        for (size_t pos = 0; pos < sent.size(); pos += 100) {
            zhost::console_input_push(sent.data() + pos, std::min<size_t>(100, sent.size() - pos));
        }
    });
    std::string got;
    while (got.size() < sent.size()) {
        got += (char)tav_hal_stdin_rx_chr();
    }
    host.join();
    EXPECT_EQ(got, sent);
    EXPECT_EQ(serial_bytes_available(), 0u);
}

TEST_F(ConsoleInputTest, ReadWithoutInputAnswersFF) {
    EXPECT_EQ(serial_bytes_available(), 0u);
    EXPECT_EQ((unsigned char)serial_read(), 0xFF);
}

TEST_F(ConsoleInputTest, UnarmedCtrlCIsAByte) {
    push("a\x03z");
    EXPECT_EQ(tav_hal_stdin_rx_chr(), 'a');
    EXPECT_EQ(tav_hal_stdin_rx_chr(), 3);
    EXPECT_EQ(tav_hal_stdin_rx_chr(), 'z');
    EXPECT_FALSE(tav_hal_is_interrupted());
}

TEST_F(ConsoleInputTest, ArmedCharacterDropsQueuedBytesAndRaises) {
    tav_hal_set_interrupt_char(3);
    push("abc");
    EXPECT_EQ(serial_bytes_available(), 3u);
    push("\x03");
    EXPECT_EQ(serial_bytes_available(), 0u);
    EXPECT_TRUE(tav_hal_is_interrupted());
    tav_obj_t exc = catch_exception([] { tav_hal_stdin_rx_chr(); });
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "KeyboardInterrupt");
    // Bytes after the interrupt are kept; disarmed, 3 is data again.
    tav_hal_set_interrupt_char(-1);
    push("x\x03");
    EXPECT_EQ(drain(), "x\x03");
}

TEST_F(ConsoleInputTest, ArmedCharacterGetsPastAFullQueue) {
    // 128 bytes fill the firmware's queue and the rest wait in the channel; an
    // interrupt character among those still interrupts, dropping what precedes it.
    tav_hal_set_interrupt_char(3);
    push(std::string(200, 'q') + "\x03" + "after");
    EXPECT_TRUE(tav_hal_is_interrupted());
    EXPECT_EQ(drain(), "after");
}

TEST_F(ConsoleInputTest, InterruptWakesAWaitingReader) {
    tav_hal_set_interrupt_char(3);
    std::thread host([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        zhost::console_input_push("\x03", 1);
    });
    auto start = std::chrono::steady_clock::now();
    tav_obj_t exc = catch_exception([] { tav_hal_stdin_rx_chr(); });
    auto waited = std::chrono::steady_clock::now() - start;
    host.join();
    ASSERT_NE(exc, TAV_OBJ_NULL);
    EXPECT_EQ(exception_type(exc), "KeyboardInterrupt");
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(ConsoleInputTest, EndOfInputAfterTheLastByteIsRead) {
    push("ok");
    zhost::console_input_close();
    EXPECT_FALSE(serial_input_ended());  // two bytes still to read
    EXPECT_TRUE(zhost::console_input_closed());
    EXPECT_EQ(tav_hal_stdin_rx_chr(), 'o');
    EXPECT_EQ(tav_hal_stdin_rx_chr(), 'k');
    EXPECT_TRUE(serial_input_ended());
    // Bytes pushed after the close are dropped.
    push("late");
    EXPECT_EQ(serial_bytes_available(), 0u);
}

TEST_F(ConsoleInputTest, WaitingAfterTheEndCallsTheEndHandler) {
    zhost::console_input_close();
    std::atomic<int> calls{0};
    // The handler opens input again and types one byte, so the wait ends.
    zhost::set_console_input_end_handler([&] {
        calls++;
        zhost::console_input_reset();
        zhost::console_input_push("!", 1);
    });
    EXPECT_EQ(tav_hal_stdin_rx_chr(), '!');
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(ConsoleInputTest, PollReportsWaitingInput) {
    EXPECT_EQ(tav_hal_stdio_poll(TAV_HAL_STDIO_POLL_RD), 0u);
    push("p");
    EXPECT_EQ(tav_hal_stdio_poll(TAV_HAL_STDIO_POLL_RD), TAV_HAL_STDIO_POLL_RD);
    EXPECT_EQ(tav_hal_stdio_poll(0x0004), 0u);  // asked only for writability
}

TEST(ConsoleOutput, CookedWritesLoneLineFeedsAsCrLf) {
    struct Case {
        const char *name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "abc", "abc"},
        {"lone LF", "a\nb", "a\r\nb"},
        {"LF first", "\nx", "\r\nx"},
        {"CR LF kept", "a\r\nb", "a\r\nb"},
        {"two LFs", "\n\n", "\r\n\r\n"},
        {"CR LF then LF", "\r\n\n", "\r\n\r\n"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        zhost::set_console_sink([&](const char *s, size_t n) { out.append(s, n); });
        tav_hal_stdout_tx_strn_cooked(c.in.data(), c.in.size());
        zhost::set_console_sink(nullptr);
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
