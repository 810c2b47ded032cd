#!/usr/bin/env bash
# The packed tarball installed into an empty folder runs the README's JavaScript example in
# Node; and the L*a*b* triples of all 2^24 colours are the native build's, to the last bit.
# Usage: check_package.sh WEB_BUILD RELEASE_BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
web=$(cd "$1" && pwd)
release=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarball=$(ls "$web"/web/package/orlivane-*.tgz | head -n 1)
(cd "$work" && npm init -y >/dev/null && npm install --no-audit --no-fund --silent "$tarball")
python3 - "$root/README.md" "$work/example.mjs" <<'PY'
import sys
text = open(sys.argv[1]).read()
code = text.split("<!-- js example -->\n```js\n", 1)[1].split("```", 1)[0]
open(sys.argv[2], "w").write(code)
PY
(cd "$work" && node example.mjs) | grep -q "x:" || { echo "the README's example did not run"; exit 1; }
echo "the packed package installs and runs the README's example"
g++ -std=c++17 -O2 -ffp-contract=off -I"$root/saliency/include" -I"$root/common/include" \
  "$root/web/tools/all_colours.cpp" "$release/saliency/liborlivane_saliency.a" "$release/common/liborlivane_common.a" \
  -o "$work/all_colours"
native=$("$work/all_colours")
wasm=$(node "$web/web/orlivane_all_colours.cjs")
[ "$native" = "$wasm" ] || { echo "the L*a*b* triples of the colours differ: native $native, WebAssembly $wasm"; exit 1; }
echo "all 2^24 colours give the native L*a*b* triples ($native)"
