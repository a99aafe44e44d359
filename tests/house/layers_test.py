#!/usr/bin/python3
"""The layering check on small trees: each case is one file with one include,
and whether the check lets it pass."""
import importlib.util
import pathlib
import sys
import tempfile

spec = importlib.util.spec_from_file_location("checklayers", sys.argv[1])
checklayers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(checklayers)

CASES = [
    # file, include, passes
    ("platform/socket.h", "platform/text.h", True),
    ("platform/linux/socket_linux.cpp", "job/listener.h", False),
    ("platform/win32/spooler_win32.cpp", "desktop/logic/mainwindow.h", False),
    ("platform/win32/view_win32.cpp", "desktop/logic/mainwindow.h", False),
    ("desktop/win32/win32view.cpp", "desktop/logic/mainwindow.h", True),
    ("desktop/win32/win32view.cpp", "platform/win32/wide.h", True),
    ("desktop/win32/win32view.cpp", "service/printservice.h", False),
    ("job/listener.h", "platform/socket.h", True),
    ("job/jobhandler.cpp", "settings/settingsfile.h", False),
    ("job/jobhandler.cpp", "service/printservice.h", False),
    ("settings/inifile.cpp", "servicectl/serviceunit.h", False),
    ("settings/inifile.cpp", "desktop/logic/mainwindow.h", False),
    ("servicectl/serviceunit.cpp", "job/listener.h", False),
    ("status/statusserver.cpp", "job/allowlist.h", True),
    ("status/statusserver.cpp", "service/printservice.h", False),
    ("job/jobhandler.cpp", "status/statusmodel.h", False),
    ("desktop/logic/mainwindow.cpp", "status/statusserver.h", False),
    ("service/printservice.cpp", "status/statusserver.h", True),
    ("service/printservice.cpp", "job/listener.h", True),
    ("service/printservice.cpp", "desktop/logic/mainwindow.h", False),
    ("desktop/logic/mainwindow.cpp", "servicectl/serviceunit.h", True),
    ("desktop/logic/mainwindow.cpp", "service/printservice.h", False),
    ("tests/job/listener_test.cpp", "desktop/logic/mainwindow.h", True),
]

failed = 0
for path, include, passes in CASES:
    with tempfile.TemporaryDirectory() as root:
        for folder in checklayers.ALLOWED:
            (pathlib.Path(root) / folder).mkdir()
        source = pathlib.Path(root) / path
        source.parent.mkdir(parents=True, exist_ok=True)
        source.write_text(f'#include <string>\n#include "{include}"\n', encoding="utf-8")
        found = list(checklayers.violations(root))
        expected = [] if passes else [f'{path}:2: {path.split("/")[0]}/ includes "{include.split("/")[0]}/..."']
        if found != expected:
            failed += 1
            print(f"not ok: {path} including {include}: {found} instead of {expected}")

print(f"{len(CASES) - failed} of {len(CASES)} cases as expected")
sys.exit(1 if failed else 0)
