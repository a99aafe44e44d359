#!/usr/bin/python3
"""Raw port clients for the no-job-lost runs, and the check of what printed.

  jobclient.py send PORT FIRST COUNT MAXSIZE CLIENTS [RESEND]
      sends jobs FIRST..FIRST+COUNT-1 (job i: a tag line, then seeded random
      bytes, sizes log-uniform up to MAXSIZE) from CLIENTS threads; each waits
      for the server's end and prints "JOB i clean" or "JOB i reset". With
      RESEND=1 a job whose connection failed is sent again until it closes
      cleanly (as a client that believes the server's close would).
  jobclient.py verify OUTDIR FIRST COUNT MAXSIZE
      reads every captured document, checks one of jobs FIRST.. byte for byte
      against the job its tag names, and prints "printed N missing M twice T bad B".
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


def send_one(port, data):
    s = socket.create_connection(("127.0.0.1", port), timeout=600)
    try:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        while s.recv(65536):
            pass
        return "clean"
    except OSError:
        return "reset"
    finally:
        s.close()


def send(port, first, count, maxsize, clients, resend):
    jobs = list(range(first, first + count))
    lock = threading.Lock()
    out = []

    def worker():
        while True:
            with lock:
                if not jobs:
                    return
                i = jobs.pop(0)
            data = job_bytes(i, maxsize)
            while True:
                try:
                    result = send_one(port, data)
                except OSError:
                    result = "reset"  # refused: the service is starting again
                with lock:
                    out.append("JOB %d %s" % (i, result))
                if result == "clean" or not resend:
                    break
                time.sleep(0.2)

    threads = [threading.Thread(target=worker) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("\n".join(out), flush=True)


def verify(outdir, first, count, maxsize):
    seen = {}
    bad = 0
    for name in os.listdir(outdir):
        if name.startswith("."):
            continue
        with open(os.path.join(outdir, name), "rb") as f:
            doc = f.read()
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
    missing = [i for i in range(first, first + count) if i not in seen]
    twice = sum(1 for n in seen.values() if n > 1)
    print("printed %d missing %d twice %d bad %d" % (len(seen), len(missing), twice, bad))
    if missing:
        print("missing: " + " ".join(map(str, missing[:50])), file=sys.stderr)


if __name__ == "__main__":
    a = sys.argv
    if a[1] == "send":
        send(int(a[2]), int(a[3]), int(a[4]), int(a[5]), int(a[6]), len(a) > 7 and a[7] == "1")
    elif a[1] == "verify":
        verify(a[2], int(a[3]), int(a[4]), int(a[5]))
