"""tonestep.exe runs on a stock Windows: every DLL it imports comes with Windows itself."""

import re
import subprocess
import sys
import unittest

from wine_harness import EXE

# Those a mingw-w64 program can import without bringing a DLL along: the C runtime is msvcrt or,
# with a UCRT toolchain, ucrtbase and its api-ms-win-crt-* forwarders.
SYSTEM_DLL = re.compile(r"^(kernel32|msvcrt|winmm|ucrtbase|api-ms-win-crt-[a-z-]+-l\d-\d-\d)\.dll$", re.IGNORECASE)


class TonestepExe(unittest.TestCase):
    def test_imports_only_dlls_that_come_with_windows(self):
        headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", EXE], capture_output=True, text=True,
                                 check=True, timeout=60).stdout
        imported = re.findall(r"DLL Name: (\S+)", headers)
        self.assertIn("winmm.dll", [name.lower() for name in imported])
        self.assertEqual([name for name in imported if not SYSTEM_DLL.match(name)], [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
