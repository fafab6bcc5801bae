#!/usr/bin/python3
"""The interactive terminal on a pseudo-terminal of 80x25, driven as a user would: the test
program (the console relay and a terminal whose root window shows the last event) is started,
then measured:
  - idle CPU over 10 s (goal: under 1 %);
  - a full repaint of the 80x25 screen (a resize): bytes written against the cells' own bytes,
    and the number of write calls (goal: one flush, no more bytes than the cells need);
  - key to screen: from writing a key to the first screen bytes coming back (goal: under 5 ms).
Usage: terminal_bench.py PROBE"""
import fcntl, os, pty, select, signal, statistics, struct, sys, termios, time

probe = sys.argv[1]
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.environ["TERM"] = "xterm"
    os.execv(probe, [probe])

def read_for(seconds, until=None):
    """Reads what arrives for `seconds` (or until `until` is in it); the bytes."""
    data = b""
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return data
        r, _, _ = select.select([fd], [], [], left)
        if r:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                return data
            data += chunk
            if until and until in data:
                return data

def ticks(p):
    fields = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])

def writes(p):
    for line in open(f"/proc/{p}/io"):
        if line.startswith("syscw:"):
            return int(line.split()[1])
    return 0

read_for(5, b"events 1")
read_for(0.5)

# Idle CPU.
t0, c0 = time.monotonic(), ticks(pid)
read_for(10)
t1, c1 = time.monotonic(), ticks(pid)
idle = (c1 - c0) / os.sysconf("SC_CLK_TCK") / (t1 - t0) * 100
print(f"idle CPU over {t1 - t0:.1f} s: {idle:.2f} %")

# A full-screen change: the "f" key fills every cell with the next letter (one byte each).
def change(key):
    w0 = writes(pid)
    os.write(fd, key)
    data = read_for(0.5)
    return data, writes(pid) - w0

change(b"f")
data, calls = change(b"f")
cells = 80 * 25 - 1  # the bottom-right cell is never written
print(f"full-screen change 80x25: {len(data)} bytes in {calls} write calls for {cells} cells "
      f"({len(data) - cells} bytes of cursor moves and colours)")

# A resize repaints everything too: the clear of the console and the new screen.
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 81, 0, 0))
w0 = writes(pid)
os.kill(pid, signal.SIGWINCH)
data = read_for(0.5)
print(f"resize to 81x25: {len(data)} bytes in {writes(pid) - w0} write calls")

# Key to screen.
latencies, sizes = [], []
for i in range(200):
    key = b"\x1b[A" if i % 2 else b"\x1b[B"
    start = time.monotonic()
    os.write(fd, key)
    r, _, _ = select.select([fd], [], [], 1)
    first = time.monotonic()
    if not r:
        continue
    burst = read_for(0.005)
    latencies.append((first - start) * 1000)
    sizes.append(len(burst))
latencies.sort()
print(f"key to screen over {len(latencies)} keys: median {statistics.median(latencies):.2f} ms, "
      f"95th percentile {latencies[int(len(latencies) * 0.95)]:.2f} ms, "
      f"max {latencies[-1]:.2f} ms")

os.write(fd, b"q")
read_for(1)
_, status = os.waitpid(pid, 0)
print(f"exit status {os.waitstatus_to_exitcode(status)}")
