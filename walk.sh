cd /work/wt/bounds || exit 1
examples/pack examples/counter /tmp/counter.qbx
echo "not an archive" > /tmp/text.qbx
head -c 3000 /tmp/counter.qbx > /tmp/trunc.qbx
mkdir /tmp/x
for f in /tmp/missing.qbx /tmp/text.qbx /tmp/trunc.qbx /tmp; do quorarchive -xf $f -C /tmp/x INFO; echo "status $?"; done
tar --delete -f /tmp/counter.qbx INFO; quorarchive -xf /tmp/counter.qbx -C /tmp/x INFO; echo "status $?"
