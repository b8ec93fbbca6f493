#!/bin/bash
# crypt.sh: AES-128-CBC decryption and the key derivation against OpenSSL
# (libcrypto, bench-only; libssl-dev provides the headers) in the same run;
# see bench/crypt.cpp for what is measured. Goals: AES-NI decryption at least
# half of EVP's speed; the derivation within 1.3 times a SHA1_Update loop.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build-bench
cmake -S "$root" -B "$build" -DZOV_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$build" -j2 --target bench_crypt > /dev/null
"$build/bench/bench_crypt"
