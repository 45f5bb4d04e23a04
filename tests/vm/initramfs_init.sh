#!/bin/busybox sh
# /init of the guest's initramfs: mounts the host's / (read-only) and the results share over
# 9p, then hands over to the guest script named on the kernel command line.
/bin/busybox mkdir -p /proc /sys /dev /newroot
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
for module in $(/bin/busybox cat /modules/order); do
    /bin/busybox insmod "/modules/$module.ko" || echo "guest: cannot load $module"
done
script=
host_tmp=
for word in $(/bin/busybox cat /proc/cmdline); do
    case "$word" in
    guest_script=*) script=${word#guest_script=} ;;
    host_tmp=*) host_tmp=${word#host_tmp=} ;;
    esac
done
# The guest's /tmp is a tmpfs of its own; the directories of the host's /tmp that the command
# needs (a checkout or a build there) are bound back into it at the same paths.
bind_host_tmp() {
    for directory in $(echo "$host_tmp" | /bin/busybox tr , ' '); do
        /bin/busybox mkdir -p "/newroot$directory" &&
            /bin/busybox mount --bind "/hosttmp${directory#/tmp}" "/newroot$directory" || return 1
    done
    /bin/busybox umount -l /hosttmp
}
options=trans=virtio,version=9p2000.L,msize=512000
if /bin/busybox mount -t 9p -o "$options,ro,cache=loose" hostroot /newroot &&
    /bin/busybox mkdir -p /hosttmp &&
    /bin/busybox mount --bind /newroot/tmp /hosttmp &&
    /bin/busybox mount -t tmpfs -o mode=1777 tmpfs /newroot/tmp &&
    bind_host_tmp &&
    /bin/busybox mount -t tmpfs -o mode=755 tmpfs /newroot/run &&
    /bin/busybox mkdir /newroot/tmp/results &&
    /bin/busybox mount -t 9p -o "$options" results /newroot/tmp/results &&
    /bin/busybox mount --move /proc /newroot/proc &&
    /bin/busybox mount --move /sys /newroot/sys &&
    /bin/busybox mount --move /dev /newroot/dev; then
    exec /bin/busybox switch_root /newroot "$script"
fi
echo "guest: cannot mount the host's file system"
/bin/busybox poweroff -f
