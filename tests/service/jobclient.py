#!/usr/bin/python3
"""Raw port clients for the service runs, and the check of what printed.

  jobclient.py send PORT FIRST COUNT MAXSIZE CLIENTS [RESEND]
      sends jobs FIRST..FIRST+COUNT-1 (job i: a tag line, then seeded random
      bytes, sizes log-uniform up to MAXSIZE) from CLIENTS threads; each waits
      for the server's end and prints "JOB i clean", "JOB i reset" (the
      connection failed once it stood) or "JOB i refused" (no connection).
      With RESEND=1 a job whose connection failed is sent again until it
      closes cleanly (as a client that believes the server's close would).
  jobclient.py timed PORT FIRST COUNT MAXSIZE CLIENTS
      the same without RESEND, each line followed by the moment (seconds
      since the epoch) the client closed its sending side.
  jobclient.py printed-after RESULTS OUTDIR MAXSIZE
      for the clean jobs of a "timed" RESULTS file: how long after its
      client's close each was printed (its captured document's last write),
      as "worst S late N missing M" (late: more than 1 s).
  jobclient.py hold PORT COUNT RELEASE SECONDS
      opens COUNT connections and keeps them open, silent, until the file
      RELEASE exists (at most SECONDS); prints "held N" once they stand.
  jobclient.py silent PORT HOST I MAXSIZE SECONDS
      sends job I to HOST, then keeps the connection open without a byte
      more until the server ends it (at most SECONDS); prints "ended
      clean|reset|waiting after S" (seconds from the last byte sent).
  jobclient.py big PORT SIZE I MAXSIZE
      sends up to SIZE bytes (a tag line "BIG", then seeded random bytes)
      while job I is under way beside it (half sent before, the rest after);
      prints "sent N clean|reset beside clean|reset": how far the large one
      got before the server's end, and how job I ended.
  jobclient.py refused PORT COUNT
      connects COUNT times, each time waiting for the server's end; prints
      "ended N of COUNT".
  jobclient.py verify OUTDIR FIRST COUNT MAXSIZE [spooled]
      reads every captured document, checks one of jobs FIRST.. byte for byte
      against the job its tag names, and prints "printed N missing M twice T bad B".
      With "spooled" OUTDIR is a spool folder: each "*.job" file's bytes
      follow the header lines that end with an empty line.
"""
import hashlib
import math
import os
import random
import socket
import sys
import threading
import time


def job_size(i, maxsize):
    r = random.Random(i * 7919 + 1)
    return max(16, int(math.exp(r.uniform(math.log(1000), math.log(maxsize)))))


def job_bytes(i, maxsize):
    tag = b"JOB%08d\n" % i
    return tag + random.Random(i).randbytes(job_size(i, maxsize) - len(tag))


def wait_end(s):
    """Reads until the server ends the connection: "clean" for its orderly
    close, "reset" for an abortive one (or any other failure)."""
    try:
        while s.recv(65536):
            pass
        return "clean"
    except OSError:
        return "reset"


