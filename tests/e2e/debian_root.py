"""A throwaway Debian system in a directory, made by debootstrap from the same release as this
machine, to install the package into as a new user would. Every command in it runs in a mount
namespace of its own, so nothing mounted for it outlives the command, and removing the directory
cannot reach into the machine's own /dev or /proc.

    debian_root.py prepare ROOT   makes a fresh minimal system in ROOT
    debian_root.py remove ROOT    removes it
"""

import os
import shutil
import subprocess
import sys

MIRROR = "http://deb.debian.org/debian"
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def release_codename():
    with open("/etc/os-release") as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    return fields["VERSION_CODENAME"].strip('"')


def command_in_root(root, script, env=None):
    """The command that runs the shell script as root inside the system at root, with its /dev
    and /proc in place and an environment of only PATH, HOME, LANG and env."""
    environment = {"PATH": PATH, "HOME": "/root", "LANG": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive"}
    environment.update(env or {})
    setup = 'mount --rbind /dev "$0/dev" && mount -t proc proc "$0/proc" && exec chroot "$0" "$@"'
    return (["unshare", "--mount", "--propagation", "private", "sh", "-c", setup, root, "env", "-i"]
            + [f"{name}={value}" for name, value in environment.items()] + ["sh", "-c", script])


def run_in_root(root, script, env=None, timeout=600, **kwargs):
    return subprocess.run(command_in_root(root, script, env), capture_output=True, text=True, timeout=timeout,
                          **kwargs)


def remove(root):
    if os.path.lexists(root):
        shutil.rmtree(root)


def prepare(root):
    remove(root)
    made = subprocess.run(["debootstrap", "--variant=minbase", release_codename(), root, MIRROR],
                          capture_output=True, text=True, timeout=800)
    if made.returncode != 0:
        sys.exit(f"debootstrap failed ({made.returncode}):\n{made.stdout}{made.stderr}")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("prepare", "remove"):
        sys.exit(__doc__)
    if os.geteuid() != 0:
        sys.exit("making a Debian system with debootstrap takes root")
    {"prepare": prepare, "remove": remove}[sys.argv[1]](os.path.abspath(sys.argv[2]))
