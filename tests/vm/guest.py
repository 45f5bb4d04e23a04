"""A QEMU guest booting the installed Debian kernel, with the host's / as its root file system
(read-only, over 9p) and a writable share for what it reports back. Boots in a few seconds
under TCG, and runs one script of the host's file system as its init."""

import glob
import gzip
import io
import lzma
import os
import re
import shlex
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUSYBOX = "/bin/busybox"
MODINFO_TIMEOUT = 30.0  # seconds modinfo may take to find one module; subprocess.run kills it then
# What the initramfs needs to mount 9p shares over virtio, in the order they load.
INITRAMFS_MODULES = ["virtio_ring", "virtio", "virtio_pci_legacy_dev", "virtio_pci_modern_dev", "virtio_pci",
                     "9pnet", "9pnet_virtio", "netfs", "fscache", "9p"]


def installed_kernel():
    """The newest kernel in /boot whose modules are installed: (version, image)."""
    found = []
    for image in glob.glob("/boot/vmlinuz-*"):
        version = image[len("/boot/vmlinuz-"):]
        if os.path.exists(f"/lib/modules/{version}/modules.dep"):
            found.append((version, image))
    if not found:
        raise RuntimeError("no kernel with its modules in /boot; install linux-image-amd64")
    return max(found, key=lambda entry: [int(part) if part.isdigit() else part
                                         for part in entry[0].replace("-", ".").split(".")])


def _cpio_entry(name, mode, data=b""):
    header = "070701" + "".join(f"{value:08x}" for value in (
        0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0))
    entry = header.encode() + name.encode() + b"\0"
    entry += b"\0" * (-len(entry) % 4) + data
    return entry + b"\0" * (-len(entry) % 4)


def build_initramfs(kernel_version, path):
    """Writes a gzip'd newc cpio archive: busybox, the 9p modules and /init."""
    archive = io.BytesIO()
    for directory in ("bin", "modules"):
        archive.write(_cpio_entry(directory, 0o40755))
    with open(BUSYBOX, "rb") as f:
        archive.write(_cpio_entry("bin/busybox", 0o100755, f.read()))
    with open(os.path.join(HERE, "initramfs_init.sh"), "rb") as f:
        archive.write(_cpio_entry("init", 0o100755, f.read()))
    for module in INITRAMFS_MODULES:
        found = subprocess.run(["modinfo", "-k", kernel_version, "-n", module], capture_output=True, text=True,
                               check=True, timeout=MODINFO_TIMEOUT).stdout.strip()
        with open(found, "rb") as f:
            data = f.read()
        if found.endswith(".xz"):
            data = lzma.decompress(data)
        elif found.endswith(".zst"):
            raise RuntimeError(f"{found}: zstd-compressed modules are not supported")
        archive.write(_cpio_entry(f"modules/{module}.ko", 0o100644, data))
    archive.write(_cpio_entry("modules/order", 0o100644, "\n".join(INITRAMFS_MODULES).encode() + b"\n"))
    archive.write(_cpio_entry("TRAILER!!!", 0))
    with open(path, "wb") as f:
        f.write(gzip.compress(archive.getvalue(), compresslevel=1))


# How long the whole guest may run, boot included, and how long it may take to boot, before it
# is killed.
GUEST_DEADLINE = 780.0
BOOT_DEADLINE = 120.0


class GuestRun:
    def __init__(self, status, output, boot_seconds, total_seconds, console):
        self.status = status  # the command's exit status; None when it did not finish
        self.output = output  # its standard output and error
        self.boot_seconds = boot_seconds  # from starting QEMU to the guest's init; None: never
        self.total_seconds = total_seconds
        self.console = console  # the guest's serial console (the kernel's messages), and QEMU's


def _read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def host_directories_in_tmp(paths):
    """The directories of the host's /tmp (by their first component) that paths lie in. The
    guest's /tmp is a tmpfs of its own, so a checkout or build there is bound back into it, at
    the same path; a name the kernel command line cannot carry is left out."""
    found = set()
    for path in paths:
        parts = path.split("/")
        if path.startswith("/tmp/") and len(parts) > 2 and parts[2] and not re.search(r"[\s,\"]", parts[2]):
            found.add("/tmp/" + parts[2])
    return sorted(found)


def run_in_guest(command, environment, work_directory, deadline=GUEST_DEADLINE):
    """Boots the guest, runs command (a list; its paths as on the host) in it with the given
    environment added, and powers it off. QEMU is killed once deadline seconds have passed, and
    on every way out of this function."""
    version, image = installed_kernel()
    initramfs = os.path.join(work_directory, "initramfs.cpio.gz")
    build_initramfs(version, initramfs)
    results = os.path.join(work_directory, "results")
    os.mkdir(results)
    with open(os.path.join(results, "command"), "w") as f:
        for name, value in environment.items():
            f.write(f"export {name}={shlex.quote(value)}\n")
        f.write("set -- " + " ".join(shlex.quote(word) for word in command) + "\n")
    console = os.path.join(work_directory, "console.log")
    qemu = ["qemu-system-x86_64", "-nodefaults", "-display", "none", "-no-reboot", "-m", "1024", "-smp", "2",
            # KVM is not asked for: a paravirtual /dev/kvm fails the guest; TCG works everywhere.
            "-accel", "tcg", "-cpu", "max",
            "-kernel", image, "-initrd", initramfs,
            "-append", "console=ttyS0 loglevel=4 panic=-1 guest_script=" + os.path.join(HERE, "guest_init.sh") +
            " host_tmp=" + ",".join(host_directories_in_tmp([HERE, *command, *environment.values()])),
            "-serial", f"file:{console}", "-monitor", "none", "-nic", "none",
            "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
            "-virtfs", f"local,path={results},mount_tag=results,security_model=none,multidevs=remap"]
    booted = os.path.join(results, "booted")
    boot_seconds = None
    started = time.monotonic()
    with open(os.path.join(work_directory, "qemu.log"), "w+") as qemu_log:
        process = subprocess.Popen(qemu, stdin=subprocess.DEVNULL, stdout=qemu_log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            while process.poll() is None:
                elapsed = time.monotonic() - started
                if boot_seconds is None and os.path.exists(booted):
                    boot_seconds = elapsed
                if elapsed > deadline or (boot_seconds is None and elapsed > BOOT_DEADLINE):
                    break
                time.sleep(0.1)
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
        qemu_log.seek(0)
        qemu_messages = qemu_log.read()
    total_seconds = time.monotonic() - started
    status = _read(os.path.join(results, "status")).strip()
    return GuestRun(int(status) if status.isdigit() else None, _read(os.path.join(results, "output")), boot_seconds,
                    total_seconds, _read(console) + qemu_messages)