def send_one(port, data):
    """The job's result and the moment its client closed its sending side."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=600)
    except OSError:
        return "refused", None  # the service is not there (or starting again)
    try:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        closed = time.time()
        return wait_end(s), closed
    except OSError:
        return "reset", None
    finally:
        s.close()


def send(port, first, count, maxsize, clients, resend, stamped=False):
    jobs = iter(range(first, first + count))
    lock = threading.Lock()
    out = []

    def worker():
        while True:
            with lock:
                i = next(jobs, None)
            if i is None:
                return
            data = job_bytes(i, maxsize)
            while True:
                result, closed = send_one(port, data)
                line = "JOB %d %s" % (i, result)
                if stamped:
                    line += " %.6f" % (closed or 0)
                with lock:
                    out.append(line)
                if result == "clean" or not resend:
                    break
                time.sleep(0.2)

    threads = [threading.Thread(target=worker) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("\n".join(out), flush=True)


def printed(outdir, first, count, maxsize, spooled=False):
    """The documents of jobs FIRST.. in OUTDIR, byte for byte: how often each
    job printed, the last write of its document, and how many were not
    one of the jobs (a tag but other bytes, or no tag at all)."""
    seen = {}
    written = {}
    bad = 0
    for name in os.listdir(outdir):
        if name.startswith(".") or (spooled and not name.endswith(".job")):
            continue
        path = os.path.join(outdir, name)
        with open(path, "rb") as f:
            doc = f.read()
        if spooled:
            end = doc.find(b"\n\n")
            doc = doc[end + 2:] if end >= 0 else b""
        if doc.startswith(b"BIG"):
            bad += 1  # the job beyond the size limit printed
            continue
        try:
            i = int(doc[3:11])
        except ValueError:
            bad += 1
            continue
        if not first <= i < first + count:
            continue  # another run's job
        if doc != job_bytes(i, maxsize):
            bad += 1
            continue
        seen[i] = seen.get(i, 0) + 1
        written[i] = os.stat(path).st_mtime
    return seen, written, bad


def verify(outdir, first, count, maxsize, spooled=False):
    seen, _, bad = printed(outdir, first, count, maxsize, spooled)
    missing = [i for i in range(first, first + count) if i not in seen]
    twice = sum(1 for n in seen.values() if n > 1)
    print("printed %d missing %d twice %d bad %d" % (len(seen), len(missing), twice, bad))
    if missing:
        print("missing: " + " ".join(map(str, missing[:50])), file=sys.stderr)


def printed_after(results, outdir, maxsize):
    closed = {}
    with open(results) as f:
        for line in f:
            _, i, result, when = line.split()
            if result == "clean":
                closed[int(i)] = float(when)
    if not closed:
        print("worst 0 late 0 missing 0")
        return
    seen, written, _ = printed(outdir, min(closed), max(closed) - min(closed) + 1, maxsize)
    after = [written[i] - t for i, t in closed.items() if i in seen]
    print("worst %.3f late %d missing %d" % (max(after, default=0), sum(1 for a in after if a > 1.0),
                                              len(closed) - len(after)))


def raise_descriptor_limit(need):
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < need:
        # As root the hard limit may be raised too.
        resource.setrlimit(resource.RLIMIT_NOFILE, (need, max(hard, need)))


def hold(port, count, release, seconds):
    raise_descriptor_limit(count + 64)
    held = []
    for _ in range(count):
        held.append(socket.create_connection(("127.0.0.1", port), timeout=60))
    print("held %d" % len(held), flush=True)
    end = time.monotonic() + seconds
    while not os.path.exists(release) and time.monotonic() < end:
        time.sleep(0.1)
    for s in held:
        s.close()


def silent(port, host, i, maxsize, seconds):
    s = socket.create_connection((host, port), timeout=seconds)
    s.sendall(job_bytes(i, maxsize))
    last = time.monotonic()
    try:
        while s.recv(65536):
            pass
        result = "clean"
    except socket.timeout:
        result = "waiting"
    except OSError:
        result = "reset"
    print("ended %s after %.3f" % (result, time.monotonic() - last), flush=True)
    s.close()


def big(port, size, i, maxsize):
    data = job_bytes(i, maxsize)
    beside = socket.create_connection(("127.0.0.1", port), timeout=600)
    beside.sendall(data[: len(data) // 2])
    block = random.Random(27).randbytes(1 << 20)
    s = socket.create_connection(("127.0.0.1", port), timeout=600)
    sent = 0
    try:
        s.sendall(b"BIG\n")
        sent = 4
        while sent < size:
            sent += s.send(block[: min(len(block), size - sent)])
        s.shutdown(socket.SHUT_WR)
        result = wait_end(s)
    except OSError:
        result = "reset"
    s.close()
    try:
        beside.sendall(data[len(data) // 2:])
        beside.shutdown(socket.SHUT_WR)
        other = wait_end(beside)
    except OSError:
        other = "reset"
    beside.close()
    print("sent %d %s beside %s" % (sent, result, other), flush=True)


def refused(port, count):
    ended = 0
    for _ in range(count):
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            wait_end(s)
            ended += 1
    print("ended %d of %d" % (ended, count))


if __name__ == "__main__":
    a = sys.argv
    if a[1] == "send":
        send(int(a[2]), int(a[3]), int(a[4]), int(a[5]), int(a[6]), len(a) > 7 and a[7] == "1")
    elif a[1] == "timed":
        send(int(a[2]), int(a[3]), int(a[4]), int(a[5]), int(a[6]), False, stamped=True)
    elif a[1] == "printed-after":
        printed_after(a[2], a[3], int(a[4]))
    elif a[1] == "hold":
        hold(int(a[2]), int(a[3]), a[4], float(a[5]))
    elif a[1] == "silent":
        silent(int(a[2]), a[3], int(a[4]), int(a[5]), float(a[6]))
    elif a[1] == "big":
        big(int(a[2]), int(a[3]), int(a[4]), int(a[5]))
    elif a[1] == "refused":
        refused(int(a[2]), int(a[3]))
    elif a[1] == "verify":
        verify(a[2], int(a[3]), int(a[4]), int(a[5]), len(a) > 6 and a[6] == "spooled")
