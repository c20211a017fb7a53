#!/bin/sh
# Compiles the help project of a folder into the help file.
#   compile-chm.sh <chmcmd> <project folder> <help file to write>
# chmcmd writes the project folder's absolute path into the context map, so a map compiled in place names
# pages that exist only while the build folder does. It is therefore run in a root of its own (a user
# namespace whose root directory is the project folder): the map then names "/page.htm", the page inside
# the help file. Where user namespaces are not allowed the file is compiled in place and this is said.
set -eu
chmcmd=$(readlink -f "$1")
dir=$2
out=$3
cd "$dir"
rm -f ZIRA_ENG.chm
if command -v unshare >/dev/null 2>&1; then
    # The compiler and the libraries it loads, where it finds them inside its root.
    mkdir -p bin
    cp "$chmcmd" bin/chmcmd
    for lib in $(ldd "$chmcmd" | grep -o '/[^ ]*') /lib/x86_64-linux-gnu/libpthread.so.0 /lib/x86_64-linux-gnu/libdl.so.2; do
        [ -e "$lib" ] || continue
        mkdir -p ".$(dirname "$lib")"
        cp -L "$lib" ".$lib"
    done
    if unshare -r -R . -w / /bin/chmcmd /zira.hhp >chmcmd.log 2>&1 && [ -s ZIRA_ENG.chm ]; then
        mv ZIRA_ENG.chm "$out"
        exit 0
    fi
fi
echo "help: cannot run chmcmd in a root of its own; ZIRA_ENG.chm is compiled in place and its context map works only while $dir exists"
"$chmcmd" zira.hhp >chmcmd.log 2>&1 || { cat chmcmd.log; exit 1; }
mv ZIRA_ENG.chm "$out"
