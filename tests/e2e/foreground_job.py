"""Runs a command as a foreground job of its own on the controlling terminal, the way a shell
with job control does, and exits with the command's status: the command can then be stopped
(SIGTSTP) and continued, which the kernel does not allow a process group with no such shell
above it. Usage: foreground_job.py COMMAND [ARGUMENT...]"""

import os
import signal
import sys


def take_the_terminal(process_group):
    # Handing the terminal over from outside its foreground group would stop us otherwise.
    previous = signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, process_group)
    signal.signal(signal.SIGTTOU, previous)


def main():
    child = os.fork()
    if child == 0:
        os.setpgid(0, 0)
        take_the_terminal(os.getpid())
        os.execv(sys.argv[1], sys.argv[1:])
    # Both sides put the child in its group, as a shell does, so that neither goes on before it
    # is there. Once the child has exec'd the kernel refuses the parent's call (EACCES), but
    # the child has done it by then.
    try:
        os.setpgid(child, child)
    except PermissionError:
        pass
    take_the_terminal(child)
    while True:
        _, status = os.waitpid(child, 0)  # a stop is not reported, only the end
        if os.WIFEXITED(status):
            sys.exit(os.WEXITSTATUS(status))
        if os.WIFSIGNALED(status):
            sys.exit(128 + os.WTERMSIG(status))


if __name__ == "__main__":
    main()
