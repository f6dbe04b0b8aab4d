#!/usr/bin/env bash
# Test PKI of camsec's service and API tests, made with the openssl command
# line (3.0 or later). It makes only the files that are missing, so a new
# certificate is one more line at the end and the committed files stay as
# they are. Tests read the committed files; they never run this script.
#
# For every certificate NAME:
#   NAME.pem, NAME.der      the certificate
#   NAME_key.pem            its private key, PKCS#8 PEM
#   NAME_key.der            RSA: the key as DER (openssl pkey -outform DER,
#                           read by d2i_AutoPrivateKey); SM2: the GM layer's
#                           SM2_PRIVKEY {1, d OCTET STRING, x || y BIT STRING}
#
# SM2 signatures carry the ID 1234567812345678 unless said otherwise.
#   sm2_root        SM2 root CA (self-signed, SM3)
#   sm2_inter       SM2 intermediate CA under sm2_root
#   sm2_leaf        SM2 leaf under sm2_inter
#   sm2_leaf2       a second SM2 leaf under sm2_inter
#   sm2_nodistid    SM2 leaf under sm2_inter, request and certificate signed
#                   with OpenSSL's empty ID
#   sm2_expired     SM2 leaf under sm2_inter, valid 2010 to 2015
#   sm2_notyet      SM2 leaf under sm2_inter, valid from 2036
#   sm2_revoked     SM2 leaf under sm2_inter, revoked in sm2_inter_crl
#   sm2_inter_crl   .pem/.der: CRL of sm2_inter revoking sm2_revoked
#   rsa_root        RSA-2048 root CA (self-signed, SHA-256)
#   rsa_leaf        RSA-2048 leaf under rsa_root, serial 0x80AB
#   rsa_leaf2       a second RSA-2048 leaf under rsa_root
#   sm2_rsaca_leaf  SM2 leaf under rsa_root
#   p256_leaf       NIST P-256 leaf under rsa_root
#   sm2_id          SM2 leaf under sm2_inter, subject with ST 11, L 01, L 02,
#                   serial 0x1234
#   nvr01_sign      SM2 leaf under sm2_inter with the CN nvr01 (an NVR's
#   nvr01_enc       signing and encryption certificates)
#   rsa_md5_leaf    RSA-2048 leaf under rsa_root, signed with MD5
#   rsa_root_crl    .pem/.der: CRL of rsa_root revoking rsa_leaf and, by
#                   serial alone, sm2_revoked (issued by sm2_inter)
#   sm2_root_crl    .pem/.der: CRL of sm2_root revoking nothing
#
# Certificate bundles, .p7b (DER PKCS#7 SignedData with certificates only):
#   bundle_chain      sm2_root, sm2_inter, sm2_leaf
#   bundle_unrelated  sm2_leaf, rsa_leaf (neither issued the other)
#   bundle_no_issuer  sm2_root, sm2_leaf (the leaf's issuer missing)
#
# PKCS#12 files made by OpenSSL, password "camsec-test":
#   rsa_leaf_legacy.p12  rsa_leaf and its key, -legacy (RC2, triple DES)
#   rsa_leaf_aes.p12     rsa_leaf and its key, OpenSSL 3's default (AES)
#   sm2_leaf_aes.p12     sm2_leaf and its key, the default
#   rsa_leaf_nokey.p12   rsa_leaf without a key
#   rsa_leaf_nocert.p12  rsa_leaf's key without a certificate
#
# A CA's name begins with its key kind (sm2_, rsa_).
# Validity: CAs 2005 to 2037, leaves 2020 to 2037 (inside a 32-bit time_t).
set -euo pipefail
cd "$(dirname "$0")"

ID=1234567812345678
CA_START=050101000000Z
CA_END=371231235959Z
LEAF_START=200101000000Z
LEAF_END=371231000000Z

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# `openssl ca` exits 0 even when it refuses a request: check every output.
need() {
  local f
  for f in "$@"; do
    [ -s "$f" ] || { echo "make_pki: $f was not written" >&2; exit 1; }
  done
}

