#!/usr/bin/env python3
"""The friendly REPL at a terminal: prompts, continuation lines, history,
Ctrl-C, paste mode, soft reboot, the console streams and input().

Usage: test_friendly_repl.py VELMORA [CASE...]
"""

import os
import signal
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_session import Mismatch, Session, run_cases  # noqa: E402

UP = '\x1b[A'


def start(velmora):
    s = Session(velmora, use_pty=True)
    s.expect_exactly('\r\nBrackwell Velmora ')
    banner = s.expect('\r\n')
    if b' on ' not in banner or not banner.endswith(b'; Lumen nRF52840 Express with nrf52840'):
        raise Mismatch('banner %r' % banner)
    s.expect_exactly('>>> ')
    return s


def expression_value(velmora):
    s = start(velmora)
    s.type('1+1\r')
    s.expect_exactly('1+1\r\n2\r\n>>> ')
    # None is not printed; a string is shown as its repr.
    s.type('None\r')
    s.expect_exactly('None\r\n>>> ')
    s.type("'a' * 3\r")
    s.expect_exactly("'a' * 3\r\n'aaa'\r\n>>> ")
    s.finish()


def continuation_lines(velmora):
    s = start(velmora)
    s.type('for i in range(2):\r')
    s.expect_exactly('for i in range(2):\r\n... ')
    s.expect_exactly('    ')  # the body's indentation is already there
    s.type('print(i)\r')
    s.expect_exactly('print(i)\r\n...     ')
    # An indented blank line, another, then an empty one end the block.
    s.type('\r')
    s.expect_exactly('\r\n...     ')
    s.type('\r')
    s.expect_exactly('\r\n... ')
    s.type('\r')
    s.expect_exactly('\r\n0\r\n1\r\n>>> ')
    s.finish()


def history(velmora):
    s = start(velmora)
    s.type('7*6\r')
    s.expect_exactly('7*6\r\n42\r\n>>> ')
    s.type('x = 3\r')
    s.expect_exactly('x = 3\r\n>>> ')
    s.type(UP + UP)
    s.expect('7*6')
    s.type('\r')
    s.expect('\r\n42\r\n>>> ')
    s.finish()


def tab_completion(velmora):
    s = start(velmora)
    s.type('impo\t')
    s.expect_exactly('import ')
    s.type('sys\r')
    s.expect_exactly('sys\r\n>>> ')
    s.type('sys.maxs\t')
    s.expect_exactly('sys.maxsize')
    s.type('\r')
    s.expect_exactly('\r\n2147483647\r\n>>> ')
    s.finish()


def ctrl_c_discards_line(velmora):
    s = start(velmora)
    s.type('undefined_name')
    s.expect('undefined_name')
    s.type('\x03')
    s.expect_exactly('\r\n>>> ')
    s.type('5\r')
    s.expect_exactly('5\r\n5\r\n>>> ')
    # Ctrl-C abandons a statement in its continuation lines too.
    s.type('if True:\r')
    s.expect('... ')
    s.type('\x03')
    s.expect('\r\n>>> ')
    s.type('6\r')
    s.expect_exactly('6\r\n6\r\n>>> ')
    s.finish()


def ctrl_c_stops_a_loop(velmora):
    s = start(velmora)
    s.type('n = 0\r')
    s.expect('>>> ')
    s.type('while True: n += 1\r')
    s.expect('... ')
    s.type('\r')
    s.expect('\r\n')
    time.sleep(0.5)
    s.quiet(0.1)
    s.type('\x03')
    tb = s.expect('>>> ')
    if not tb.startswith(b'Traceback (most recent call last):\r\n') or b'KeyboardInterrupt' not in tb:
        raise Mismatch('traceback %r' % tb)
    # The REPL is still there and the loop did run.
    s.type('n > 0\r')
    s.expect_exactly('n > 0\r\nTrue\r\n>>> ')
    s.finish()


def errors_keep_the_prompt(velmora):
    s = start(velmora)
    s.type('1/0\r')
    s.expect_exactly('1/0\r\nTraceback (most recent call last):\r\n'
                     '  File "<stdin>", line 1, in <module>\r\nZeroDivisionError: division by zero\r\n>>> ')
    s.type('x = = 1\r')
    s.expect_exactly('x = = 1\r\nTraceback (most recent call last):\r\n  File "<stdin>", line 1\r\nSyntaxError')
    s.expect('>>> ')
    # A bracket left open asks for more; closing it runs the statement.
    s.type('y = (1,\r')
    s.expect_exactly('y = (1,\r\n... ')
    s.type('2)\r')
    s.expect_exactly('2)\r\n>>> ')
    s.type('y\r')
    s.expect_exactly('y\r\n(1, 2)\r\n>>> ')
    s.finish()


