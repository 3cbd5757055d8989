#!/usr/bin/env python3
"""The raw REPL and raw paste as a host tool speaks them, byte for byte, over
pipes (a tool has no terminal).

Usage: test_raw_repl.py VELMORA [CASE...]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import Mismatch, Session, run_cases  # noqa: E402

RAW_BANNER = b'raw REPL; CTRL-B to exit\r\n'
WINDOW = 128


def start_raw(velmora):
    s = Session(velmora, use_pty=False)
    s.expect('\r\n>>> ')
    s.type(b'\x01')
    s.expect_exactly(b'\r\n' + RAW_BANNER + b'>')
    return s


def submissions(velmora):
    s = start_raw(velmora)
    s.type(b'print(1)\x04')
    s.expect_exactly(b'OK1\r\n\x04\x04>')
    # The error text comes between the two end markers.
    s.type(b'print("out")\n1/0\x04')
    s.expect_exactly(b'OKout\r\n\x04Traceback (most recent call last):\r\n'
                     b'  File "<stdin>", line 2, in <module>\r\nZeroDivisionError: division by zero\r\n\x04>')
    # Names stay defined between submissions of one session.
    s.type(b'a = 20\x04')
    s.expect_exactly(b'OK\x04\x04>')
    s.type(b'print(a + 1)\x04')
    s.expect_exactly(b'OK21\r\n\x04\x04>')
    # Ctrl-C empties the buffer without a reply.
    s.type(b'print("never")\x03print(2)\x04')
    s.expect_exactly(b'OK2\r\n\x04\x04>')
    s.quiet()
    s.close_input()
    if s.wait() != 0:
        raise Mismatch('exit status %r' % s.proc.returncode)


def raw_paste(velmora):
    s = start_raw(velmora)
    s.type(b'\x05A\x01')
    s.expect_exactly(b'R\x01' + bytes([WINDOW & 0xff, WINDOW >> 8]) + b'\x01')
    source = b"x = '" + b'a' * 180 + b"'\nprint(len(x))\n"
    assert len(source) > WINDOW
    # One window, then wait for the next grant before sending the rest.
    s.type(source[:WINDOW])
    s.expect_exactly(b'\x01')
    s.type(source[WINDOW:])
    s.quiet(0.2)
    s.type(b'\x04')
    s.expect_exactly(b'\x04180\r\n\x04\x04>')
    # A second paste in the same session sees the first one's names.
    s.type(b'\x05A\x01')
    s.expect_exactly(b'R\x01\x80\x00\x01')
    s.type(b'print(x[:3])\x04')
    s.expect_exactly(b'\x04aaa\r\n\x04\x04>')
    s.finish()


def raw_paste_errors(velmora):
    s = start_raw(velmora)
    # A syntax error stops the lexer before the end: the device ends the data
    # itself and drops the rest of the paste up to the host's Ctrl-D.
    s.type(b'\x05A\x01')
    s.expect_exactly(b'R\x01\x80\x00\x01')
    s.type(b'x = = 1\n')
    s.expect_exactly(b'\x04')
    s.type(b'print("dropped")\x04')
    err = s.expect(b'\x04>')
    if not err.startswith(b'\x04') or b'SyntaxError' not in err:
        raise Mismatch('error reply %r' % err)
    # Ctrl-C in the data acknowledges the end and reports the interrupt.
    s.type(b'\x05A\x01')
    s.expect_exactly(b'R\x01\x80\x00\x01')
    s.type(b'print(1)\x03')
    s.expect_exactly(b'\x04\x04')
    err = s.expect(b'\x04>')
    if b'KeyboardInterrupt' not in err:
        raise Mismatch('error reply %r' % err)
    s.type(b'print(3)\x04')
    s.expect_exactly(b'OK3\r\n\x04\x04>')
    s.finish()


def unsupported_paste_kind(velmora):
    s = start_raw(velmora)
    s.type(b'\x05B\x01')
    s.expect_exactly(b'R\x00>')
    s.type(b'print(4)\x04')
    s.expect_exactly(b'OK4\r\n\x04\x04>')
    s.finish()


def restart_reboot_and_leave(velmora):
    s = start_raw(velmora)
    # Ctrl-A with collected input restarts the raw REPL.
    s.type(b'junk\x01')
    s.expect_exactly(RAW_BANNER + b'>')
    s.type(b'k = 1\x04')
    s.expect_exactly(b'OK\x04\x04>')
    # Ctrl-D on an empty buffer is a soft reboot into a fresh raw REPL.
    s.type(b'\x04')
    s.expect_exactly(b'OK\r\nsoft reboot\r\n' + RAW_BANNER + b'>')
    s.type(b'print(k)\x04')
    err = s.expect(b'\x04>')
    if not err.startswith(b'OK\x04') or b'NameError' not in err:
        raise Mismatch('reply %r' % err)
    # A forced exit ends the session too.
    s.type(b'raise SystemExit\x04')
    s.expect_exactly(b'OK\x04\x04soft reboot\r\n' + RAW_BANNER + b'>')
    # Ctrl-B goes back to the friendly REPL.
    s.type(b'\x02')
    s.expect_exactly(b'\r\n\r\nBrackwell Velmora ')
    s.expect(b'\r\n>>> ')
    s.close_input()
    if s.wait() != 0:
        raise Mismatch('exit status %r' % s.proc.returncode)


if __name__ == '__main__':
    run_cases([submissions, raw_paste, raw_paste_errors, unsupported_paste_kind, restart_reboot_and_leave])
