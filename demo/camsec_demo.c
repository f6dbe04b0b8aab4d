/* Demonstration: the camera security library called from C. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libsm.h"
#include "sm3.h"
#include "sm4.h"
#include "voq_zul.h"

static void print_hex(const char *label, const unsigned char *p, size_t n) {
    printf("%-28s ", label);
    for (size_t i = 0; i < n; ++i) printf("%02x", p[i]);
    printf("\n");
}

/*
 * Brings the security device up (here the software device, libskf.so),
 * makes a signing key, signs a message with zul_p1Sign and checks the
 * signature with the library's own SM2 verification. The library's log
 * lines (YUB_SEC_SDK...) go to stdout beside the demo's own.
 */
static int sign_on_device(void) {
    static const char msg[] = "camera event 42";
    unsigned char pub[65] = {0x04}, *der = NULL;
    unsigned int pubLen = 0, derLen = 0;
    int rc = zul_init();
    if (rc == 0) rc = zul_genKey();
    if (rc == 0) rc = zul_exportPubKey(pub + 1, &pubLen);
    if (rc == 0) rc = zul_p1Sign(NULL, (char *)msg, (int)strlen(msg), &der, &derLen);
    if (rc != 0) {
        printf("%-28s failed: %d (0x%08x)\n", "device signature", rc, (unsigned)rc);
        zul_uninit();
        return 1;
    }
    char *pubHex = bin2hexstring(pub, sizeof pub);
    int verified = pubHex && voq_sm2_do_verify_der(pubHex, (const unsigned char *)msg, (int)strlen(msg),
                                                  der, (int)derLen) == 0;
    print_hex("signing key 04||X||Y", pub, sizeof pub);
    print_hex("zul_p1Sign DER", der, derLen);
    printf("%-28s %s\n", "signature verifies", verified ? "yes" : "NO");
    free(pubHex);
    zul_free(der);
    zul_uninit();
    return verified ? 0 : 1;
}

int main(void) {
    unsigned char digest[32];
    sm3((const unsigned char *)"abc", 3, digest);
    print_hex("SM3(\"abc\")", digest, sizeof digest);

    static const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    unsigned char block[16], back[16];
    sm4_key_context ctx;
    sm4_setkey_enc(&ctx, key);
    sm4_crypt_ecb(&ctx, SM4_ENCRYPT, 16, key, block);
    print_hex("SM4-ECB(example)", block, sizeof block);
    sm4_setkey_dec(&ctx, key);
    sm4_crypt_ecb(&ctx, SM4_DECRYPT, 16, block, back);
    printf("%-28s %s\n", "SM4 decrypts back", memcmp(back, key, 16) == 0 ? "yes" : "NO");
    if (memcmp(back, key, 16) != 0) return 1;
    return sign_on_device();
}
