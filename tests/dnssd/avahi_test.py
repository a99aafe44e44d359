#!/usr/bin/env python3
"""lintrahost announced through a real Avahi daemon of the test's own.

    avahi_test.py BUILD_DIR CUPS_DIR

The daemon runs in a private network namespace ("a") on a private system bus
(a dbus-daemon of its own, reached through DBUS_SYSTEM_BUS_ADDRESS); a second
namespace ("b"), joined to "a" by a veth pair, holds the python3-zeroconf
browser, so the announcement crosses a real link. lintrahost runs as it does
under systemd (NOTIFY_SOCKET, SIGTERM to stop) and prints into the private
CUPS scheduler. Needs root.
"""
import shlex
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BUILD, CUPS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
PRINTER = "Kancelář"
TYPE = "_pdl-datastream._tcp"
HOST = socket.gethostname().split(".")[0]
NAME = f"{PRINTER} on {HOST}"

passed = failed = 0


def check(what, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"ok - {what}", flush=True)
    else:
        failed += 1
        print(f"not ok - {what}" + (f"\n# {detail}" if detail else ""), flush=True)


def wait_for(predicate, seconds=10.0):
    end = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw)


work = tempfile.mkdtemp(prefix="dnssd-avahi-", dir=BUILD)
tag = f"lm{os.getpid() % 100000}"
ns_a, ns_b = f"{tag}a", f"{tag}b"


def dbus_address_value(text):
    """A value for a D-Bus address: bytes outside its plain set as %XX."""
    plain = b"-_/.\\*0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    return "".join(chr(b) if b in plain else f"%{b:02x}" for b in text.encode())


bus = "unix:path=" + dbus_address_value(f"{work}/bus")
procs = []  # (name, Popen) we started, ended by their pid


def start(name, args, env=None, **kw):
    p = subprocess.Popen(args, env=env, stdout=kw.pop("stdout", subprocess.DEVNULL),
                         stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)
    procs.append((name, p))
    return p


def end(p, sig=signal.SIGTERM):
    if p.poll() is None:
        p.send_signal(sig)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    return p.returncode


def cleanup():
    for _, p in reversed(procs):
        end(p, signal.SIGKILL)
    for ns in (ns_a, ns_b):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)
    if not os.environ.get("LINTRA_KEEP_WORK"):
        shutil.rmtree(work, ignore_errors=True)


# --- the network, the bus, the daemon -----------------------------------------

def setup_network():
    run("ip", "netns", "add", ns_a)
    run("ip", "netns", "add", ns_b)
    for ns in (ns_a, ns_b):
        run("ip", "-n", ns, "link", "set", "lo", "up")
    # Loopback carries mDNS once it is marked multicast.
    run("ip", "-n", ns_a, "link", "set", "lo", "multicast", "on")
    run("ip", "link", "add", f"{tag}x", "netns", ns_a, "type", "veth", "peer", "name", f"{tag}y",
        "netns", ns_b)
    run("ip", "-n", ns_a, "addr", "add", "169.254.77.1/24", "dev", f"{tag}x")
    run("ip", "-n", ns_b, "addr", "add", "169.254.77.2/24", "dev", f"{tag}y")
    run("ip", "-n", ns_a, "link", "set", f"{tag}x", "up")
    run("ip", "-n", ns_b, "link", "set", f"{tag}y", "up")


def start_bus():
    conf = f"{work}/bus.conf"
    with open(conf, "w") as f:
        f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>{bus}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
""")
    p = start("dbus-daemon", ["dbus-daemon", f"--config-file={conf}", "--nofork", "--nopidfile"])
    wait_for(lambda: os.path.exists(f"{work}/bus"), 5)
    return p


AVAHI_CONF = """[server]
host-name=lintra-mdns-test
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""


