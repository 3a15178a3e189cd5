#!/usr/bin/env python3
"""Runs an e2e test in network and mount namespaces of its own: a private /tmp (the program's
single-instance socket lives there) and a private loopback (the fixed ports), so no instance of
the program someone has open, and no other test run, can take the test's calls.

usage: isolated.py <test script> [arguments...]. Exits 77 (skipped) where namespaces can't be made.
"""

import os
import shutil
import subprocess
import sys

SKIP = 77
INSIDE = "QUELTO_E2E_ISOLATED"


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    test = [sys.executable] + sys.argv[1:]
    if os.environ.get(INSIDE) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
        os.execv(sys.executable, test)
    if not shutil.which("unshare"):
        print("skipped: unshare (util-linux) is needed for private namespaces")
        return SKIP
    # As root plainly; as another user inside a user namespace of its own, where that is allowed.
    unshare = ["unshare", "--net", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        unshare.append("--map-root-user")
    if subprocess.run(unshare + ["true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        print(f"skipped: cannot make private namespaces ({' '.join(unshare)})")
        return SKIP
    env = dict(os.environ, **{INSIDE: "1"})
    return subprocess.run(unshare + ["--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                          env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
