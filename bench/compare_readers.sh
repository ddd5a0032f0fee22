#!/usr/bin/env bash
# Reads the picture set (bench/picture_set) with zbarimg, ZXing-cpp's ZXingReader and
# vindrel-scan, and counts per format and picture size the codes each reads right.
# Usage: bench/compare_readers.sh BUILD-DIR [FOLDER [NOISE [COUNT]]] (see picture_set);
# needs zbar-tools and zxing-cpp-tools. VINDREL_SCAN=PROGRAM reads with another build's
# vindrel-scan.
set -euo pipefail
build=$(realpath "$1")
folder=${2:-$(mktemp -d)}
mkdir -p "$folder"
"$build/bench/picture_set" "$folder" "${3:-0}" "${4:-20}"
scan=${VINDREL_SCAN:-$build/apps/vindrel-scan}
cd "$folder"
export OPENCV_LOG_LEVEL=ERROR
for f in p*.jpg; do
  # zbar's names for the formats it knows, mapped to the reader's.
  zbarimg -q "$f" 2>/dev/null | sed -e 's/^QR-Code:/QRCode\t/' -e 's/^CODE-128:/Code128\t/' \
    -e 's/^EAN-13:/EAN-13\t/' -e 's/^CODE-39:/Code39\t/' -e 's/^PDF417:/PDF417\t/' | sed "s/^/$f\t/" || true
done >zbar.tsv
for f in p*.jpg; do
  { ZXingReader -1 "$f" 2>/dev/null || true; } | sed -E 's/^([^ ]+) ([^ ]+) "(.*)"$/\1\t\2\t\3/'
done >zxing.tsv
for f in p*.jpg; do
  "$scan" "$f" 2>/dev/null | awk -F'\t' -v f="$f" '{print f "\t" $2 "\t" $1}' || true
done >vindrel.tsv
python3 - <<'PY'
import collections
def load(name):
    return set(tuple(l.rstrip('\n').split('\t')) for l in open(name) if l.strip())
want = load('manifest.tsv')
got = {r: load(r + '.tsv') for r in ('zbar', 'zxing', 'vindrel')}
table = collections.defaultdict(lambda: collections.Counter())
for f, fmt, text in want:
    size = f.split('-')[1][:-4]
    for key in (fmt, size, 'all'):
        table[key]['codes'] += 1
        for r in got:
            table[key][r] += (f, fmt, text) in got[r]
print('| codes | in set | zbarimg | ZXingReader | Vindrel |')
print('|---|---|---|---|---|')
for key in sorted(table, key=lambda k: (k == 'all', 'x' in k, k)):
    c = table[key]
    print(f"| {key} | {c['codes']} | {c['zbar']} | {c['zxing']} | {c['vindrel']} |")
missed = sorted(w for w in want if w not in got['vindrel'] and (w in got['zbar'] or w in got['zxing']))
print('\nRead by another reader, not by Vindrel:', missed if missed else 'none')
wrong = sorted(g for r in got for g in got[r] if g not in want)
print('Reads not in the set (misreads):', wrong if wrong else 'none')
PY
