#ifndef CAMSEC_SM2_ASN1_H
#define CAMSEC_SM2_ASN1_H

/*
 * DER records of the GM layer, as OpenSSL ASN.1 items with the usual
 * d2i_ / i2d_ / _new / _free functions and an item accessor _it.
 *
 *   SM2_ALGOR      SEQUENCE { ecoid OID, curve OID }
 *   SM_ENC         SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING,
 *                             cipher OCTET STRING }      (C1 x, y; C3; C2)
 *   SM2_PUBKEY     SEQUENCE { algor SM2_ALGOR, pub_key BIT STRING }
 *   SM2_PRIVKEY    SEQUENCE { version INTEGER, priv_key OCTET STRING,
 *                             pub_key BIT STRING }       (x || y, 64 bytes)
 *   SM2_PRIVKEY_P8 SEQUENCE { version INTEGER, priv_key OCTET STRING,
 *                             pub_key [1] EXPLICIT BIT STRING OPTIONAL }
 *
 * i2d_X(rec, out): out NULL gives the length only; *out NULL gets a new
 * malloc buffer (free() releases it); otherwise the DER is written at *out
 * and *out is moved past it. A BIT STRING whose unused-bit count was not set
 * is written with 0 unused bits, so every octet, trailing zeros included,
 * survives. SM_ENC's x and y are cleared when the record is freed.
 */

#include <openssl/asn1.h>
#include <openssl/bn.h>

#include "camsec_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SM2_ALGOR_st {
    ASN1_OBJECT *ecoid;
    ASN1_OBJECT *curve;
} SM2_ALGOR;

typedef struct SM_ENC_st {
    BIGNUM *x;
    BIGNUM *y;
    ASN1_OCTET_STRING *hash;
    ASN1_OCTET_STRING *cipher;
} SM_ENC;

typedef struct SM2_PUBKEY_st {
    SM2_ALGOR *algor;
    ASN1_BIT_STRING *pub_key;
} SM2_PUBKEY;

typedef struct SM2_PRIVKEY_st {
    ASN1_INTEGER *version;
    ASN1_OCTET_STRING *priv_key;
    ASN1_BIT_STRING *pub_key;
} SM2_PRIVKEY;

typedef struct SM2_PRIVKEY_P8_st {
    ASN1_INTEGER *version;
    ASN1_OCTET_STRING *priv_key;
    ASN1_BIT_STRING *pub_key; /* NULL when absent */
} SM2_PRIVKEY_P8;

DECLARE_ASN1_FUNCTIONS_attr(extern CAMSEC_EXPORT, SM2_ALGOR)
DECLARE_ASN1_FUNCTIONS_attr(extern CAMSEC_EXPORT, SM_ENC)
DECLARE_ASN1_FUNCTIONS_attr(extern CAMSEC_EXPORT, SM2_PUBKEY)
DECLARE_ASN1_FUNCTIONS_attr(extern CAMSEC_EXPORT, SM2_PRIVKEY)
DECLARE_ASN1_FUNCTIONS_attr(extern CAMSEC_EXPORT, SM2_PRIVKEY_P8)

#ifdef __cplusplus
}
#endif

#endif
