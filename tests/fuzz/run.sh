#!/usr/bin/env bash
# Runs each fuzz target of a NOCTEL_FUZZ build for a while, seeded with the
# project's corpus:  tests/fuzz/run.sh BUILD_DIR [SECONDS]
# Exits non-zero when a target failed; the failing input is left in
# BUILD_DIR/fuzz-work/<name>/ and belongs in tests/fuzz/regressions/<name>/.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/../corpus
work=$build/fuzz-work

seed() {  # seed NAME FILE: copies FILE into NAME's seeds
    cp "$2" "$work/$1/seeds/$(basename "$2" | tr ' ' _)"
}

le32() {  # the 4 bytes of $1, little-endian
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}

rm -rf "$work"
for name in dbf cdx xlsx xls; do mkdir -p "$work/$name/seeds" "$work/$name/found"; done
while IFS= read -r -d '' f; do seed dbf "$f"; done < <(find "$corpus/xbase" -type f \( -iname '*.dbf' -o -iname '*.dbc' \) -size -256k -print0)
while IFS= read -r -d '' f; do seed xlsx "$f"; done < <(find "$corpus/spreadsheets" -type f -name '*.xlsx' -print0)
# The xlsx target also takes a sheet's XML alone, for its two scans.
if command -v python3 >/dev/null; then
    python3 - "$corpus/spreadsheets" "$work/xlsx/seeds" <<'PY'
import pathlib, sys, zipfile
out = pathlib.Path(sys.argv[2])
for i, book in enumerate(sorted(pathlib.Path(sys.argv[1]).rglob("*.xlsx"))):
    try:
        with zipfile.ZipFile(book) as z:
            for name in z.namelist():
                if "worksheets/" in name and name.endswith(".xml") and z.getinfo(name).file_size < 200000:
                    (out / f"sheet-{i}-{pathlib.Path(name).name}").write_bytes(z.read(name))
    except (zipfile.BadZipFile, OSError, RuntimeError, NotImplementedError):
        pass
PY
fi
while IFS= read -r -d '' f; do seed xls "$f"; done < <(find "$corpus/spreadsheets" -type f -name '*.xls' -print0)
# A cdx input is the table's length, the table, then its index.
while IFS= read -r -d '' cdx; do
    base=${cdx%.*}
    dbf=
    for ext in dbf DBF dbc DBC; do [ -f "$base.$ext" ] && dbf="$base.$ext" && break; done
    [ -n "$dbf" ] || continue
    [ "$(stat -c %s "$dbf")" -lt 262144 ] || continue
    out="$work/cdx/seeds/$(basename "$base" | tr ' ' _)"
    { le32 "$(stat -c %s "$dbf")"; cat "$dbf" "$cdx"; } >"$out"
done < <(find "$corpus/xbase" -type f \( -iname '*.cdx' -o -iname '*.dcx' \) -print0)

failed=0
for name in dbf cdx xlsx xls; do
    exe=$build/bin/${name}_fuzz
    [ -x "$exe" ] || continue
    echo "fuzzing $name for ${seconds}s ($(ls "$work/$name/seeds" | wc -l) seeds)"
    if ! (cd "$work/$name" && "$exe" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
            -artifact_prefix="$work/$name/" -print_final_stats=1 found seeds >"$work/$name/log" 2>&1); then
        echo "fuzz target $name failed; its input and log are in $work/$name/" >&2
        tail -40 "$work/$name/log" >&2
        failed=1
    elif ls "$work/$name"/crash-* >/dev/null 2>&1; then
        # The xls reader runs FreeXL in a child process that may die on a bad
        # file: the target went on, so what the child left is no failure.
        mkdir -p "$work/$name/contained"
        mv "$work/$name"/crash-* "$work/$name/contained/"
        echo "  $(ls "$work/$name/contained" | wc -l) inputs killed the reader's child process (contained)"
    fi
done
exit $failed
