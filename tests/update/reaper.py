#!/usr/bin/python3
"""The first process of a process namespace that an update test made.

Starts the command given as its arguments, reaps every process of the
namespace that ends (orphans come to the first process), and ends with the
command's exit code (128 + the signal for a killed one) once no process is
left. When it ends, the kernel ends the whole namespace.
"""

import os
import sys

child = os.fork()
if child == 0:
    try:
        os.execv(sys.argv[1], sys.argv[1:])
    finally:
        os._exit(127)

code = 127
while True:
    try:
        pid, status = os.wait()
    except ChildProcessError:
        break
    if pid == child:
        code = os.waitstatus_to_exitcode(status)
        if code < 0:
            code = 128 - code
sys.exit(code)
