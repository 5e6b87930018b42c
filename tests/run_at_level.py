"""Runs a command with the kernels forced to one CPU level (TAVELKIN_CPU_LEVEL), or exits
with 77 (a skip for ctest) when this machine does not run that level.

    python run_at_level.py x86-64-v3 command [args...]
"""
import os
import sys

from support import cpu_levels

level, command = sys.argv[1], sys.argv[2:]
if level not in cpu_levels():
    print(f"skipped: this CPU does not run {level}")
    sys.exit(77)
os.environ["TAVELKIN_CPU_LEVEL"] = level
os.execvp(command[0], command)
