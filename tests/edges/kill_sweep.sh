#!/bin/bash
# Kills the operation at its Nth call of SYSCALL, judges the state, resumes it by RESUME (repeat, chk, start
# or uninstall), judges again, removes the package and lists what stays.
# Run: scripts/sandbox --boot bash tests/edges/kill_sweep.sh OP SYSCALL FROM TO STEP RESUME
# OP: install upgrade-running upgrade-stopped uninstall start stop repair
source $(dirname $0)/lib.sh
op=$1 sc=$2 from=$3 to=$4 step=${5:-1} resume=${6:-repeat}
cd $W
v1=$(mk demo 1); v2=$(mk demo 2)
setup() {
    quorpkg uninstall demo >/dev/null 2>&1
    case $op in
    install) ;;
    upgrade-running|repair|stop) quorpkg install $v1 >/dev/null && quorpkg start demo >/dev/null ;;
    upgrade-stopped|uninstall|start) quorpkg install $v1 >/dev/null && quorpkg stop demo >/dev/null ;;
    esac
}
cmd() {
    case $op in
    install|repair) echo "quorpkg install $v1" ;;
    upgrade-*) echo "quorpkg install $v2" ;;
    uninstall) echo "quorpkg uninstall demo" ;;
    start|stop) echo "quorpkg $op demo" ;;
    esac
}
quorpkg install $v1 >/dev/null; quorpkg uninstall demo >/dev/null; snap base
for ((n = from; n <= to; n += step)); do
    setup
    snap before
    strace -qq -o /dev/null -e trace=$sc -e inject=$sc:signal=SIGKILL:when=$n $(cmd) >/dev/null 2>&1
    rc=$?
    sleep 0.3
    echo "=== $op kill at $sc#$n rc=$rc"
    state demo | sed 's/^/    /'
    snap after; echo "    leftovers:"; leftdiff before after | sed 's/^/      /' | head -20
    case $resume in repeat) r=$(cmd) ;; chk) r="quorpkg chkupgradepkg" ;; start) r="quorpkg start demo" ;; uninstall) r="quorpkg uninstall demo" ;; esac
    out=$($r 2>&1); echo "    $resume rc=$? $(echo $out | cut -c1-200)"
    state demo | sed 's/^/    /'
    quorpkg uninstall demo >/dev/null 2>&1; sleep 0.2; snap clean; echo "    after removal, vs base:"; leftdiff base clean | sed 's/^/      /' | head -12
    echo "    slices: $(systemctl list-units --all --no-legend 'demo*.slice' 'pkgctl-demo*' 2>/dev/null | tr '\n' ' ')"
    [ $rc = 0 ] && { echo "=== ran to the end at n=$n"; break; }
done
quorpkg uninstall demo >/dev/null 2>&1
