#ifndef PLATFORM_SKF_TESTS_ORACLE_H
#define PLATFORM_SKF_TESTS_ORACLE_H

// OpenSSL 3 as the independent reference for the device's results.

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "skf.h"

namespace skftest {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string &s);
Bytes sm3(const Bytes &m);
// SM4-ECB; pad selects PKCS#7 padding.
Bytes sm4_ecb(const uint8_t key[16], const Bytes &in, bool encrypt, bool pad);

// An SM2 key pair held by OpenSSL, with its raw values.
struct Sm2Key {
    EVP_PKEY *pkey = nullptr;
    Bytes priv;  // 32 bytes
    Bytes pub;   // x || y, 64 bytes
    Sm2Key();    // a fresh key
    ~Sm2Key();
    Sm2Key(const Sm2Key &) = delete;
    Sm2Key &operator=(const Sm2Key &) = delete;
    ECCPUBLICKEYBLOB blob() const;
};

ECCPUBLICKEYBLOB public_blob(const Bytes &pub);
Bytes pub_of(const ECCPUBLICKEYBLOB &blob);  // x || y from a record

// SM2 encryption by OpenSSL, as a ciphertext record of 164 + len bytes
// followed by `extra` zero bytes.
Bytes sm2_encrypt_record(const Bytes &pub, const Bytes &m, size_t extra = 0);
// SM2 decryption by OpenSSL of a ciphertext record.
bool sm2_decrypt_record(const Sm2Key &key, const uint8_t *record, Bytes *m);

// The signature record as DER ECDSA-Sig-Value.
Bytes signature_der(const ECCSIGNATUREBLOB &sig);
// OpenSSL's verdict on a signature of the 32-byte value e as it stands.
bool verify_digest(const Bytes &pub, const Bytes &e, const ECCSIGNATUREBLOB &sig);
// OpenSSL's SM2-with-SM3 verdict on a signature of message m with the ID.
bool verify_message(const Bytes &pub, const Bytes &m, const std::string &id,
                    const ECCSIGNATUREBLOB &sig);
// The order n of the SM2 curve, 32 bytes.
Bytes sm2_order();
// Z of GM/T 0009 built by hand from the curve of OpenSSL's NID_sm2 group.
Bytes z_value(const Bytes &pub, const std::string &id);

}  // namespace skftest

#endif
