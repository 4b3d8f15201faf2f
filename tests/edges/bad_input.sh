#!/bin/bash
# Installs odd archives, one a case, and judges what each leaves. Run: scripts/sandbox --boot bash tests/edges/bad_input.sh
source $(dirname $0)/lib.sh
cd $W
mk base 1 >/dev/null   # makes the maker key
case_() { # LABEL NAME ARCHIVE...
    local l=$1 n=$2; shift 2
    snap before
    run "$l" quorpkg install "$@"
    judge $n "$l"
    [ -e /var/packages/$n ] && quorpkg uninstall $n >/dev/null 2>&1
}
mod() { # NAME VERSION SHELL -> archive built after running SHELL in the folder
    local d; d=$(pkgdir $1 $2); (cd $d && eval "$3"); local a=$W/m$RANDOM.qbx; pack $d $a ${4:-maker}; echo $a
}
a=$(mk demo 1); head -c 3000 $a >$W/trunc.qbx; case_ B1-truncated demo $W/trunc.qbx
: >$W/empty.qbx; case_ B2-empty demo $W/empty.qbx
head -c 20000 /dev/urandom >$W/rand.qbx; case_ B3-random demo $W/rand.qbx
case_ B4-noINFO demo $(mod demo 1 'rm INFO')
case_ B5-slashname 'a' $(mod demo 1 'sed -i "s|^package=.*|package=\"a/b\"|" INFO')
case_ B6-dotdot '..' $(mod demo 1 'sed -i "s|^package=.*|package=\"..\"|" INFO')
case_ B7-emptyname demo $(mod demo 1 'sed -i "s|^package=.*|package=\"\"|" INFO')
case_ B8-emptyversion demo $(mod demo 1 'sed -i "s|^version=.*|version=\"\"|" INFO')
case_ B9-longversion demo $(mod demo 1 "sed -i \"s|^version=.*|version=\\\"1.$(printf 1%.0s {1..5000})\\\"|\" INFO")
case_ B10-badversion demo $(mod demo 1 'sed -i "s|^version=.*|version=\"abc\"|" INFO')
case_ B11-nopayload demo $(mod demo 1 'rm -r package; mkdir package' )
d=$(pkgdir demo 1); (cd $d && tar czf package.tgz -C package . && head -c 40 package.tgz >p && mv p package.tgz && tar cf $W/b12.qbx $(ls -A | grep -v '^package$')); sign $W/b12.qbx maker
case_ B12-truncpayload demo $W/b12.qbx
d=$(pkgdir demo 1); (cd $d && mkdir -p x && echo evil >x/escape && tar czf package.tgz -P --transform 's|^x/|../../../../tmp/edges/|' x/escape && rm -r x && tar cf $W/b13.qbx $(ls -A | grep -v '^package$')); sign $W/b13.qbx maker
case_ B13-dotdotpayload demo $W/b13.qbx; ls -l $W/escape /volume1/@appstore/escape /tmp/edges/escape 2>&1 | sed 's/^/    /'
d=$(pkgdir demo 1); (cd $d && echo evil >/tmp/edges-abs && tar czf package.tgz -P /tmp/edges-abs README 2>/dev/null; tar czf package.tgz -P /tmp/edges-abs && rm /tmp/edges-abs && tar cf $W/b14.qbx $(ls -A | grep -v '^package$')); sign $W/b14.qbx maker
case_ B14-abspayload demo $W/b14.qbx; ls -l /tmp/edges-abs 2>&1 | sed 's/^/    /'
d=$(pkgdir demo 1); (cd $d/package && ln -s /etc etclink && cd .. && tar czf package.tgz -C package . && mkdir -p y/etclink && echo pwn >y/etclink/edges-pwned && tar rzf package.tgz -C y etclink/edges-pwned 2>/dev/null; gunzip -c package.tgz >p.tar 2>/dev/null; tar rf p.tar -C y etclink/edges-pwned; gzip -c p.tar >package.tgz; rm -r p.tar y; tar cf $W/b15.qbx $(ls -A | grep -v '^package$')); sign $W/b15.qbx maker
case_ B15-linkthrough demo $W/b15.qbx; ls -l /etc/edges-pwned 2>&1 | sed 's/^/    /'
d=$(pkgdir demo 1); (cd $d/package && ln /etc/shadow hl 2>/dev/null || true; cd ..; tar czf package.tgz -C package . --hard-dereference; rm -f package/hl; python3 - <<'P'
import tarfile,io
t=tarfile.open('package.tgz','w:gz'); i=tarfile.TarInfo('hl'); i.type=tarfile.LNKTYPE; i.linkname='/etc/shadow'; t.addfile(i)
i=tarfile.TarInfo('README'); d=b'x'; i.size=1; t.addfile(i,io.BytesIO(d)); t.close()
P
tar cf $W/b16.qbx $(ls -A | grep -v '^package$')); sign $W/b16.qbx maker
case_ B16-hardlink-shadow demo $W/b16.qbx; ls -li /etc/shadow /volume1/@appstore/demo/hl 2>&1 | sed 's/^/    /'
case_ B17-scriptlink demo $(mod demo 1 'rm scripts/start-stop-status; ln -s /bin/true scripts/start-stop-status')
case_ B18-INFOlink demo $(mod demo 1 'cp INFO /tmp/edges/info.real; rm INFO; ln -s /tmp/edges/info.real INFO')
# A tar member whose header claims more than the archive holds.
a=$(mk demo 1); python3 - $a <<'P'
import sys
b=bytearray(open(sys.argv[1],'rb').read())
# find INFO header (first 100 bytes name) and set size to a huge octal
for off in range(0,len(b),512):
    if b[off:off+4]==b'INFO':
        b[off+124:off+136]=b'77777777777\0'
        s=sum(b[off:off+148])+8*32+sum(b[off+156:off+512]); b[off+148:off+156]=(b'%06o\0 ' % s)
        break
