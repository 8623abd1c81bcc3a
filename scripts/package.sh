#!/usr/bin/env bash
# Builds the Debian package netmodtool_<version>_<arch>.deb in build-package/.
# Install it with: sudo apt-get install ./build-package/netmodtool_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package

# Buffer-overflow checks in libc calls, as Debian builds its own packages.
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2 >/dev/null
cmake --build build-package -j"$(nproc)"
(cd build-package && cpack -G DEB >/dev/null)
ls "$PWD"/build-package/netmodtool_*.deb
