# Helpers of the edge cases; sourced inside a booted sandbox.
export PATH=/usr/quor/bin:/usr/quor/sbin:$PATH
W=${W:-/tmp/edges}
mkdir -p $W
# pkgdir NAME VERSION -> prints folder with a valid package
pkgdir() {
    local d=$W/src/$1-$2-$RANDOM
    mkdir -p $d/scripts $d/conf $d/package
    printf 'package="%s"\nversion="%s"\narch="noarch"\nos_min_ver="7.0-40000"\nmaintainer="T"\ndescription="d"\n' "$1" "$2" >$d/INFO
    echo '{"defaults": {"run-as": "package"}}' >$d/conf/privilege
    for s in preinst postinst preuninst postuninst preupgrade postupgrade; do printf '#!/bin/sh\nexit 0\n' >$d/scripts/$s; done
    cat >$d/scripts/start-stop-status <<'S'
#!/bin/sh
r=$QUORPKG_PKGVAR/running
case $1 in
start) touch $r ;;
stop) rm -f $r ;;
status) [ -e $r ] || exit 3 ;;
esac
exit 0
S
    chmod 755 $d/scripts/*
    echo "$1 $2" >$d/package/README
    echo $d
}
# pack DIR ARCHIVE [maker|stranger|none]
pack() {
    (cd $1 && tar czf package.tgz -C package . && tar cf $2 --owner=root --group=root $(ls -A | grep -v '^package$'))
    sign $2 ${3:-maker}
}
sign() {
    case $2 in
    maker) [ -e $W/maker.key ] || { openssl genpkey -algorithm ed25519 -out $W/maker.key 2>/dev/null; openssl pkey -pubout -in $W/maker.key -out /usr/quor/etc/keys/maker.pub; }
        quorarchive --sign $W/maker.key $1 ;;
    stranger) [ -e $W/str.key ] || openssl genpkey -algorithm ed25519 -out $W/str.key 2>/dev/null; quorarchive --sign $W/str.key $1 ;;
    esac
}
mk() { local a=$W/$1-$2.qbx; pack $(pkgdir $1 $2) $a; echo $a; }
# state NAME: one line per fact
state() {
    local n=$1
    echo "reg: $(ls /var/packages/$n 2>&1 | tr '\n' ' ')"
    echo "ver: $(sed -n 's/^version=//p' /var/packages/$n/INFO 2>/dev/null)"
    echo "payload: $(ls /volume1/@appstore/$n 2>&1 | tr '\n' ' ')"
    echo "unit: $(systemctl is-active pkgctl-$n.service 2>&1) file=$(ls /usr/local/lib/systemd/system/pkgctl-$n.service 2>/dev/null && echo y) slice=$(systemctl is-active ${n//-/_}.slice 2>&1) procs=$(cat /sys/fs/cgroup/${n//-/_}.slice/*/cgroup.procs 2>/dev/null | wc -l)"
    echo "user: $(id $n 2>&1)"
    echo "running-file: $(ls /volume1/@appdata/$n/running 2>&1)"
    echo "list: $(quorpkg list status 2>&1 | python3 -c "import json,sys;d=json.load(sys.stdin);print([ (p.get('id'),p.get('version'),p.get('additional',{}).get('status') if isinstance(p.get('additional'),dict) else p.get('status')) for p in d.get('packages',[]) if p.get('id')=='$n'])" 2>&1)"
}
snap() {
    { find /volume1 /var/packages /usr/quor/etc/packages /run/quor* /run/lock /var/cache/quorpkg /usr/local/lib/systemd/system /etc/systemd/system /run/systemd/system /tmp /var/lib/qvx -xdev 2>/dev/null | grep -v "^$W" | grep -v '/proc/' | sort; cut -d: -f1 /etc/passwd /etc/group | sort; } >$W/snap.$1
}
leftdiff() { diff $W/snap.$1 $W/snap.$2 | grep '^[<>]' ; true; }
# run LABEL CMD...: runs, prints rc and a short output
run() { local l=$1; shift; local out; out=$("$@" 2>&1); local rc=$?; echo "[$l] rc=$rc $(echo "$out" | tr '\n' ' ' | cut -c1-400)"; return $rc; }
# judge NAME LABEL: state + leftovers since snap "before"
judge() { snap after; echo "--- $2 state of $1"; state $1 | sed 's/^/    /'; echo "    leftovers:"; leftdiff before after | sed 's/^/      /' | head -30; }