def paste_mode(velmora):
    s = start(velmora)
    s.type('\x05')
    s.expect_exactly('\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ')
    # No auto-indent or editing: the indentation typed is the indentation run.
    s.type('def f(a):\r    return a + 1\rprint(f(1))\r')
    s.expect_exactly('def f(a):\r\n===     return a + 1\r\n=== print(f(1))\r\n=== ')
    s.type('\x04')
    s.expect_exactly('\r\n2\r\n>>> ')
    # Ctrl-C drops the paste.
    s.type('\x05')
    s.expect('=== ')
    s.type('print("dropped")\r\x03')
    s.expect_exactly('print("dropped")\r\n=== \r\n>>> ')
    s.type('f(5)\r')
    s.expect_exactly('f(5)\r\n6\r\n>>> ')
    s.finish()


def soft_reboot(velmora):
    s = start(velmora)
    s.type('q = 5\r')
    s.expect('>>> ')
    s.type('\x04')
    s.expect_exactly('\r\nsoft reboot\r\n\r\nBrackwell Velmora ')
    s.expect('\r\n>>> ')
    # A fresh interpreter: nothing of the last session is left.
    s.type('q\r')
    s.expect('NameError')
    s.expect('>>> ')
    # sys.exit() also ends the session with a soft reboot.
    s.type('import sys\r')
    s.expect('>>> ')
    s.type('sys.exit()\r')
    s.expect_exactly('sys.exit()\r\nsoft reboot\r\n\r\nBrackwell Velmora ')
    s.expect('>>> ')
    s.finish()


def console_streams(velmora):
    s = start(velmora)
    s.type('import sys\r')
    s.expect('>>> ')
    s.type('print(sys.stdout, sys.stdin, sys.stderr)\r')
    s.expect_exactly('print(sys.stdout, sys.stdin, sys.stderr)\r\n'
                     '<io.TextIOWrapper 1> <io.TextIOWrapper 0> <io.TextIOWrapper 2>\r\n>>> ')
    # Reading blocks until the key comes; Enter arrives as a line feed.
    s.type('c = sys.stdin.read(1)\r')
    s.expect('c = sys.stdin.read(1)\r\n')
    s.quiet(0.2)
    s.type('\r')
    s.expect_exactly('>>> ')
    s.type('c\r')
    s.expect_exactly("c\r\n'\\n'\r\n>>> ")
    s.type("sys.stdout.write('w\\n')\r")
    s.expect_exactly("sys.stdout.write('w\\n')\r\nw\r\n2\r\n>>> ")
    s.finish()


def input_builtin(velmora):
    s = start(velmora)
    s.type("name = input('name? ')\r")
    s.expect_exactly("name = input('name? ')\r\nname? ")
    s.type('Bob\r')
    s.expect_exactly('Bob\r\n>>> ')
    s.type('name\r')
    s.expect_exactly("name\r\n'Bob'\r\n>>> ")
    # Ctrl-D on an empty line is the end of input.
    s.type('input()\r')
    s.expect('input()\r\n')
    s.type('\x04')
    tb = s.expect('>>> ')
    if b'EOFError' not in tb:
        raise Mismatch('no EOFError in %r' % tb)
    # Ctrl-C while input() waits interrupts it.
    s.type('input()\r')
    s.expect('input()\r\n')
    s.type('\x03')
    tb = s.expect('>>> ')
    if b'KeyboardInterrupt' not in tb:
        raise Mismatch('no KeyboardInterrupt in %r' % tb)
    s.finish()


def terminal_modes(velmora):
    # Control keys must reach the line editor: no echo, no line discipline, no
    # signals while the REPL runs; a signal that ends the simulator restores them.
    s = start(velmora)
    lflag = termios.tcgetattr(s.read_fd)[3]
    for name in ('ICANON', 'ECHO', 'ISIG'):
        if lflag & getattr(termios, name):
            raise Mismatch('%s still set in raw mode' % name)
    s.proc.send_signal(signal.SIGTERM)
    s.wait()
    lflag = termios.tcgetattr(s.read_fd)[3]
    for name in ('ICANON', 'ECHO', 'ISIG'):
        if not lflag & getattr(termios, name):
            raise Mismatch('%s not restored after SIGTERM' % name)
    os.close(s.read_fd)


def end_of_input_exits(velmora):
    # Closing the terminal at the prompt ends the simulator with status 0.
    s = start(velmora)
    s.finish()
    if s.proc.returncode != 0:
        raise Mismatch('exit status %r' % s.proc.returncode)


if __name__ == '__main__':
    run_cases([expression_value, continuation_lines, history, tab_completion, ctrl_c_discards_line, ctrl_c_stops_a_loop,
               errors_keep_the_prompt, paste_mode, soft_reboot, console_streams, input_builtin,
               terminal_modes, end_of_input_exits])
