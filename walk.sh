cd /work/wt/bounds || exit 1
mk() { rm -rf /tmp/p; mkdir -p /tmp/p; cp -R /work/wt/bounds/examples/counter/. /tmp/p; echo "$1" > /tmp/p/conf/resource; /work/wt/bounds/examples/pack /tmp/p /tmp/p.qbx; }
for r in '{"port-confg": {"x": 1}}' '{"data-share": {"shares": "x"}}' '{"data-share": {"sharez": [{"name": "counter"}]}}' '{"usr-local-linker": {"bin": "bin/x"}}' '[1]'; do
  echo "== $r"; mk "$r"; quorpkg --json install /tmp/p.qbx; quorpkg --json uninstall counter >/dev/null
done
