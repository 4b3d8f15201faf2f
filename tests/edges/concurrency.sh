#!/bin/bash
# Runs operations from several processes at once and judges the state after each round.
# Run: scripts/sandbox --boot bash tests/edges/concurrency.sh
source $(dirname $0)/lib.sh
cd $W
mk demo 1 >/dev/null; v1=$W/demo-1.qbx; v2=$(mk demo 2); v3=$(mk demo 3)
for i in 1 2 3 4 5; do mk p$i 1 >/dev/null; done
dep=$(pkgdir user 1); echo 'install_dep_packages="demo"' >>$dep/INFO; pack $dep $W/user-1.qbx
ab=$(mk a-b 1); a_b=$(mk a_b 1)
par() { # runs each argument as a command in the background, prints rc of each
    local pids=() i=0 c
    for c in "$@"; do bash -c "$c" >$W/par.$i 2>&1 & pids+=($!); i=$((i+1)); done
    i=0; for p in "${pids[@]}"; do wait $p; echo "    [$i] rc=$? $(head -c 250 $W/par.$i | tr '\n' ' ')"; i=$((i+1)); done
}
listcheck() { # a list that names a version other than the registry's, or a status that does not match the script
    local l; l=$(quorpkg list status 2>&1); echo "$l" | python3 -c "import json,sys;json.load(sys.stdin)" 2>/dev/null || echo "    LIST NOT JSON: $(echo $l | head -c 200)"
}
reset() { for n in demo user p1 p2 p3 p4 p5 a-b a_b; do quorpkg uninstall $n >/dev/null 2>&1; done; }
for r in 1 2 3; do
  reset; snap before; echo "=== C1.$r: five installs of one archive"; par "quorpkg install $v1" "quorpkg install $v1" "quorpkg install $v1" "quorpkg install $v1" "quorpkg install $v1"; judge demo C1.$r
  echo "=== C2.$r: installs of v1, v2, v3 at once"; reset; snap before; par "quorpkg install $v1" "quorpkg install $v2" "quorpkg install $v3"; judge demo C2.$r
  echo "=== C3.$r: upgrade to v2 while uninstalling (v1 running)"; reset; quorpkg install $v1 >/dev/null; quorpkg start demo >/dev/null; snap before; par "quorpkg install $v2" "quorpkg uninstall demo"; judge demo C3.$r
  echo "=== C4.$r: start and stop at once, x6"; reset; quorpkg install $v1 >/dev/null; par "quorpkg start demo" "quorpkg stop demo" "quorpkg start demo" "quorpkg stop demo" "quorpkg start demo" "quorpkg stop demo"; judge demo C4.$r
  echo "=== C5.$r: five packages installed at once"; reset; snap before; par "quorpkg install $W/p1-1.qbx" "quorpkg install $W/p2-1.qbx" "quorpkg install $W/p3-1.qbx" "quorpkg install $W/p4-1.qbx" "quorpkg install $W/p5-1.qbx"; for i in 1 2 3 4 5; do state p$i | grep -E 'ver|list|unit'; done
  echo "=== C6.$r: lists during upgrade loop"; reset; quorpkg install $v1 >/dev/null; quorpkg start demo >/dev/null
  ( for k in 1 2 3; do quorpkg install $v2 >/dev/null 2>&1; quorpkg install $v1 >/dev/null 2>&1; done; touch $W/stop6 ) & rm -f $W/stop6
  bad=0; n=0; while [ ! -e $W/stop6 ]; do l=$(quorpkg list status 2>&1); n=$((n+1)); echo "$l" | python3 -c "
import json,sys
d=json.load(sys.stdin); p=[x for x in d.get('packages',[]) if x.get('id')=='demo']
if len(p)!=1 or p[0].get('version') not in ('1','2'): print('ODD', p)
" 2>&1 | grep . && bad=$((bad+1)); done; wait; echo "    lists=$n odd=$bad"; judge demo C6.$r
  echo "=== C7.$r: uninstall while the dependent installs"; reset; quorpkg install $v1 >/dev/null; snap before; par "quorpkg uninstall demo" "quorpkg install $W/user-1.qbx"; judge demo C7.$r; state user | sed 's/^/  user /'
  echo "=== C8.$r: chkupgradepkg and install at once"; reset; snap before; par "quorpkg chkupgradepkg" "quorpkg install $v1" "quorpkg list status"; judge demo C8.$r
  echo "=== C9.$r: two uninstalls at once"; reset; quorpkg install $v1 >/dev/null; quorpkg start demo >/dev/null; snap before; par "quorpkg uninstall demo" "quorpkg uninstall demo"; judge demo C9.$r
  echo "=== C10.$r: start during upgrade of stopped"; reset; quorpkg install $v1 >/dev/null; quorpkg stop demo >/dev/null; par "quorpkg install $v2" "sleep 0.2; quorpkg start demo"; judge demo C10.$r
  echo "=== C11.$r: a-b and a_b installed at once, then one removed"; reset; snap before; par "quorpkg install $ab" "quorpkg install $a_b"; quorpkg start a-b a_b >/dev/null; quorpkg uninstall a_b >/dev/null; judge a-b C11.$r; state a_b | sed 's/^/  a_b /'
  echo "=== C12.$r: install two, uninstall one, start other at once"; reset; quorpkg install $W/p1-1.qbx $W/p2-1.qbx >/dev/null; par "quorpkg uninstall p1" "quorpkg start p2" "quorpkg stop p1" "quorpkg list"; state p1 | grep -E 'reg|list|unit'; state p2 | grep -E 'reg|list|unit|running'
done
echo END
