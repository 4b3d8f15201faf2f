#!/bin/bash
# Traces the writes, renames and flushes of each operation and judges them with powercut.py.
# Run: scripts/sandbox --boot bash tests/edges/powercut.sh
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
cd $W
v1=$(mk demo 1); v2=$(mk demo 2)
T="strace -f -qq -y -s 200 -e trace=openat,creat,write,pwrite64,writev,rename,renameat,renameat2,fsync,fdatasync,syncfs,sync,unlink,unlinkat,symlink,symlinkat,link,linkat,mkdir,mkdirat,ftruncate,truncate,copy_file_range,sendfile,close_range"
out=$W/traces; mkdir -p $out
$T -o $out/install.trace quorpkg install $v1 >/dev/null
$T -o $out/start.trace quorpkg start demo >/dev/null
$T -o $out/upgrade.trace quorpkg install $v2 >/dev/null
$T -o $out/repair.trace quorpkg install $v2 >/dev/null
$T -o $out/stop.trace quorpkg stop demo >/dev/null
$T -o $out/uninstall.trace quorpkg uninstall demo >/dev/null
$T -o $out/reinstall.trace quorpkg install $v1 >/dev/null
$T -o $out/chk.trace quorpkg chkupgradepkg >/dev/null
python3 "$here/powercut.py" $out/*.trace
for f in $out/install.trace $out/upgrade.trace $out/uninstall.trace; do echo "#### $f"; grep -E 'rename|syncfs|fsync|passwd|shadow|group' $f | cut -c1-220 | head -80; done
