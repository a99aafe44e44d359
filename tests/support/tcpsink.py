#!/usr/bin/python3
"""A raw port printer for the tests: accepts connections one after another on
HOST PORT and keeps each one's bytes as OUT_DIR/job-<n>.bin (written as
job-<n>.part and renamed once the sender has closed). Runs until it is killed.

    tcpsink.py HOST PORT OUT_DIR
"""
import os
import socket
import sys


def main():
    host, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as listener:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((host, port))
        listener.listen(16)
        number = 0
        while True:
            connection, _ = listener.accept()
            number += 1
            part = os.path.join(out, "job-%d.part" % number)
            with connection, open(part, "wb") as f:
                while True:
                    data = connection.recv(1 << 20)
                    if not data:
                        break
                    f.write(data)
            os.rename(part, os.path.join(out, "job-%d.bin" % number))


if __name__ == "__main__":
    main()