open(sys.argv[1],'wb').write(b)
P
case_ B19-liesize demo $a
a=$W/dup.qbx; d=$(pkgdir demo 1); (cd $d && tar czf package.tgz -C package . && tar cf $a $(ls -A | grep -v '^package$') && sed -i 's/^version=.*/version="9"/' INFO && tar rf $a INFO); sign $a maker
case_ B20-dupINFO demo $a
long=$(printf 'n%.0s' {1..300})
case_ B21-longname $long $(mod demo 1 "sed -i 's|^package=.*|package=\"$long\"|' INFO")
case_ B22-dashname -- $(mod demo 1 'sed -i "s|^package=.*|package=\"-rf\"|" INFO')
case_ B23-spacename 'a b' $(mod demo 1 'sed -i "s|^package=.*|package=\"a b\"|" INFO')
case_ B24-archmismatch demo $(mod demo 1 'sed -i "s|^arch=.*|arch=\"sparc\"|" INFO')
case_ B25-osmin demo $(mod demo 1 'sed -i "s|^os_min_ver=.*|os_min_ver=\"99.0-1\"|" INFO')
case_ B26-stagedname @staged $(mod demo 1 'sed -i "s|^package=.*|package=\"@staged\"|" INFO')
case_ B27-INFOname INFO $(mod demo 1 'sed -i "s|^package=.*|package=\"INFO\"|" INFO')
case_ B28-privjson demo $(mod demo 1 'echo "{bad" >conf/privilege')
case_ B29-resjson demo $(mod demo 1 'echo "{bad" >conf/resource')
case_ B30-strangerroot demo $(mod demo 1 'echo "{\"defaults\": {\"run-as\": \"system\"}}" >conf/privilege' stranger)
case_ B31-bigINFO demo $(mod demo 1 'head -c 20000000 /dev/zero | tr "\0" a | sed "s/^/description=\"/;s/$/\"/" >>INFO')
d=$(pkgdir demo 1); (cd $d/package && mkfifo fifo && chmod 4755 README); a=$W/b32.qbx; pack $d $a
case_ B32-fifo-setuid demo $a; ls -l /volume1/@appstore/demo/ 2>&1 | sed 's/^/    /'
a1=$(mod cy1 1 'echo install_dep_packages=\"cy2\" >>INFO'); a2=$(mod cy2 1 'echo install_dep_packages=\"cy1\" >>INFO')
case_ B33-cycle cy1 $a1 $a2; state cy2 | sed 's/^/    /'; quorpkg uninstall cy2 >/dev/null 2>&1
case_ B34-missingfile demo $(mk demo 1) /nonexistent.qbx
case_ B35-sametwice demo $(mk demo 1) $W/demo-1.qbx
case_ B36-twoversions demo $(mk demo 1) $(mk demo 2)
case_ B37-unsigned demo $(mod demo 1 true none)
a=$(mk demo 1); echo garbage >>$a; case_ B38-trailinggarbage demo $a
a=$(mk demo 1); python3 -c "import sys;b=bytearray(open(sys.argv[1],'rb').read());b[700]^=1;open(sys.argv[1],'wb').write(b)" $a; case_ B39-tampered demo $a
case_ B40-depmissing demo $(mod demo 1 'echo install_dep_packages=\"nosuch\" >>INFO')
case_ B41-dirname demo /tmp
case_ B42-newlineversion demo $(mod demo 1 'printf "version=\"1\nfoo\"\n" >>INFO')
case_ B43-scripts-dir-missing demo $(mod demo 1 'rm -r scripts')
case_ B44-ssslong demo $(mod demo 1 'head -c 30000000 /dev/urandom >scripts/big')
echo END
