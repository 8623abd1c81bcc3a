#!/bin/bash
# The layers as the README draws them, checked on every #include: fails, naming
# the file, line and rule, when a file includes across a forbidden line or when
# files include each other in a loop. Every library adds the repository root to
# the include path, so a wrong-way include of a header alone would compile.
# Usage: scripts/check-layers.sh [SOURCE_ROOT]
set -u
cd "${1:-$(dirname "$0")/..}" || exit 2

# What each layer must never include. protocol/ takes the C++ standard library
# and its own files only; the simulator in tools/ stands in for a module, so it
# knows the wire (protocol/) and nothing of the programs.
declare -A Forbidden=(
    [app]="cli tools"
    [ui]="cli tools"
    [cli]="ui tools"
    [link]="ui cli ledger tools app"
    [ledger]="ui cli link tools app"
    [protocol]="link ledger ui cli tools app"
    [tools]="link ui cli ledger app"
)
# Folders whose headers the build also offers by bare name ("UProfile.h").
BareRoots="cli tools"

files=$(git ls-files -co --exclude-standard -- "${!Forbidden[@]}" 2>/dev/null |
        grep -E '\.(h|cpp)$' || find "${!Forbidden[@]}" -name '*.h' -o -name '*.cpp')

# One line per include: file, line number, <angle> or "quoted", the name.
includes=$(awk '
    match($0, /^[ \t]*#[ \t]*include[ \t]*["<][^">]+[">]/) {
        spec = substr($0, RSTART, RLENGTH); sub(/^[^"<]*/, "", spec)
        print FILENAME "\t" FNR "\t" substr(spec, 1, 1) "\t" substr(spec, 2, length(spec) - 2)
    }' $files)

# The file a quoted include names, or nothing for one outside the tree
# (a generated ui_*.h, a .moc).
resolve() {
    local from=$1 name=$2 root
    if [[ $name == */* ]]; then
        [[ -f $name ]] && echo "$name"
        return
    fi
    [[ -f $(dirname "$from")/$name ]] && { echo "$(dirname "$from")/$name"; return; }
    for root in $BareRoots; do
        [[ -f $root/$name ]] && { echo "$root/$name"; return; }
    done
}

status=0
edges=""
while IFS=$'\t' read -r file line kind name; do
    layer=${file%%/*}
    if [[ $kind == "<" ]]; then
        # The standard library's C++ headers have plain lower-case names.
        if [[ $layer == protocol && ! $name =~ ^[a-z_]+$ ]]; then
            echo "$file:$line: protocol/ includes <$name>: only the C++ standard library"
            status=1
        fi
        continue
    fi
    target=$(resolve "$file" "$name")
    [[ -z $target ]] && continue
    for layer_out in ${Forbidden[$layer]}; do
        if [[ ${target%%/*} == "$layer_out" ]]; then
            echo "$file:$line: $layer/ includes $target: $layer/ never includes $layer_out/"
            status=1
        fi
    done
    # A header and its source are one unit; units must not include each other around.
    from=${file%.*} to=${target%.*}
    [[ $from != "$to" ]] && edges+="$from $to"$'\n'
done <<<"$includes"

if ! loops=$(printf '%s' "$edges" | tsort 2>&1 >/dev/null); then
    echo "files include each other in a loop:"
    echo "$loops" | sed -n 's/^tsort: \([^-].*\)$/    \1/p' | grep -v 'input contains a loop'
    status=1
fi
[[ $status == 0 ]] && echo "layers: $(wc -l <<<"$includes") includes in $(wc -w <<<"$files") files keep to their lines"
exit $status