def start_avahi():
    conf = f"{work}/avahi-daemon.conf"
    with open(conf, "w") as f:
        f.write(AVAHI_CONF)
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus)
    # ip netns exec gives the daemon a mount namespace of its own: its pid
    # file folder is a private tmpfs, so no system daemon is disturbed.
    p = start("avahi-daemon", ["ip", "netns", "exec", ns_a, "sh", "-c",
                               "mount -t tmpfs tmpfs /run/avahi-daemon 2>/dev/null || "
                               "{ mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon; }; "
                               f"exec avahi-daemon -f {shlex.quote(conf)} --no-drop-root --no-chroot --no-rlimits"],
              env=env, stdout=open(f"{work}/avahi.log", "a"), stderr=subprocess.STDOUT)
    wait_for(lambda: "Server startup complete" in open(f"{work}/avahi.log").read(), 10)
    return p


# --- the browsers ---------------------------------------------------------------

def unescape(text):
    """avahi-browse -p writes bytes outside printable ASCII as \\DDD."""
    raw = re.sub(rb"\\(\d{3})", lambda m: bytes([int(m.group(1))]), text.encode())
    return raw.decode("utf-8", "replace")


def avahi_services():
    """name -> (port, [txt]) of the resolved services avahi-browse sees."""
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus)
    r = subprocess.run(["avahi-browse", "-rpt", TYPE], env=env, capture_output=True, text=True, timeout=20)
    found = {}
    for line in r.stdout.splitlines():
        fields = line.split(";")
        if fields[0] == "=" and len(fields) >= 10:
            txt = re.findall(r'"((?:[^"\\]|\\.)*)"', fields[9])
            found[unescape(fields[3])] = (int(fields[8]), [unescape(t) for t in txt])
        elif fields[0] == "-" and len(fields) >= 4:
            found.pop(unescape(fields[3]), None)
    return found


ZEROCONF_BROWSER = r"""
import sys, time
from zeroconf import Zeroconf, ServiceBrowser, ServiceListener
type_ = "_pdl-datastream._tcp.local."
zc = Zeroconf(interfaces=["169.254.77.2"])
names = []
class L(ServiceListener):
    def add_service(self, zc, t, name): names.append(name)
    def update_service(self, zc, t, name): pass
    def remove_service(self, zc, t, name): pass
ServiceBrowser(zc, type_, L())
end = time.time() + 15
while time.time() < end and not names:
    time.sleep(0.1)
for name in names:
    info = zc.get_service_info(type_, name, timeout=5000)
    if info:
        props = ";".join(k.decode() + "=" + (v or b"").decode() for k, v in info.properties.items())
        print(name[: -len(type_) - 1] + "|" + str(info.port) + "|" + props)
zc.close()
"""


def zeroconf_services():
    r = subprocess.run(["ip", "netns", "exec", ns_b, "/usr/bin/python3", "-c", ZEROCONF_BROWSER],
                       capture_output=True, text=True, timeout=60)
    out = {}
    for line in r.stdout.splitlines():
        name, port, props = line.split("|", 2)
        out[name] = (int(port), props.split(";"))
    return out, r.stderr


# --- lintrahost -----------------------------------------------------------------

class Host:
    """One lintrahost in a deployment folder of its own."""

    def __init__(self, name, port, bus_address, extra_ini=""):
        self.dir = f"{work}/{name}"
        self.port = port
        os.makedirs(f"{self.dir}/lintrahost")
        shutil.copy(f"{BUILD}/lintrahost/lintrahost", f"{self.dir}/lintrahost/lintrahost")
        with open(f"{self.dir}/lintra.ini", "wb") as f:
            # Its spool folder in the deployment folder, not the system's.
            f.write(f"[setup]\r\nrawport={port}\r\nprinter={PRINTER}\r\nspool={self.dir}/spool\r\n{extra_ini}".encode())
        self.notify_path = f"{self.dir}/notify"
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(self.notify_path)
        self.notify.settimeout(20)
        env = dict(os.environ, NOTIFY_SOCKET=self.notify_path, DBUS_SYSTEM_BUS_ADDRESS=bus_address,
                   CUPS_SERVER=f"{CUPS}/run/cups.sock")
        self.errors = open(f"{self.dir}/stderr", "w")
        self.proc = start(name, [f"{self.dir}/lintrahost/lintrahost"], env=env, stderr=self.errors)

    def ready(self):
        try:
            while True:
                if b"READY=1" in self.notify.recv(4096):
                    return True
        except OSError:
            return False

    def stop(self):
        rc = end(self.proc)
        self.notify.close()
        return rc

    def print_job(self, data):
        """Sends one job; True once the capture queue has it and lintra.log its OK line."""
        with socket.create_connection(("127.0.0.1", self.port)) as s:
            s.sendall(data)
        out = f"{CUPS}/out/kancelar"

        def arrived():
            for f in os.listdir(out):
                try:
                    if open(os.path.join(out, f), "rb").read() == data:
                        return True
                except OSError:
                    pass
            return False

        def logged():
            try:
                log = open(f"{self.dir}/lintrahost/lintra.log", encoding="utf-8", newline="").read()
            except OSError:
                return False
            return f"OK: [127.0.0.1] {len(data)} bytů na {PRINTER}\r\n" in log

        return wait_for(arrived, 20) and wait_for(logged, 10)


