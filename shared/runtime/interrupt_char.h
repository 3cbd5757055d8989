// The interrupt character: the console byte that stops a running program.
//
// While user code runs, the execution core arms Ctrl-C (3). Every UART-style
// receive channel (the USB serial channels, the board UART) hands each byte it
// receives to tav_interrupt_char_receive in driver context: an ordinary byte is
// queued for reading; the armed character is never queued, it discards what is
// waiting and makes a KeyboardInterrupt pending, which the interpreter raises at
// its next check. Outside runs nothing is armed and 3 is an ordinary byte.
#pragma once

#include <cstdint>

// The armed byte, or -1 when none is (no received byte equals -1).
extern int tav_interrupt_char;

// Arms c (0-255) as the interrupt character, or disarms with -1.
void tav_hal_set_interrupt_char(int c);

// True while an exception is pending (Ctrl-C, a reload request).
bool tav_hal_is_interrupted();

// A channel's receive queue as the receive routine sees it: `put` stores one
// byte without waiting and answers false when the queue is full; `purge`
// discards everything queued. Both run in driver context.
struct tav_rx_queue_ops_t {
    bool (*put)(void *queue, uint8_t c);
    void (*purge)(void *queue);
};

// The receive routine shared by UART-style channels (driver context): offers
// one received byte c to the channel's queue. Answers false only when c is an
// ordinary byte and the queue is full, so the caller can hold it back.
bool tav_interrupt_char_receive(uint8_t c, const tav_rx_queue_ops_t *ops, void *queue);

// What receiving the armed character does: purges the queue, makes the
// KeyboardInterrupt pending and wakes the main task so that a sleep ends now.
void tav_interrupt_char_hit(const tav_rx_queue_ops_t *ops, void *queue);
