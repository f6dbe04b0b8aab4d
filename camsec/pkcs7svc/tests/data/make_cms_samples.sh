#!/usr/bin/env bash
# PKCS#7 structures made by OpenSSL's cms command from the test PKI, read
# back by the PKCS#7 reader tests (and seeds of the PKCS#7 fuzzer). Makes only
# the files that are missing; tests read the committed files.
#   content.bin             the content of every sample
#   cms_signed.der          SignedData, rsa_leaf, SHA-256, no attributes, content inside
#   cms_signed_detached.der the same, detached
#   cms_signed_attrs.der    SignedData with signed attributes
#   cms_enveloped_des3.der  EnvelopedData for rsa_leaf, DES-EDE3-CBC
#   cms_enveloped_aes256.der EnvelopedData for rsa_leaf, AES-256-CBC
set -euo pipefail
cd "$(dirname "$0")"
pki=../../../tests/pki

need() { [ -s "$1" ] || { echo "make_cms_samples: $1 was not written" >&2; exit 1; }; }
make() {  # out, cms arguments (a recipient certificate last)...
  local out=$1; shift
  [ -f "$out" ] && return
  openssl cms -binary -outform DER -in content.bin -out "$out" "$@"
  need "$out"
}

if [ ! -f content.bin ]; then
  printf 'camsec PKCS#7 sample content: 0123456789 abcdefghijklmnopqrstuvwxyz\n' >content.bin
fi
sign=(-sign -signer "$pki/rsa_leaf.pem" -inkey "$pki/rsa_leaf_key.pem" -md sha256)
make cms_signed.der "${sign[@]}" -noattr -nodetach
make cms_signed_detached.der "${sign[@]}" -noattr
make cms_signed_attrs.der "${sign[@]}" -nodetach
make cms_enveloped_des3.der -encrypt -des3 "$pki/rsa_leaf.pem"
make cms_enveloped_aes256.der -encrypt -aes256 "$pki/rsa_leaf.pem"
