"""Drives `velmora run` (no program: the REPL) as a terminal or a host tool would.

A Session starts the simulator with its console on a pseudo-terminal (what a
person at a terminal has) or on pipes (what a host tool that speaks the raw
REPL protocol has), types bytes, and reads the console output as it comes.
Everything read is kept, so a test can look at the exact bytes between two
points of the exchange.
"""

import os
import pty
import select
import subprocess
import sys
import time

TIMEOUT = 10.0  # seconds to wait for an expected output


class Mismatch(AssertionError):
    pass


class Session:
    def __init__(self, velmora, use_pty=True, extra_args=(), root=None):
        args = [velmora, 'run'] + list(extra_args)
        if root is not None:
            args += ['--root', root]
        self.use_pty = use_pty
        if use_pty:
            master, slave = pty.openpty()
            self.proc = subprocess.Popen(args, stdin=slave, stdout=slave, stderr=slave,
                                         start_new_session=True, cwd=root)
            os.close(slave)
            self.read_fd = self.write_fd = master
        else:
            self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT, cwd=root)
            self.read_fd = self.proc.stdout.fileno()
            self.write_fd = self.proc.stdin.fileno()
        self.output = b''  # everything read so far
        self.pos = 0       # how much of it the test has consumed

    def type(self, data, pause=0.0):
        """Sends bytes to the console; with pause, one byte at a time."""
        if isinstance(data, str):
            data = data.encode()
        if pause:
            for i in range(len(data)):
                os.write(self.write_fd, data[i:i + 1])
                time.sleep(pause)
        else:
            os.write(self.write_fd, data)

    def _read_some(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        ready, _, _ = select.select([self.read_fd], [], [], remaining)
        if not ready:
            return False
        try:
            chunk = os.read(self.read_fd, 4096)
        except OSError:  # the pty's other side closed
            chunk = b''
        if not chunk:
            return False
        self.output += chunk
        return True

    def expect(self, wanted, timeout=TIMEOUT):
        """Waits until wanted appears after the consumed part; consumes up to
        its end and returns what came before it."""
        if isinstance(wanted, str):
            wanted = wanted.encode()
        deadline = time.monotonic() + timeout
        while True:
            i = self.output.find(wanted, self.pos)
            if i >= 0:
                before = self.output[self.pos:i]
                self.pos = i + len(wanted)
                return before
            if not self._read_some(deadline):
                raise Mismatch('expected %r, got %r' % (wanted, self.output[self.pos:]))

    def expect_exactly(self, wanted, timeout=TIMEOUT):
        """The next output bytes must be wanted, nothing else in between."""
        if isinstance(wanted, str):
            wanted = wanted.encode()
        deadline = time.monotonic() + timeout
        while len(self.output) - self.pos < len(wanted):
            if not self._read_some(deadline):
                break
        got = self.output[self.pos:self.pos + len(wanted)]
        if got != wanted:
            raise Mismatch('expected exactly %r, got %r' % (wanted, self.output[self.pos:]))
        self.pos += len(wanted)

    def quiet(self, seconds=0.3):
        """Nothing more is written for a while."""
        deadline = time.monotonic() + seconds
        while self._read_some(deadline):
            pass
        extra = self.output[self.pos:]
        if extra:
            raise Mismatch('unexpected output %r' % extra)

    def close_input(self):
        if self.use_pty:
            raise RuntimeError('a terminal session ends with finish()')
        self.proc.stdin.close()

    def wait(self, timeout=TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Mismatch('the simulator did not exit')

    def finish(self):
        """Ends the session: closes the terminal (or the input pipe)."""
        if self.proc.poll() is None:
            if self.use_pty:
                os.close(self.write_fd)
            else:
                self.proc.stdin.close()
        try:
            self.proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def run_cases(cases):
    """Runs each named case (a function taking the velmora path) and reports."""
    velmora = sys.argv[1]
    only = sys.argv[2:]
    failed = 0
    for case in cases:
        if only and case.__name__ not in only:
            continue
        try:
            case(velmora)
            print('ok    %s' % case.__name__)
        except Exception as e:  # noqa: BLE001 - report every failure and go on
            failed += 1
            print('FAIL  %s: %s' % (case.__name__, e))
    sys.exit(1 if failed else 0)
