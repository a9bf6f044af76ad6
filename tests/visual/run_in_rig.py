"""Runs a Windows test program on the e2e rig's display and in a prefix of
its own for one Direct3D 9 backend, passes its output through and ends with
its exit code; fails if the program did not load that backend's d3d9.dll.

    run_in_rig.py --backend wined3d|dxvk --build-dir BUILD PROGRAM.exe
"""

import argparse
import subprocess
import sys

from hudsupport import hudrig

RUN_TIMEOUT = 120.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--backend", choices=hudrig.BACKENDS, required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("program")
    options = parser.parse_args()
    prefix = hudrig.prefix_path(options.build_dir, "visual", options.backend)
    with hudrig.Rig(options.build_dir, prefix=prefix, backend=options.backend) as rig:
        program = rig.start(options.program, stdin=subprocess.DEVNULL)
        # d3d9.dll is an import of the program, so it is mapped from the
        # start; the first line is printed well after that.
        first = program.read_line(RUN_TIMEOUT)
        rig.check_backend(program.process.pid)
        print(f"[{options.backend}] {first}", flush=True)
        while True:
            try:
                print(f"[{options.backend}] {program.read_line(RUN_TIMEOUT)}", flush=True)
            except EOFError:
                break
        code = program.wait_exit(RUN_TIMEOUT)
    return code


if __name__ == "__main__":
    sys.exit(main())
