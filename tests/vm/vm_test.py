"""Boots the QEMU guest (guest.py) and runs one of the test suites beside this file in it, with
the paths of the binaries under test from this environment; prints what the suite printed and
how long the guest took, and exits with the suite's status.
Usage: vm_test.py SUITE.py [TEST-NAME...]"""

import os
import sys
import tempfile

from guest import run_in_guest

PASSED_ON = ("TONESTEP", "ALSA_SEQ_RECORDER", "ANALYSE_AUDIO")


def main():
    suite = os.path.abspath(sys.argv[1])
    environment = {name: os.environ[name] for name in PASSED_ON if name in os.environ}
    # The guest's root is read-only.
    environment["PYTHONDONTWRITEBYTECODE"] = "1"
    with tempfile.TemporaryDirectory(prefix="tonestep-vm-") as work:
        run = run_in_guest([sys.executable, "-u", suite, "-v", *sys.argv[2:]], environment, work)
    print(run.output, end="")
    boot = f"{run.boot_seconds:.1f} s" if run.boot_seconds is not None else "never"
    print(f"guest: booted to its init in {boot}, {run.total_seconds:.1f} s in all")
    if run.status is None:
        print("guest: the suite did not finish; the end of the guest's console:")
        print(run.console[-6000:])
        return 1
    return run.status


if __name__ == "__main__":
    sys.exit(main())