# Configuration of `openssl ca`; each call gets a fresh database in $1.
write_ca_config() {
  mkdir -p "$1/new"
  : >"$1/index.txt"
  cat >"$1/ca.cnf" <<EOF
[ca]
default_ca = ca_any
[ca_any]
database = $1/index.txt
serial = $1/serial
new_certs_dir = $1/new
policy = policy_any
unique_subject = no
copy_extensions = none
default_md = default
[policy_any]
countryName = optional
organizationName = optional
commonName = supplied
[v3_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[v3_leaf]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyAgreement
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
EOF
}

# SM2_PRIVKEY DER from the values `openssl pkey -text` prints.
sm2_privkey_der() {  # key.pem out.der
  local text priv pub
  text=$(openssl pkey -in "$1" -noout -text)
  priv=$(printf '%s\n' "$text" | awk '/^priv:/{f=1;next} /^pub:/{f=0} f' | tr -d ' :\n')
  pub=$(printf '%s\n' "$text" | awk '/^pub:/{f=1;next} /^[A-Z]/{f=0} f' | tr -d ' :\n')
  # The scalar in minimal big-endian form; the point without its 04.
  while [ "${priv:0:2}" = "00" ]; do priv=${priv:2}; done
  [ "${pub:0:2}" = "04" ] && [ ${#pub} -eq 130 ] ||
    { echo "make_pki: unexpected public key in $1" >&2; exit 1; }
  pub=${pub:2}
  cat >"$work/sm2key.cnf" <<EOF
asn1 = SEQUENCE:sm2key
[sm2key]
version = INTEGER:1
priv = FORMAT:HEX,OCTETSTRING:$priv
pub = FORMAT:HEX,BITSTRING:$pub
EOF
  openssl asn1parse -genconf "$work/sm2key.cnf" -noout -out "$2" >/dev/null
  need "$2"
}

key() {  # name kind
  local name=$1 kind=$2
  if [ ! -f "${name}_key.pem" ]; then
    case $kind in
      sm2) openssl genpkey -algorithm SM2 -out "${name}_key.pem" ;;
      rsa) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "${name}_key.pem" ;;
      p256) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "${name}_key.pem" ;;
    esac
    need "${name}_key.pem"
  fi
  if [ ! -f "${name}_key.der" ]; then
    case $kind in
      sm2) sm2_privkey_der "${name}_key.pem" "${name}_key.der" ;;
      rsa) openssl pkey -in "${name}_key.pem" -outform DER -out "${name}_key.der"
           need "${name}_key.der" ;;
    esac
  fi
}

# cert name kind issuer serial start end extensions [distid|nodistid [subject]]
# issuer "self" makes a self-signed CA; a subject given is kept as it stands.
cert() {
  local name=$1 kind=$2 issuer=$3 serial=$4 start=$5 end=$6 ext=$7 distid=${8:-distid}
  local subject=${9:-"/C=CN/O=camsec test/CN=$name"}
  local md=${SIGN_MD:-}  # a digest other than the issuer kind's
  key "$name" "$kind"
  if [ ! -f "$name.pem" ]; then
    local db req_opts=() ca_opts=() signer_kind
    db=$(mktemp -d -p "$work")
    write_ca_config "$db"
    echo "$serial" >"$db/serial"
    case $kind in
      sm2) req_opts=(-sm3)
           [ "$distid" = distid ] && req_opts+=(-sigopt "distid:$ID") && ca_opts+=(-vfyopt "distid:$ID") ;;
      *) req_opts=(-sha256) ;;
    esac
    [ -n "${9:-}" ] && ca_opts+=(-preserveDN)
    openssl req -new -key "${name}_key.pem" -subj "$subject" \
        "${req_opts[@]}" -out "$db/req.pem"
    need "$db/req.pem"
    if [ "$issuer" = self ]; then
      signer_kind=$kind
      ca_opts+=(-selfsign -keyfile "${name}_key.pem")
    else
      signer_kind=${issuer%%_*}
      ca_opts+=(-cert "$issuer.pem" -keyfile "${issuer}_key.pem")
    fi
    case $signer_kind in
      sm2) ca_opts+=(-md sm3)
           [ "$distid" = distid ] && ca_opts+=(-sigopt "distid:$ID") ;;
      *) ca_opts+=(-md "${md:-sha256}") ;;
    esac
    openssl ca -batch -notext -config "$db/ca.cnf" -extensions "$ext" \
        -startdate "$start" -enddate "$end" "${ca_opts[@]}" \
        -in "$db/req.pem" -out "$name.pem" 2>"$db/ca.log" ||
      { cat "$db/ca.log" >&2; exit 1; }
    [ -s "$name.pem" ] || cat "$db/ca.log" >&2
    need "$name.pem"
  fi
  if [ ! -f "$name.der" ]; then
    openssl x509 -in "$name.pem" -outform DER -out "$name.der"
    need "$name.der"
  fi
}

