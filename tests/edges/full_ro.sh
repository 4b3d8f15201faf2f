#!/bin/bash
# Runs operations on full and read-only volumes and folders and judges what each leaves.
# Run: scripts/sandbox --boot bash tests/edges/full_ro.sh
source $(dirname $0)/lib.sh
cd $W
v1=$(mk demo 1); v2=$(mk demo 2)
big=$(pkgdir demo 3); head -c 30000000 /dev/urandom >$big/package/blob; pack $big $W/demo-3big.qbx; v3=$W/demo-3big.qbx
reset() { quorpkg uninstall demo >/dev/null 2>&1; }
fill() { # fill FOLDER: leaves about 1 MiB free on its file system
    local free; free=$(df -B1 --output=avail $1 | tail -1); fallocate -l $((free - 1048576)) $1/.edgesfill 2>/dev/null || dd if=/dev/zero of=$1/.edgesfill bs=1M count=$((free/1048576 - 1)) 2>/dev/null
}
unfill() { rm -f $1/.edgesfill; }
# The volume is a tmpfs of the sandbox; give it a limit first.
mount -o remount,size=200m /volume1 2>&1
mount -o remount,size=300m /tmp 2>&1
reset; snap before; fill /volume1; echo "=== F1 install with the volume full"; run F1 quorpkg install $v3; unfill /volume1; judge demo F1; run F1-repeat quorpkg install $v3 >/dev/null; state demo | grep -E 'ver|list'
reset; quorpkg install $v1 >/dev/null; quorpkg start demo >/dev/null; snap before; fill /volume1; echo "=== F2 upgrade of running with the volume full"; run F2 quorpkg install $v3; judge demo F2; unfill /volume1; run F2-repeat quorpkg install $v3 >/dev/null; state demo | grep -E 'ver|list|running'
reset; snap before; fill /tmp; echo "=== F3 install with /tmp full"; run F3 quorpkg install $v3; judge demo F3; unfill /tmp
reset; quorpkg install $v1 >/dev/null; quorpkg start demo >/dev/null; fill /tmp; snap before; echo "=== F4 upgrade with /tmp full"; run F4 quorpkg install $v3; judge demo F4; unfill /tmp
ro() { mount --bind $1 $1 && mount -o remount,bind,ro $1; }
unro() { umount $1; }
reset; snap before; ro /var/packages; echo "=== F5 install with the registry read-only"; run F5 quorpkg install $v1; judge demo F5; unro /var/packages
reset; quorpkg install $v1 >/dev/null; quorpkg start demo >/dev/null; snap before; ro /var/packages; echo "=== F6 uninstall with the registry read-only"; run F6 quorpkg uninstall demo; judge demo F6; echo "=== F7 upgrade with the registry read-only"; run F7 quorpkg install $v2; judge demo F7; echo "=== F8 stop, start with registry ro"; run F8a quorpkg stop demo; run F8b quorpkg start demo; judge demo F8; unro /var/packages
reset; snap before; ro /usr/local/lib/systemd/system; echo "=== F9 install with the units folder read-only"; run F9 quorpkg install $v1; judge demo F9; run F9-start quorpkg start demo; unro /usr/local/lib/systemd/system; run F9-repeat quorpkg install $v1; state demo | grep -E 'ver|list|unit'
reset; quorpkg install $v1 >/dev/null; quorpkg start demo >/dev/null; snap before; ro /usr/local/lib/systemd/system; echo "=== F10 upgrade with units ro"; run F10 quorpkg install $v2; judge demo F10; echo "=== F11 uninstall with units ro"; run F11 quorpkg uninstall demo; judge demo F11; unro /usr/local/lib/systemd/system; run F11-repeat quorpkg uninstall demo; state demo | grep -E 'reg|list|unit'
reset; quorpkg install $v1 >/dev/null; quorpkg start demo >/dev/null; snap before; ro /volume1; echo "=== F12 volume ro: upgrade"; run F12 quorpkg install $v2; judge demo F12; echo "=== F13 volume ro: stop/start/list"; run F13a quorpkg stop demo; run F13b quorpkg start demo; run F13c quorpkg list status; echo "=== F14 volume ro: uninstall"; run F14 quorpkg uninstall demo; judge demo F14; unro /volume1
reset; quorpkg install $v1 >/dev/null; snap before; ro /volume1/@appdata/demo; echo "=== F15 appdata ro: upgrade"; run F15 quorpkg install $v2; judge demo F15; unro /volume1/@appdata/demo
reset; snap before; ro /usr/quor/etc/packages; echo "=== F16 etc/packages ro: install"; run F16 quorpkg install $v1; judge demo F16; unro /usr/quor/etc/packages; run F16-repeat quorpkg install $v1 >/dev/null; state demo | grep -E 'ver|list'
reset; quorpkg install $v1 >/dev/null; snap before; ro /var/cache/quorpkg; echo "=== F17 cache ro: start, list, upgrade"; run F17a quorpkg start demo; run F17b quorpkg list status; run F17c quorpkg install $v2; judge demo F17; unro /var/cache/quorpkg
reset; quorpkg install $v1 >/dev/null; quorpkg start demo >/dev/null; snap before; mount -o remount,size=$(( $(df -B1 --output=used /run | tail -1) + 65536 )) /run 2>&1; echo "=== F18 /run full: upgrade, stop, list"; run F18a quorpkg install $v2; run F18b quorpkg stop demo; run F18c quorpkg list status; judge demo F18; mount -o remount,size=100m /run
reset; snap before; ro /tmp; echo "=== F19 /tmp ro: install"; run F19 quorpkg install $v1; judge demo F19; unro /tmp
reset; quorpkg install $v1 >/dev/null; quorpkg start demo >/dev/null; snap before; mkdir -p /volume1/@tmp; ro /volume1/@tmp; echo "=== F20 volume tmp ro: upgrade"; run F20 quorpkg install $v2; judge demo F20; unro /volume1/@tmp
reset; quorpkg install $v1 >/dev/null; quorpkg start demo >/dev/null; fill /volume1; snap before; echo "=== F21 volume full: repair of same version"; run F21 quorpkg install $v1; judge demo F21; echo "=== F22 volume full: stop/start"; run F22a quorpkg stop demo; run F22b quorpkg start demo; judge demo F22; unfill /volume1
reset; quorpkg install $v1 >/dev/null; quorpkg start demo >/dev/null; snap before; ro /var/packages/demo; echo "=== F23 package registry folder ro: upgrade"; run F23 quorpkg install $v2; judge demo F23; unro /var/packages/demo; run F23-repeat quorpkg install $v2 >/dev/null; state demo | grep -E 'ver|list|running'
echo END
