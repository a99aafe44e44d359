#!/usr/bin/python3
"""Polls the status endpoint 10 times a second, as a monitor and an open page
would: /, /api/status and /metrics in turn, each on a new connection, until it
is stopped. Prints the number of answers and failures at the end.

  statuspoll.py PORT
"""
import http.client
import signal
import sys
import time

port = int(sys.argv[1])
paths = ["/", "/api/status", "/metrics"]
answers = failures = 0
running = True


def stop(*_):
    global running
    running = False


signal.signal(signal.SIGTERM, stop)
next_poll = time.monotonic()
while running:
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        connection.request("GET", paths[(answers + failures) % len(paths)])
        response = connection.getresponse()
        response.read()
        connection.close()
        answers += response.status == 200
        failures += response.status != 200
    except OSError:
        failures += 1
    next_poll += 0.1
    time.sleep(max(0.0, next_poll - time.monotonic()))
print(f"polls_ok {answers}\npoll_failures {failures}")