def main():
    setup_network()
    bus_proc = start_bus()
    avahi = start_avahi()
    check("the private avahi-daemon runs", avahi.poll() is None)

    first = Host("first", free_port(), bus)
    check("lintrahost reports ready", first.ready())
    seen = wait_for(lambda: avahi_services().get(NAME))
    check("avahi-browse sees the service with its port",
          seen is not None and seen[0] == first.port, repr(seen))
    txt = seen[1] if seen else []
    check("... and its TXT keys", txt[:2] == ["txtvers=1", "qtotal=1"] and f"note={HOST}" in txt
          and "pdl=application/octet-stream" in txt and any(t.startswith("ty=") and len(t) > 3 for t in txt),
          repr(txt))

    zc, zc_err = zeroconf_services()
    check("python3-zeroconf across the veth link sees the same service",
          zc.get(NAME, (0, []))[0] == first.port and "txtvers=1" in zc.get(NAME, (0, []))[1],
          repr(zc) + zc_err[-500:])

    second = Host("second", free_port(), bus)
    check("a second lintrahost reports ready", second.ready())
    services = wait_for(lambda: (lambda s: s if f"{NAME} #2" in s else None)(avahi_services()))
    check("the second instance of the same name gets an alternative name",
          services is not None and services[f"{NAME} #2"][0] == second.port and services[NAME][0] == first.port,
          repr(services))

    end(avahi)
    check("a job prints while the daemon is away", first.print_job(b"\x1b%-12345X@PJL away\r\n"))
    avahi = start_avahi()
    back = wait_for(lambda: (lambda s: s if NAME in s and f"{NAME} #2" in s else None)(avahi_services()), 15)
    check("a daemon started again gets both services back",
          back is not None and back[NAME][0] == first.port and back[f"{NAME} #2"][0] == second.port, repr(back))

    check("the second lintrahost stops cleanly", second.stop() == 0)
    gone = wait_for(lambda: f"{NAME} #2" not in avahi_services())
    check("its service is withdrawn when it stops", gone)
    check("the first one is still announced", NAME in avahi_services())
    check("a job prints while announced", first.print_job(b"announced job\x00\x01"))
    check("the first lintrahost stops cleanly", first.stop() == 0)
    check("no service after the last listener stopped", wait_for(lambda: not avahi_services()))

    off = Host("off", free_port(), bus, "dnssd=0\r\n")
    check("lintrahost with dnssd=0 reports ready", off.ready())
    time.sleep(1.5)
    check("dnssd=0 announces nothing", not avahi_services())
    check("... and stops cleanly", off.stop() == 0)

    end(avahi)
    end(bus_proc)
    lonely = Host("lonely", free_port(), f"unix:path={work}/no-bus-here")
    check("without daemon and bus lintrahost reports ready", lonely.ready())
    check("... and a job prints", lonely.print_job(b"no bus, still printed\n" * 100))
    check("... and it stops cleanly", lonely.stop() == 0)


try:
    main()
finally:
    cleanup()
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