# crl name issuer revoked-cert...
crl() {
  local name=$1 issuer=$2; shift 2
  [ -f "$name.pem" ] && [ -f "$name.der" ] && return
  local db c opts=(-md sm3 -sigopt "distid:$ID")
  [ "${issuer%%_*}" = sm2 ] || opts=(-md sha256)
  db=$(mktemp -d -p "$work")
  write_ca_config "$db"
  for c in "$@"; do
    openssl ca -config "$db/ca.cnf" -cert "$issuer.pem" -keyfile "${issuer}_key.pem" \
        -revoke "$c.pem" 2>"$db/ca.log" || { cat "$db/ca.log" >&2; exit 1; }
  done
  openssl ca -gencrl -config "$db/ca.cnf" -cert "$issuer.pem" -keyfile "${issuer}_key.pem" \
      -crl_lastupdate "$LEAF_START" -crl_nextupdate "$LEAF_END" "${opts[@]}" \
      -out "$name.pem" 2>"$db/ca.log" || { cat "$db/ca.log" >&2; exit 1; }
  need "$name.pem"
  openssl crl -in "$name.pem" -outform DER -out "$name.der"
  need "$name.der"
}

# bundle name cert...: a DER PKCS#7 of the certificates, in that order.
bundle() {
  local name=$1; shift
  [ -f "$name.p7b" ] && return
  local c files=()
  for c in "$@"; do files+=(-certfile "$c.pem"); done
  openssl crl2pkcs7 -nocrl "${files[@]}" -outform DER -out "$name.p7b"
  need "$name.p7b"
}

PFX_PASS=camsec-test
# pfx file cert key [openssl pkcs12 options]: key "-" for none.
pfx() {
  local file=$1 cert=$2 key=$3; shift 3
  [ -f "$file" ] && return
  local opts=()
  [ "$key" = - ] || opts+=(-inkey "${key}_key.pem")
  openssl pkcs12 -export -in "$cert.pem" "${opts[@]}" "$@" \
      -passout "pass:$PFX_PASS" -out "$file"
  need "$file"
}

cert sm2_root       sm2  self      01   $CA_START   $CA_END   v3_ca
cert sm2_inter      sm2  sm2_root  02   $CA_START   $CA_END   v3_ca
cert sm2_leaf       sm2  sm2_inter 1001 $LEAF_START $LEAF_END v3_leaf
cert sm2_leaf2      sm2  sm2_inter 1002 $LEAF_START $LEAF_END v3_leaf
cert sm2_nodistid   sm2  sm2_inter 1003 $LEAF_START $LEAF_END v3_leaf nodistid
cert sm2_expired    sm2  sm2_inter 1004 100101000000Z 151231235959Z v3_leaf
cert sm2_notyet     sm2  sm2_inter 1005 360101000000Z 371231235959Z v3_leaf
cert sm2_revoked    sm2  sm2_inter 1006 $LEAF_START $LEAF_END v3_leaf
crl  sm2_inter_crl  sm2_inter sm2_revoked
cert rsa_root       rsa  self      03   $CA_START   $CA_END   v3_ca
cert rsa_leaf       rsa  rsa_root  80AB $LEAF_START $LEAF_END v3_leaf
cert rsa_leaf2      rsa  rsa_root  2002 $LEAF_START $LEAF_END v3_leaf
cert sm2_rsaca_leaf sm2  rsa_root  2003 $LEAF_START $LEAF_END v3_leaf
cert p256_leaf      p256 rsa_root  2004 $LEAF_START $LEAF_END v3_leaf
cert sm2_id         sm2  sm2_inter 1234 $LEAF_START $LEAF_END v3_leaf distid "/C=CN/ST=11/L=01/L=02/O=camsec test/CN=sm2_id"
cert nvr01_sign     sm2  sm2_inter 1007 $LEAF_START $LEAF_END v3_leaf distid "/C=CN/O=camsec test/CN=nvr01"
cert nvr01_enc      sm2  sm2_inter 1008 $LEAF_START $LEAF_END v3_leaf distid "/C=CN/O=camsec test/CN=nvr01"
SIGN_MD=md5 cert rsa_md5_leaf rsa rsa_root 2005 $LEAF_START $LEAF_END v3_leaf
crl  rsa_root_crl   rsa_root sm2_revoked rsa_leaf
crl  sm2_root_crl   sm2_root
bundle bundle_chain     sm2_root sm2_inter sm2_leaf
bundle bundle_unrelated sm2_leaf rsa_leaf
bundle bundle_no_issuer sm2_root sm2_leaf
pfx rsa_leaf_legacy.p12 rsa_leaf rsa_leaf -legacy
pfx rsa_leaf_aes.p12    rsa_leaf rsa_leaf
pfx sm2_leaf_aes.p12    sm2_leaf sm2_leaf
pfx rsa_leaf_nokey.p12  rsa_leaf - -nokeys
pfx rsa_leaf_nocert.p12 rsa_leaf rsa_leaf -nocerts
